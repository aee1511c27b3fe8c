#!/usr/bin/env bash
# Runs the Wine suites (integration, window, kestrova-cli, doctor, stream; with
# --x86 the emulated 32-bit ones too) ROUNDS times in a row while stress-ng
# keeps both cores busy, and prints per suite how many rounds passed. A suite
# that fails now and then under load fails for a cause worth finding.
# Usage: scripts/soak.sh [ROUNDS] [--x86]      (ROUNDS: 5 unless given)
# Builds what the suites need first; the logs of failed rounds are kept in
# build/soak/.
set -uo pipefail
cd "$(dirname "$0")/.."

rounds=5
x86=
for arg in "$@"; do
    case "$arg" in
    --x86) x86=1 ;;
    *[!0-9]* | '') echo "usage: $0 [ROUNDS] [--x86]" >&2; exit 2 ;;
    *) rounds=$arg ;;
    esac
done

scripts/setup.sh build wine gui load || exit 1
for preset in win64 win32; do
    { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null; } ||
        { echo "soak: the $preset build failed" >&2; exit 1; }
done

suites=(integration window cli doctor stream)
[ -n "$x86" ] && suites+=(x86)
run_suite() {
    case "$1" in
    integration) tests/wine/run-integration.sh build/win64 ;;
    window) tests/gui/run-gui.sh build/win64 ;;
    cli) tests/cli/run-cli.sh build/win64 --other build/win32 ;;
    doctor) tests/cli/run-doctor.sh build/win64 build/win32 ;;
    stream) tests/cli/run-stream.sh build/win64 ;;
    x86) scripts/test-x86.sh ;;
    esac
}

logs=build/soak
rm -rf "$logs"
mkdir -p "$logs"
stress-ng --cpu 2 --timeout $((rounds * 3600)) >/dev/null 2>&1 &
load=$!
trap 'kill $load 2>/dev/null' EXIT
echo "soak: $rounds rounds of ${suites[*]}, with stress-ng --cpu 2 running"

declare -A passes
started=$(date +%s)
for round in $(seq 1 "$rounds"); do
    for suite in "${suites[@]}"; do
        t0=$(date +%s)
        if run_suite "$suite" >"$logs/$suite-$round.log" 2>&1; then
            passes[$suite]=$((${passes[$suite]:-0} + 1))
            rm -f "$logs/$suite-$round.log"
            verdict=passed
        else
            verdict="FAILED (log: $logs/$suite-$round.log)"
        fi
        echo "round $round $suite: $verdict in $(($(date +%s) - t0)) s"
    done
done

echo
echo "soak: $rounds rounds in $((($(date +%s) - started) / 60)) min, both cores busy (stress-ng --cpu 2)"
failed=0
for suite in "${suites[@]}"; do
    echo "  $suite: ${passes[$suite]:-0} of $rounds rounds passed"
    [ "${passes[$suite]:-0}" -eq "$rounds" ] || failed=1
done
exit $failed
