# Helpers for running 32-bit (x86) Windows programs under qemu-user
# emulation with Wine, in a 64-bit prefix. Source it from bash:
#   . tests/x86/lib.sh
# Needs tests/x86/setup.sh to have run once (as root).
#
# Facts these helpers rely on (see tests/x86/README.md):
# - The kernel refuses 32-bit processes, so the 32-bit Wine loader runs under
#   qemu-i386-static, and WINELOADERNOEXEC=1 keeps it from re-executing
#   itself. No binfmt_misc is involved: a 32-bit program cannot start
#   another 32-bit program, but it can start 64-bit ones (Wine's services).
# - The server is the native wineserver64, started before the first run.
# - qemu's guest address space is cut to a little over 2 GiB (-R): with the
#   full 4 GiB, Wine's start-up reservation of the upper half costs qemu
#   ~60 s of page-table scanning; with 2 GiB + 64 MiB it starts in seconds.

X86_QEMU=${X86_QEMU:-/usr/bin/qemu-i386-static}
X86_WINE32=${X86_WINE32:-/usr/lib/wine/wine}
X86_WINE64=${X86_WINE64:-/usr/lib/wine/wine64}
X86_WINESERVER=${X86_WINESERVER:-/usr/lib/wine/wineserver64}
X86_DLLDIR=${X86_DLLDIR:-/usr/lib/i386-linux-gnu/wine/i386-windows}
# Guest address space for qemu: 2 GiB for the program plus room above it
# for the Unix side of Wine (and the shared user data page at 0x7ffe0000).
X86_RESERVED_VA=${X86_RESERVED_VA:-0x84000000}

x86_log() { echo "x86: $*" >&2; }

# Fails with a hint when the emulator or the 32-bit Wine is missing.
x86_check_tools() {
    local f
    for f in "$X86_QEMU" "$X86_WINE32" "$X86_WINE64" "$X86_WINESERVER"; do
        if [ ! -x "$f" ]; then
            x86_log "missing $f (run tests/x86/setup.sh as root)"
            return 1
        fi
    done
    if [ ! -d "$X86_DLLDIR" ]; then
        x86_log "missing $X86_DLLDIR (run tests/x86/setup.sh as root)"
        return 1
    fi
}

# Windows path of a Unix path, through drive Z:.
x86_winpath() {
    local p
    p=$(realpath -m -- "$1") || return 1
    printf 'Z:%s\n' "${p//\//\\}"
}

# Starts the prefix's 64-bit server, persistent until x86_stop_server, so
# that the emulated loader connects to it instead of spawning one.
x86_start_server() {
    WINEPREFIX="$1" "$X86_WINESERVER" -p
}

# Stops every Wine process of this prefix only.
x86_stop_server() {
    WINEPREFIX="$1" "$X86_WINESERVER" -k 2>/dev/null || true
    WINEPREFIX="$1" "$X86_WINESERVER" -w 2>/dev/null || true
}

# Runs the emulated 32-bit loader on a program: x86_wine32 PREFIX EXE ARGS...
# stdin, stdout and stderr are the caller's; the status is the program's.
x86_wine32() {
    local prefix=$1
    shift
    WINEPREFIX="$prefix" WINELOADERNOEXEC=1 WINEDEBUG="${WINEDEBUG:--all}" \
        "$X86_QEMU" -R "$X86_RESERVED_VA" "$X86_WINE32" "$@"
}

# Makes (or completes) a 64-bit prefix that runs 32-bit programs:
#   x86_prepare_prefix PREFIX
# 1. wine64 wineboot -i (when the prefix is new);
# 2. the 32-bit Wine DLLs into syswow64 (wineboot leaves it empty because
#    it cannot start the 32-bit half itself);
# 3. the wine.inf WoW64 section, run by the emulated 32-bit rundll32, so
#    that the 32-bit registry view is set up as on Windows.
# Each step leaves a marker, so calling it again is cheap.
x86_prepare_prefix() {
    local prefix=$1 try rc wow
    x86_check_tools || return 1
    mkdir -p "$(dirname -- "$prefix")"
    prefix=$(realpath -m -- "$prefix")
    if [ ! -f "$prefix/system.reg" ]; then
        # wineboot has been seen to fail once at random ("could not load
        # kernel32.dll") on a fresh prefix; a second go from scratch works.
        for try in 1 2; do
            WINEPREFIX="$prefix" WINEDEBUG=-all "$X86_WINE64" wineboot -i \
                >"$prefix.wineboot.log" 2>&1
            rc=$?
            WINEPREFIX="$prefix" "$X86_WINESERVER" -w
            [ $rc = 0 ] && [ -f "$prefix/system.reg" ] && break
            x86_log "wineboot failed ($rc), see $prefix.wineboot.log"
            x86_stop_server "$prefix"
            rm -rf -- "$prefix"
            [ $try = 2 ] && return 1
        done
    fi
    wow="$prefix/drive_c/windows/syswow64"
    if [ ! -f "$prefix/.x86-dlls" ]; then
        mkdir -p "$wow" || return 1
        find "$X86_DLLDIR" -maxdepth 1 -type f ! -name '*.a' \
            -exec cp -t "$wow/" {} + || return 1
        touch "$prefix/.x86-dlls"
    fi
    if [ ! -f "$prefix/.x86-wow64install" ]; then
        x86_start_server "$prefix" || return 1
        local inf
        inf=$(x86_winpath /usr/share/wine/wine.inf)
        # The loader is given the Unix path of the 32-bit rundll32: a bare
        # name would go through start.exe and a second 32-bit process.
        x86_wine32 "$prefix" "$wow/rundll32.exe" \
            setupapi,InstallHinfSection Wow64Install 128 "\\\\?\\$inf" \
            >"$prefix.wow64install.log" 2>&1
        rc=$?
        x86_stop_server "$prefix"
        if [ $rc != 0 ]; then
            x86_log "WoW64 install failed ($rc), see $prefix.wow64install.log"
            return 1
        fi
        touch "$prefix/.x86-wow64install"
    fi
}

# x86_timed SECONDS OUTFILE COMMAND...: the command with a time limit, no
# input, stdout to OUTFILE and stderr to OUTFILE.err. Sets X86_RC (124 when
# the time ran out) and X86_SECONDS, and returns X86_RC.
x86_timed() {
    local limit=$1 out=$2 t0 t1
    shift 2
    t0=$(date +%s.%N)
    timeout -k 10 "$limit" "$@" <"/dev/null" >"$out" 2>"$out.err"
    X86_RC=$?
    t1=$(date +%s.%N)
    X86_SECONDS=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
    return "$X86_RC"
}

# Runs a 32-bit program under emulation with a time limit:
#   x86_run PREFIX SECONDS OUTFILE EXE [ARGS...]
# stdout goes to OUTFILE, stderr to OUTFILE.err. Returns the program's own
# exit code (124 when the time ran out; then the prefix's processes are
# stopped). Sets X86_RC and X86_SECONDS. Start the server first
# (x86_start_server) when several runs share a prefix.
x86_run() {
    local prefix=$1 limit=$2 out=$3 exe=$4
    shift 4
    if [ ! -f "$exe" ]; then
        x86_log "no such program: $exe"
        X86_RC=127
        return 127
    fi
    # A Unix path that exists keeps the loader from going through start.exe.
    exe=$(realpath -- "$exe")
    x86_timed "$limit" "$out" \
        env WINEPREFIX="$prefix" WINELOADERNOEXEC=1 WINEDEBUG="${WINEDEBUG:--all}" \
        "$X86_QEMU" -R "$X86_RESERVED_VA" "$X86_WINE32" "$exe" "$@"
    if [ "$X86_RC" = 124 ] || [ "$X86_RC" = 137 ]; then
        x86_log "$(basename -- "$exe") timed out after ${limit} s; stopping the prefix"
        x86_stop_server "$prefix"
    fi
    return "$X86_RC"
}

# Registry in the 32-bit view, written by the native 64-bit reg.exe.
#   x86_reg_add32 PREFIX KEY [reg add options...]
x86_reg_add32() {
    local prefix=$1
    shift
    WINEPREFIX="$prefix" WINEDEBUG=-all "$X86_WINE64" reg add "$@" /reg:32 /f >/dev/null
}

# Registers an in-process COM server for 32-bit clients:
#   x86_register_inproc32 PREFIX CLSID DLL [THREADING_MODEL]
x86_register_inproc32() {
    local prefix=$1 clsid=$2 dll model=${4:-Both} key
    dll=$(x86_winpath "$3") || return 1
    key="HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32"
    x86_reg_add32 "$prefix" "$key" /ve /d "$dll" &&
        x86_reg_add32 "$prefix" "$key" /v ThreadingModel /d "$model"
}


# A private copy of the 32-bit loader's folder, so that an emulated 32-bit
# program can start 32-bit children: Wine starts a child by executing the
# `wine` beside the running loader, and here that `wine` is a script that
# starts the emulator (see ../shared/wine-notes.md).
#   x86_private_loader DIR   sets X86_LOADER to the script to run programs with
x86_private_loader() {
    local dir
    dir=$(realpath -m -- "$1")
    rm -rf -- "$dir"
    mkdir -p "$dir/lib/wine" || return 1
    cp "$X86_WINE32" "$dir/lib/wine/wine-elf" &&
        ln -s "$X86_WINE64" "$dir/lib/wine/wine64" &&
        ln -s /usr/lib/i386-linux-gnu "$dir/lib/i386-linux-gnu" &&
        ln -s /usr/share "$dir/share" || return 1
    cat >"$dir/lib/wine/wine" <<SH
#!/bin/sh
WINELOADERNOEXEC=1 exec "$X86_QEMU" -R "$X86_RESERVED_VA" -0 "\$0" "$dir/lib/wine/wine-elf" "\$@"
SH
    chmod +x "$dir/lib/wine/wine"
    X86_LOADER=$dir/lib/wine/wine
}

# Like x86_run, through the private loader: x86_run_loader PREFIX SECONDS OUTFILE EXE [ARGS...]
x86_run_loader() {
    local prefix=$1 limit=$2 out=$3 exe=$4
    shift 4
    exe=$(realpath -- "$exe")
    x86_timed "$limit" "$out" env WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" \
        "$X86_LOADER" "$exe" "$@"
}

# Makes <dir> the current prefix (KESTROVA_PREFIX, as tests/wine/lib.sh's
# helpers use it), ready for 32-bit programs, with its server running:
#   x86_make_prefix DIR
# wineboot does not make Wine's 32-bit half here: x86_prepare_prefix adds it.
x86_make_prefix() {
    KESTROVA_PREFIX=$(realpath -m -- "$1")
    export KESTROVA_PREFIX
    x86_prepare_prefix "$KESTROVA_PREFIX" && x86_start_server "$KESTROVA_PREFIX"
}
