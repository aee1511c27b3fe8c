# Shared helpers for the tests that run our Windows programs under Wine.
# Source it; every function works on the private prefix in $KESTROVA_PREFIX.

KESTROVA_WINE=${KESTROVA_WINE:-/usr/lib/wine/wine64}
KESTROVA_WINESERVER=${KESTROVA_WINESERVER:-/usr/lib/wine/wineserver64}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# kestrova_wine <args...>: runs a Windows program in the prefix.
kestrova_wine() {
    WINEPREFIX="$KESTROVA_PREFIX" "$KESTROVA_WINE" "$@"
}

# kestrova_make_prefix <dir>: a fresh prefix at <dir>, made the current one.
kestrova_make_prefix() {
    KESTROVA_PREFIX=$(realpath -m "$1")
    export KESTROVA_PREFIX
    kestrova_stop_prefix
    rm -rf "$KESTROVA_PREFIX"
    mkdir -p "$KESTROVA_PREFIX"
    # Kept alive until kestrova_stop_prefix, so each later program starts fast.
    WINEPREFIX="$KESTROVA_PREFIX" "$KESTROVA_WINESERVER" -p || return 1
    kestrova_wine wineboot -i >/dev/null 2>&1
}

# kestrova_stop_prefix: ends this prefix's wineserver and everything in it.
kestrova_stop_prefix() {
    kestrova_idle
    [ -n "$KESTROVA_PREFIX" ] && [ -d "$KESTROVA_PREFIX" ] || return 0
    # No server running is fine: callers may use `set -e`.
    WINEPREFIX="$KESTROVA_PREFIX" "$KESTROVA_WINESERVER" -k 2>/dev/null || true
    WINEPREFIX="$KESTROVA_PREFIX" "$KESTROVA_WINESERVER" -w 2>/dev/null || true
    return 0
}

# kestrova_windows_path <unix path>: the same file as Wine sees it (drive Z:).
kestrova_windows_path() {
    local path
    path=$(realpath -m "$1")
    printf 'Z:%s\n' "${path//\//\\}"
}

# kestrova_registry_roots <64|32>: sets KESTROVA_ASIO_ROOT and
# KESTROVA_CLASS_ROOT to the keys a 64-bit or a 32-bit process reads.
kestrova_registry_roots() {
    case "$1" in
    64)
        KESTROVA_ASIO_ROOT='HKEY_LOCAL_MACHINE\Software\ASIO'
        KESTROVA_CLASS_ROOT='HKEY_LOCAL_MACHINE\Software\Classes\CLSID'
        ;;
    32)
        KESTROVA_ASIO_ROOT='HKEY_LOCAL_MACHINE\Software\Wow6432Node\ASIO'
        KESTROVA_CLASS_ROOT='HKEY_LOCAL_MACHINE\Software\Classes\Wow6432Node\CLSID'
        ;;
    *)
        echo "registry view must be 64 or 32, not '$1'" >&2
        return 1
        ;;
    esac
}

# kestrova_make_reg <template> <output> <64|32> <driver dll>: fills a .reg
# template: @ASIO@ and @CLASSES@ become the roots of the chosen view, @DLL@
# the driver's Windows path (escaped for a .reg string).
kestrova_make_reg() {
    local template=$1 output=$2 view=$3 dll
    kestrova_registry_roots "$view" || return 1
    dll=$(kestrova_windows_path "$4")
    dll=${dll//\\/\\\\}
    ASIO="$KESTROVA_ASIO_ROOT" CLASSES="$KESTROVA_CLASS_ROOT" DLL="$dll" \
        perl -pe 's/\@ASIO\@/$ENV{ASIO}/g; s/\@CLASSES\@/$ENV{CLASSES}/g; s/\@DLL\@/$ENV{DLL}/g' \
        "$template" >"$output"
}

# kestrova_import_reg <file.reg>: imports a .reg file in one go.
kestrova_import_reg() {
    kestrova_wine regedit /S "$(kestrova_windows_path "$1")" >/dev/null 2>&1
}

# kestrova_register_drivers <template> <64|32> <driver dll> <work dir>:
# registers every class of the test driver DLL, then fills the template (the
# ASIO keys, and any broken classes of its own) and imports both in one go.
kestrova_register_drivers() {
    local reg="$4/drivers-$2.reg" classes
    classes=$(dirname "${BASH_SOURCE[0]}")/../../testdrivers/classes.reg.in
    { cat "$classes"; echo; tail -n +2 "$1"; } >"$reg.in" &&
        kestrova_make_reg "$reg.in" "$reg" "$2" "$3" && kestrova_import_reg "$reg"
}

# kestrova_headless: windows work without any display (Wine's null graphics
# driver), for programs that need windows but nobody looks at.
kestrova_headless() {
    local reg="$KESTROVA_PREFIX/kestrova-headless.reg"
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Drivers]\n"Graphics"="null"\n' >"$reg"
    kestrova_import_reg "$reg" || return 1
    # The desktop picks its driver when it starts: restart the prefix.
    kestrova_stop_prefix
    WINEPREFIX="$KESTROVA_PREFIX" "$KESTROVA_WINESERVER" -p
}

# kestrova_test_prefix <work dir> [x86]: an emptied work folder holding a
# fresh headless prefix, made the current one and stopped when the script
# exits; with x86, ready for 32-bit programs (source tests/x86/lib.sh first).
# Ends the script when the prefix cannot be made.
kestrova_test_prefix() {
    local work=$1 x86=${2:-}
    trap kestrova_stop_prefix EXIT
    rm -rf "$work"
    mkdir -p "$work"
    if [ -n "$x86" ]; then
        x86_make_prefix "$work/prefix" || { echo "FAIL: no Wine prefix for x86 programs"; exit 1; }
    else
        kestrova_make_prefix "$work/prefix" || { echo "FAIL: no Wine prefix"; exit 1; }
    fi
    kestrova_headless || { echo "FAIL: no headless display driver"; exit 1; }
}

# kestrova_is_x86 <exe>: true for a 32-bit x86 Windows program.
kestrova_is_x86() {
    case $(x86_64-w64-mingw32-objdump -f "$1" 2>/dev/null || objdump -f "$1") in
    *pei-i386*) return 0 ;;
    *) return 1 ;;
    esac
}

# kestrova_keep_alive <idle.exe>: keeps one program of the prefix running
# until kestrova_stop_prefix, so that many short program runs stay short.
kestrova_keep_alive() {
    kestrova_wine "$1" >/dev/null 2>&1 &
}

# kestrova_busy [seconds]: keeps both cores busy in the background (a CPU
# load from stress-ng, at most `seconds`, 600 unless given) until
# kestrova_idle; for showing that a busy machine is never blamed on a driver.
kestrova_busy() {
    stress-ng --cpu 2 --timeout "${1:-600}" >/dev/null 2>&1 &
    KESTROVA_LOAD=$!
}
kestrova_idle() {
    [ -n "${KESTROVA_LOAD:-}" ] && kill "$KESTROVA_LOAD" 2>/dev/null && wait "$KESTROVA_LOAD" 2>/dev/null
    KESTROVA_LOAD=
    return 0
}

# A test script's tally: `pass` counts a check that held, `fail <why>` one
# that did not and says why.
passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
