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
        bench_listing bench_check bench_launch bench_bare bench_bare_themed bench_bare_form \
        bench_kestrova_probe bench_bare_form_probe kestrova-cli idle bench_sweep bench_floor bench_comfloor
} >>"$log" 2>&1 || { echo "bench: build failed, see $log" >&2; exit 1; }
# The x86 build is only weighed and its imports read; the table says if it failed.
x86=$root/build/win32/app/kestrova.exe
x86_bench=$root/build/win32/bench
if ! { cmake --preset win32 && cmake --build --preset win32 --target kestrova kestrova-cli bench_bare bench_bare_form; } >>"$log" 2>&1; then
    echo "bench: the win32 build of kestrova.exe failed, see $log" >&2
    x86=/nonexistent  # never weigh a stale binary
    x86_bench=/nonexistent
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
    "$(kestrova_windows_path "$build/bench/bench_bare_form.exe")" \
    "$(kestrova_windows_path "$build/app/kestrova.exe")"

# Start-up timed from the inside, and the heap once the window is up: the
# bench-only builds of kestrova.exe and of the same window by hand with
# bench/StartupProbe.cpp, taking turns after two unmeasured rounds; medians.
echo "bench: start-up probes ($launches starts each)" >&2
probes=$work/probes.txt
: >"$probes"
for round in $(seq -1 "$launches"); do
    for probe in bench_kestrova_probe bench_bare_form_probe; do
        line=$(WINEPREFIX="$KESTROVA_PREFIX" timeout 120 "$KESTROVA_WINE" "$build/bench/$probe.exe" 2>>"$log" | tr -d '\r')
        [ "$round" -gt 0 ] && echo "$probe $line" >>"$probes"
    done
done
# median <probe> <field>
median() {
    grep "^$1 probe " "$probes" | grep -o " $2=[0-9.]*" | cut -d= -f2 | sort -g |
        awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
{
    for phase in load main controls rest ready total; do
        ours=$(median bench_kestrova_probe $phase)
        base=$(median bench_bare_form_probe $phase)
        echo "| start-up inside the process: $phase | $ours ms | $base ms | $(ratio "$ours" "$base") | median; baseline: the same window by hand; see docs/performance.md for the phases |"
    done
    ours=$(median bench_kestrova_probe heap)
    base=$(median bench_bare_form_probe heap)
    echo "| heap in use once the window is up | $ours B in $(median bench_kestrova_probe blocks) blocks | $base B in $(median bench_bare_form_probe blocks) blocks | $(ratio "$ours" "$base") | HeapWalk over all the process's heaps; baseline: the same window by hand |"
    echo "| of that, through operator new (our code) | $(median bench_kestrova_probe new) B in $(median bench_kestrova_probe newblocks) blocks | $(median bench_bare_form_probe new) B | - | a counting operator new in the bench-only build |"
} >>"$rows"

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

# Footprint: sizes against their budgets (scripts/check-size.sh) and against
# the same window by hand built the same way, and imports, of both builds.
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
kib() { [ -f "$1" ] && awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f KiB", b / 1024 }' || echo "not built"; }
bytes() { [ -f "$1" ] && stat -c %s "$1" || echo 0; }
budget() {
    local said limit
    said=$(scripts/check-size.sh "$1" 2>&1)
    limit=$(sed -n 's/.*budget \([0-9]*\) KiB.*/\1/p' <<<"$said")
    [ -n "$limit" ] || { echo "not built"; return; }
    case "$said" in FAIL*) echo "OVER its $limit KiB budget" ;; *) echo "within its $limit KiB budget" ;; esac
}
imports() { [ -f "$1" ] || { echo "not built"; return; }; "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | paste -sd ' '; }
x64=$build/app/kestrova.exe
{
    echo "| kestrova.exe size, x64 | $(kib "$x64") | $(kib "$build/bench/bench_bare_form.exe") | $(ratio "$(bytes "$x64")" "$(bytes "$build/bench/bench_bare_form.exe")") | $(budget "$x64"); baseline: the same window by hand, same toolchain and flags |"
    echo "| kestrova.exe size, x86 | $(kib "$x86") | $(kib "$x86_bench/bench_bare_form.exe") | $(ratio "$(bytes "$x86")" "$(bytes "$x86_bench/bench_bare_form.exe")") | $(budget "$x86"); baseline: the same window by hand, same toolchain and flags |"
    echo "| bare one-window program size, x64 / x86 | $(kib "$build/bench/bench_bare.exe") | $(kib "$x86_bench/bench_bare.exe") | - | same toolchain and flags; x86 in the baseline column |"
    cli64=$build/cli/kestrova-cli.exe
    cli86=$root/build/win32/cli/kestrova-cli.exe
    echo "| kestrova-cli.exe size, x64 / x86 | $(kib "$cli64") | $(kib "$cli86") | - | x86 in the baseline column; $(budget "$cli64") (x64), $(budget "$cli86") (x86) |"
    echo "| kestrova.exe imports (x64) | $(imports "$x64") | - | - | $(tests/wine/check-imports.sh "$build/app" 2>&1 | tail -1) |"
    echo "| kestrova.exe imports (x86) | $(imports "$x86") | - | - | $([ -f "$x86" ] && tests/wine/check-imports.sh "$root/build/win32/app" 2>&1 | tail -1) |"
} >>"$rows"

echo "| measure | Kestrova | baseline | ratio | note |"
echo "|---|---|---|---|---|"
cat "$rows"
