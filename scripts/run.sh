#!/usr/bin/env bash
# Builds the 64-bit program and our test drivers, registers a few sample
# drivers in a private Wine prefix under build/, and opens the window: on your
# display, or, with no $DISPLAY, under Xvfb, saving a screenshot.
# Usage: scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup.sh build wine gui
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target kestrova kestrova_testdrivers guiclient

build=$root/build/win64
work=$build/run
source tests/wine/lib.sh
source tests/gui/display.sh

headless=false
[ -n "${DISPLAY:-}" ] || headless=true
app_pid=
cleanup() {
    kestrova_stop_prefix
    [ -z "$app_pid" ] || wait "$app_pid" 2>/dev/null || true
    kestrova_stop_xvfb
}
trap cleanup EXIT

mkdir -p "$work"
if $headless; then
    kestrova_start_xvfb "$work/xvfb.log"
fi
echo "run: making a Wine prefix in $work/prefix"
kestrova_make_prefix "$work/prefix"
kestrova_window_look
kestrova_register_drivers scripts/sample-drivers.reg.in 64 \
    "$build/testdrivers/kestrova_testdrivers.dll" "$work"

if ! $headless; then
    echo "run: opening Kestrova on $DISPLAY; close the window to end"
    kestrova_wine "$build/app/kestrova.exe"
    exit 0
fi

kestrova_wine "$build/app/kestrova.exe" >"$work/kestrova.out" 2>&1 &
app_pid=$!
# guiclient waits for the window and tells where it is.
geometry=$(kestrova_wine "$build/tests/gui/guiclient.exe" rect | tr -d '\r')
kestrova_screenshot "$geometry" "$work/kestrova.png"
echo "run: no display, so Kestrova ran under Xvfb; screenshot: $work/kestrova.png"
