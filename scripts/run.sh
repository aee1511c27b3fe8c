#!/usr/bin/env bash
# Builds the 64-bit program and our test drivers, registers a few sample
# drivers in a private Wine prefix under build/, and opens the window: on your
# display, or, with no $DISPLAY, under Xvfb, saving a screenshot.
# With `cli ARGS...`, runs kestrova-cli ARGS... in that prefix instead, in
# the folder you are in (so --html run.html lands there); its exit code is
# the script's. The sample drivers: 0 a plain interface, 1 an honest loop
# (output k returns on input k), 2 an honest stream, 3-5 show findings.
# Usage: scripts/run.sh
#        scripts/run.sh cli list
#        scripts/run.sh cli stream 1 --loopback 0:0 --html run.html
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
root=$PWD

if [ "${1:-}" = cli ]; then
    shift
    scripts/setup.sh build wine >/dev/null
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 --target kestrova-cli kestrova_testdrivers >/dev/null
    build=$root/build/win64
    work=$build/run-cli
    source tests/wine/lib.sh
    trap kestrova_stop_prefix EXIT
    mkdir -p "$work"
    # A prefix of its own, made once (again when the sample drivers change):
    # later runs start at once.
    if [ ! "$work/ready" -nt scripts/sample-drivers.reg.in ]; then
        echo "run: making a Wine prefix in $work/prefix" >&2
        kestrova_make_prefix "$work/prefix"
        kestrova_headless
        kestrova_register_drivers scripts/sample-drivers.reg.in 64 \
            "$build/testdrivers/kestrova_testdrivers.dll" "$work"
        touch "$work/ready"
    else
        KESTROVA_PREFIX=$work/prefix
        export KESTROVA_PREFIX
    fi
    cd "$here"
    status=0
    kestrova_wine "$build/cli/kestrova-cli.exe" "$@" || status=$?
    exit "$status"
fi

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
