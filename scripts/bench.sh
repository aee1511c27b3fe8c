#!/usr/bin/env bash
# Benchmarks: builds what they need (win64, and kestrova.exe for win32), runs
# them under Wine in a private prefix (and a private Xvfb display for the
# window) and prints one table. Each figure is compared with a bare baseline
# measured in the same run; only the ratios mean anything across machines.
# Not part of the test command. Usage: scripts/bench.sh [start-up repetitions]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
launches=${1:-21}

scripts/setup.sh build wine gui >&2

log=build/bench.log
mkdir -p build
: >"$log"
{
    cmake --preset win64
    cmake --build --preset win64 --target kestrova kestrova_testdrivers \
        bench_listing bench_check bench_launch bench_bare bench_bare_themed \
        kestrova-cli idle bench_sweep bench_floor bench_comfloor
} >>"$log" 2>&1 || { echo "bench: build failed, see $log" >&2; exit 1; }
# The x86 build is only weighed and its imports read; the table says if it failed.
x86=$root/build/win32/app/kestrova.exe
if ! { cmake --preset win32 && cmake --build --preset win32 --target kestrova; } >>"$log" 2>&1; then
    echo "bench: the win32 build of kestrova.exe failed, see $log" >&2
    x86=/nonexistent  # never weigh a stale binary
fi

build=$root/build/win64
work=$build/bench-run
# shellcheck source=../tests/wine/lib.sh
. tests/wine/lib.sh
. tests/gui/display.sh

cleanup() {
    kestrova_stop_prefix
    kestrova_stop_xvfb
}
trap cleanup EXIT
mkdir -p "$build"
kestrova_start_xvfb "$build/bench-xvfb.log" || { echo "bench: no free X display" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
kestrova_make_prefix "$work/prefix" || { echo "bench: no Wine prefix" >&2; exit 1; }
kestrova_register_drivers bench/drivers.reg.in 64 "$build/testdrivers/kestrova_testdrivers.dll" "$work" \
    || { echo "bench: registering the test driver failed" >&2; exit 1; }
unset KESTROVA_DRIVER_LOG

rows=$work/rows.md
: >"$rows"
run() {
    echo "bench: $1" >&2
    shift
    kestrova_wine "$@" >>"$rows" 2>>"$log" || { echo "bench: $1 failed, see $log" >&2; exit 1; }
}
run "check cycles" "$build/bench/bench_check.exe"
run "start-up ($launches starts each)" "$build/bench/bench_launch.exe" "$launches" \
    "$(kestrova_windows_path "$build/bench/bench_bare.exe")" \
    "$(kestrova_windows_path "$build/bench/bench_bare_themed.exe")" \
    "$(kestrova_windows_path "$build/app/kestrova.exe")"
# kestrova-cli's sweep over the plain driver and ten more registrations of it,
# with a program of the prefix kept alive as a user's session would.
kestrova_register_drivers bench/sweep-drivers.reg.in 64 "$build/testdrivers/kestrova_testdrivers.dll" "$work" \
    || { echo "bench: registering the sweep's drivers failed" >&2; exit 1; }
kestrova_keep_alive "$build/tests/wine/idle.exe"
run "kestrova-cli sweep" "$build/bench/bench_sweep.exe" 5 \
    "$(kestrova_windows_path "$build/bench/bench_floor.exe")" \
    "$(kestrova_windows_path "$build/bench/bench_comfloor.exe")" \
    "$(kestrova_windows_path "$build/cli/kestrova-cli.exe")"
# Last: it replaces the prefix's driver registrations.
run "listing at scale" "$build/bench/bench_listing.exe"

# Footprint: sizes and imports of both kestrova.exe builds.
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
kib() { echo "$(( ($(stat -c %s "$1") + 1023) / 1024 )) KiB"; }
# As built, and without its symbol table (what a stripped release would weigh).
size_kib() {
    [ -f "$1" ] || { echo "not built"; return; }
    local strip=x86_64-w64-mingw32-strip
    case $("$objdump" -f "$1") in *pei-i386*) strip=i686-w64-mingw32-strip ;; esac
    "$strip" -o "$work/stripped.exe" "$1" && echo "$(kib "$1") ($(kib "$work/stripped.exe") stripped)"
}
imports() { [ -f "$1" ] || { echo "not built"; return; }; "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | paste -sd ' '; }
x64=$build/app/kestrova.exe
{
    echo "| kestrova.exe size, x64 / x86 | $(size_kib "$x64") | $(size_kib "$x86") | - | static C++ runtime inside; x86 in the baseline column |"
    echo "| bare window program size, x64 | $(size_kib "$build/bench/bench_bare.exe") | - | - | same toolchain and flags |"
    echo "| kestrova.exe imports (x64) | $(imports "$x64") | - | - | $(tests/wine/check-imports.sh "$build/app" 2>&1 | tail -1) |"
    echo "| kestrova.exe imports (x86) | $(imports "$x86") | - | - | $([ -f "$x86" ] && tests/wine/check-imports.sh "$root/build/win32/app" 2>&1 | tail -1) |"
} >>"$rows"

echo "| measure | Kestrova | baseline | ratio | note |"
echo "|---|---|---|---|---|"
cat "$rows"
