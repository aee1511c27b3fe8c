#!/usr/bin/env bash
# The window tests: kestrova.exe under Wine on a private Xvfb display, driven
# by guiclient through window messages only, with a screenshot of the window.
# Usage: tests/gui/run-gui.sh <build dir of the win64 preset>
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:?usage: run-gui.sh <build-dir>}")
work=$build/gui
source "$here/../wine/lib.sh"
source "$here/display.sh"

app=$build/app/kestrova.exe
client=$build/tests/gui/guiclient.exe
dll=$build/testdrivers/kestrova_testdrivers.dll
for file in "$app" "$client" "$dll"; do
    [ -f "$file" ] || { echo "gui: missing $file (build the win64 preset first)" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work"
results=$work/results.txt
: >"$results"
app_pid=

cleanup() {
    kestrova_stop_prefix
    [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null
    kestrova_stop_xvfb
}
trap cleanup EXIT

winpath() { kestrova_windows_path "$1"; }

# client <phase> [args]: one guiclient run; its lines go to the results.
client() {
    kestrova_wine "$client" "$@" 2>>"$work/client.err" | tr -d '\r' | tee -a "$results"
}

start_app() {
    KESTROVA_DRIVER_LOG=$(winpath "$log") kestrova_wine "$app" >>"$work/kestrova.out" 2>&1 &
    app_pid=$!
}

# app_exits: the program ends by itself once its window is closed.
app_exits() {
    local phase=$1
    for _ in $(seq 100); do
        kill -0 "$app_pid" 2>/dev/null || { echo "ok   $phase: program ends"; return; }
        sleep 0.1
    done
    echo "FAIL $phase: program still running 10 s after its window closed"
} 

# The display first: the prefix's desktop process keeps the display it starts with.
kestrova_start_xvfb "$work/xvfb.log" || exit 2
echo "gui: making a Wine prefix"
kestrova_make_prefix "$work/prefix" || { echo "gui: no Wine prefix" >&2; exit 2; }
kestrova_window_look
kestrova_register_drivers "$here/drivers.reg.in" 64 "$dll" "$work"
log=$work/driver.log
: >"$log"

echo "gui: drivers installed ($DISPLAY)"
start_app
client start "$(winpath "$here/expected/drivers.txt")"
client check "$(winpath "$here/expected/plain-report.txt")"
geometry=$(client rect | tail -n 1)
sed -i '$d' "$results"  # the rectangle is no result
if kestrova_screenshot "$geometry" "$work/kestrova.png"; then
    echo "gui: screenshot $work/kestrova.png"
else
    echo "FAIL screenshot of the window ($geometry)" | tee -a "$results"
fi
client actions "$(winpath "$here/expected/plain-report.txt")" "$(winpath "$log")"
client close "$(winpath "$log")"
app_exits "drivers installed" | tee -a "$results"
wait "$app_pid" 2>/dev/null

echo "gui: no driver installed"
kestrova_wine reg delete 'HKLM\Software\ASIO' /f >/dev/null 2>&1
: >"$log"
start_app
client empty "$(winpath "$log")"
client close "$(winpath "$log")"
app_exits "no driver installed" | tee -a "$results"
wait "$app_pid" 2>/dev/null
app_pid=

passed=$(grep -c '^ok ' "$results")
failed=$(grep -c '^FAIL' "$results")
echo "gui: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
