#!/bin/bash
# Installs what running the x86 build under user-mode emulation needs:
# qemu-i386-static and the 32-bit Wine loader and DLLs (wine32:i386).
# Idempotent; run as root. Checks afterwards that the 64-bit Wine still works.
set -euo pipefail

log() { echo "x86 setup: $*"; }
die() { echo "x86 setup: error: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "run as root"

export DEBIAN_FRONTEND=noninteractive

# Another process may hold the dpkg lock: apt waits for it, and we retry
# a few times on top in case the holder keeps coming back.
apt_run() {
    local try
    for try in 1 2 3 4 5; do
        if apt-get -o DPkg::Lock::Timeout=300 -o Dpkg::Use-Pty=0 "$@"; then
            return 0
        fi
        log "apt-get $1 failed (try $try), retrying in 15 s"
        sleep 15
    done
    die "apt-get $* kept failing"
}

dpkg_arch_add() {
    local try
    for try in 1 2 3 4 5 6 7 8 9 10; do
        dpkg --add-architecture i386 && return 0
        sleep 10
    done
    die "dpkg --add-architecture i386 failed"
}

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}

need_pkgs=(qemu-user-static wine32:i386)
missing=()
for p in "${need_pkgs[@]}"; do
    installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        log "adding architecture i386"
        dpkg_arch_add
    fi
    # Update when the i386 lists are absent or do not know wine32 yet.
    if ! ls /var/lib/apt/lists/*_binary-i386_Packages* >/dev/null 2>&1 ||
       ! apt-cache policy wine32:i386 2>/dev/null | grep -q 'Candidate: [0-9]'; then
        log "apt-get update"
        apt_run update -q
    fi
    # wine32:i386 must be the same version as the installed 64-bit Wine
    # (libwine is Multi-Arch: same), so pin it to that version.
    pins=()
    for p in "${missing[@]}"; do
        if [ "$p" = wine32:i386 ] && installed wine64; then
            v=$(dpkg-query -W -f='${Version}' wine64)
            pins+=("wine32:i386=$v")
        else
            pins+=("$p")
        fi
    done
    log "installing ${pins[*]}"
    apt_run install -y -q --no-install-recommends "${pins[@]}"
else
    log "qemu-user-static and wine32:i386 already installed"
fi

# Check the result: both loaders and the emulator, and that the 64-bit
# loader is still the native one the 64-bit tests use.
[ -x /usr/bin/qemu-i386-static ] || die "qemu-i386-static missing"
[ -x /usr/lib/wine/wine ] || die "/usr/lib/wine/wine (32-bit loader) missing"
[ -d /usr/lib/i386-linux-gnu/wine/i386-windows ] || die "32-bit Wine DLLs missing"
[ -x /usr/lib/wine/wine64 ] || die "/usr/lib/wine/wine64 missing"
file -L /usr/lib/wine/wine64 2>/dev/null | grep -q 'x86-64' ||
    ! command -v file >/dev/null || die "/usr/lib/wine/wine64 is not an x86-64 binary"
out=$(/usr/lib/wine/wine64 --version 2>&1) || die "wine64 --version failed: $out"
log "wine64 still runs: $out"
log "done"
