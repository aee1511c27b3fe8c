#!/usr/bin/env bash
# The window tests: kestrova.exe under Wine on a private Xvfb display, driven
# by guiclient through window messages only, with a screenshot of the window;
# the 64-bit run starts it again on displays of 120 and 144 DPI.
# Usage: tests/gui/run-gui.sh <build dir of the win64 preset>
#        tests/gui/run-gui.sh <build dir of the win32 preset> --x86 [--client <guiclient.exe>]
# --x86 starts the 32-bit kestrova.exe once through the emulated 32-bit Wine of
# tests/x86/lib.sh and drives it through the list, Check (passing and failing),
# Panel and closing; the window with no driver installed is left to the
# 64-bit run. The client may be of either build: an x86 one runs emulated too.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: run-gui.sh <build-dir> [--x86 [--client <guiclient.exe>]]"
build=$(realpath "${1:?$usage}")
shift
x86=
client=$build/tests/gui/guiclient.exe
while [ $# -gt 0 ]; do
    case "$1" in
    --x86) x86=1; shift ;;
    --client) client=$(realpath -m "${2:?$usage}"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done
work=$build/gui${x86:+-x86}
source "$here/../wine/lib.sh"
source "$here/display.sh"
if [ -n "$x86" ]; then
    source "$here/../x86/lib.sh"
    x86_check_tools || exit 2
fi

app=$build/app/kestrova.exe
dll=$build/testdrivers/kestrova_testdrivers.dll
for file in "$app" "$client" "$dll"; do
    [ -f "$file" ] || { echo "gui: missing $file (build the Windows presets first)" >&2; exit 2; }
done
view=64
if [ -n "$x86" ]; then
    kestrova_is_x86 "$app" || { echo "gui: $app is not an x86 program" >&2; exit 2; }
    view=32
    # An emulated program takes seconds to show its window.
    export KESTROVA_WINDOW_WAIT_MS=${KESTROVA_WINDOW_WAIT_MS:-120000}
fi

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

# client <phase> [args]: one guiclient run; its lines go to the results. A
# client that dies before saying anything is a failure, never a skipped phase.
client() {
    local status
    : >"$work/client.err.last"
    if [ -n "$x86" ] && kestrova_is_x86 "$client"; then
        x86_run "$KESTROVA_PREFIX" 300 "$work/client.out" "$client" "$@"
        status=$?
        cp "$work/client.out.err" "$work/client.err.last"
    else
        kestrova_wine "$client" "$@" >"$work/client.out" 2>"$work/client.err.last"
        status=$?
    fi
    cat "$work/client.err.last" >>"$work/client.err"
    tr -d '\r' <"$work/client.out" | tee -a "$results"
    if [ "$status" -ne 0 ] && ! grep -q '^FAIL' "$work/client.out" || [ ! -s "$work/client.out" ]; then
        echo "FAIL guiclient $1: exit code $status and no failure of its own; it said:" | tee -a "$results"
        tail -5 "$work/client.err.last" | sed 's/^/    /'
    fi
}

start_app() {
    if [ -n "$x86" ]; then
        # x86_run: the program's own exit code, or 124 when it hangs.
        KESTROVA_DRIVER_LOG=$(winpath "$log") \
            x86_run "$KESTROVA_PREFIX" 600 "$work/kestrova.out" "$app" &
    else
        KESTROVA_DRIVER_LOG=$(winpath "$log") kestrova_wine "$app" >>"$work/kestrova.out" 2>&1 &
    fi
    app_pid=$!
}

# app_exits: the program ends by itself once its window is closed.
app_exits() {
    local phase=$1
    local tenths=${x86:+300}
    for _ in $(seq "${tenths:-100}"); do
        kill -0 "$app_pid" 2>/dev/null || { echo "ok   $phase: program ends"; return; }
        sleep 0.1
    done
    echo "FAIL $phase: program still running $((${tenths:-100} / 10)) s after its window closed"
}

# app_status <phase>: the program's own exit code is 0 (call it outside a
# pipeline: only this shell can wait for the program).
app_status() {
    local status line
    wait "$app_pid" 2>/dev/null
    status=$?
    if [ "$status" -eq 0 ]; then
        line="ok   $1: program exits with code 0"
    else
        line="FAIL $1: program exit code $status (124: still running after the time limit)"
    fi
    echo "$line" | tee -a "$results"
}

# screenshot <png>: the window as it is now, saved in the work folder.
screenshot() {
    local geometry
    # The rectangle is no result; a client that fails here fails the screenshot.
    geometry=$(results=/dev/null client rect | tail -n 1)
    if kestrova_screenshot "$geometry" "$work/$1"; then
        echo "gui: screenshot $work/$1"
    else
        echo "FAIL screenshot of the window ($geometry)" | tee -a "$results"
    fi
}

# The display first: the prefix's desktop process keeps the display it starts
# with. Room for the window at 144 pixels per inch.
kestrova_start_xvfb "$work/xvfb.log" 1280x1024 || exit 2
echo "gui: making a Wine prefix"
if [ -n "$x86" ]; then
    x86_make_prefix "$work/prefix" || { echo "gui: no Wine prefix for x86 programs" >&2; exit 2; }
else
    kestrova_make_prefix "$work/prefix" || { echo "gui: no Wine prefix" >&2; exit 2; }
fi
kestrova_window_look
kestrova_register_drivers "$here/drivers.reg.in" "$view" "$dll" "$work"
# Between two runs of the window the prefix's service processes would stop and
# start again, racing the next program's start: one idle program holds them.
idle=$(dirname "$client")/../wine/idle.exe
if [ -f "$idle" ] && ! kestrova_is_x86 "$idle"; then
    kestrova_keep_alive "$idle"
fi
log=$work/driver.log
: >"$log"

echo "gui: drivers installed ($DISPLAY)"
start_app
client start "$(winpath "$here/expected/drivers.txt")"
client check "$(winpath "$here/expected/plain-report.txt")"
screenshot kestrova.png
client actions "$(winpath "$here/expected/plain-report.txt")" "$(winpath "$log")"
client close "$(winpath "$log")"
app_exits "drivers installed" | tee -a "$results"
if [ -n "$x86" ]; then
    app_status "drivers installed"
else
    wait "$app_pid" 2>/dev/null
fi

# The same window on displays of 120 and 144 pixels per inch: laid out for
# them at start, and again when told the DPI changed (Wine never says so
# itself). The emulated x86 run stays at 96.
if [ -z "$x86" ]; then
    for dpi in 120 144; do
        echo "gui: $dpi dpi"
        kestrova_set_dpi "$dpi"
        : >"$log"
        start_app
        client dpi "$dpi"
        client check "$(winpath "$here/expected/plain-report.txt")"
        [ "$dpi" = 144 ] && screenshot kestrova-144dpi.png
        client dpichanged "$((dpi == 144 ? 120 : 144))"
        client dpichanged "$dpi"
        client close "$(winpath "$log")"
        app_exits "$dpi dpi" | tee -a "$results"
        wait "$app_pid" 2>/dev/null
    done
    kestrova_set_dpi 96
fi

# Emulated, one start of the program is enough: the empty window is the
# same code in either build.
if [ -z "$x86" ]; then
    echo "gui: no driver installed"
    kestrova_wine reg delete 'HKLM\Software\ASIO' /f >/dev/null 2>&1
    : >"$log"
    start_app
    client empty "$(winpath "$log")"
    client close "$(winpath "$log")"
    app_exits "no driver installed" | tee -a "$results"
    wait "$app_pid" 2>/dev/null
fi
app_pid=

passed=$(grep -c '^ok ' "$results")
failed=$(grep -c '^FAIL' "$results")
echo "gui: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
