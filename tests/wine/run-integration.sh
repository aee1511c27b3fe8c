#!/usr/bin/env bash
# Integration test under Wine: registers our test drivers (and broken
# registrations and awkward names) in a fresh private prefix, runs hostcheck,
# which lists the drivers and runs the check and panel cycles on each through
# the real registry and COM, and compares what it saw with hand-written
# expectations. The test drivers' log shows what the host called. Then
# runtimecheck: the standard library's errors, thrown through our lean
# runtime, keep their messages.
#
# Usage: tests/wine/run-integration.sh <build-dir> [--view 64|32] [--x86]
# The view (which registry tree the program reads) follows the build's
# architecture unless given; KESTROVA_WINE picks the Wine loader.
# --x86 runs a 32-bit build (the win32 preset) through the emulated 32-bit
# Wine of tests/x86/lib.sh, in a WoW64 prefix, with the same expectations.
set -u

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <build-dir> [--view 64|32] [--x86]" >&2; exit 2; }
build=$(realpath "$1")
shift
view=
x86=
while [ $# -gt 0 ]; do
    case "$1" in
    --view) view=${2:-}; shift 2 ;;
    --x86) x86=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

# shellcheck source=lib.sh
. "$here/lib.sh"
if [ -n "$x86" ]; then
    # shellcheck source=../x86/lib.sh
    . "$here/../x86/lib.sh"
    x86_check_tools || exit 2
fi

program="$build/tests/wine/hostcheck.exe"
dll="$build/testdrivers/kestrova_testdrivers.dll"
for file in "$program" "$dll" "$build/tests/wine/runtimecheck.exe"; do
    [ -f "$file" ] || { echo "missing $file: build the Windows preset first" >&2; exit 2; }
done
if [ -z "$view" ]; then
    view=64
    kestrova_is_x86 "$program" && view=32
fi

work="$build/wine-integration${x86:+-x86}"
output="$work/output"
log="$work/driver.log"
kestrova_test_prefix "$work" "$x86"
kestrova_register_drivers "$here/drivers.reg.in" "$view" "$dll" "$work" \
    || { echo "FAIL: registering the test drivers"; exit 1; }

export KESTROVA_DRIVER_LOG
KESTROVA_DRIVER_LOG=$(kestrova_windows_path "$log")
if [ -n "$x86" ]; then
    # One emulated process for every driver: start-up is what costs.
    x86_run "$KESTROVA_PREFIX" 300 "$work/hostcheck.out" "$program" "$(kestrova_windows_path "$output")"
    status=$X86_RC
    echo "hostcheck (x86, emulated) exited with $status after $X86_SECONDS s"
else
    kestrova_wine "$program" "$(kestrova_windows_path "$output")" >"$work/hostcheck.out" 2>&1
    status=$?
fi
if [ "$status" -eq 0 ]; then
    pass
else
    fail "hostcheck exited with $status (a cycle outside the list answered true, or it crashed)"
fi

# The lean runtime: the standard library's errors keep their messages.
checker="$build/tests/wine/runtimecheck.exe"
if [ -n "$x86" ]; then
    x86_run "$KESTROVA_PREFIX" 300 "$work/runtimecheck.out" "$checker"
    status=$X86_RC
else
    kestrova_wine "$checker" >"$work/runtimecheck.out" 2>&1
    status=$?
fi
if [ "$status" -eq 0 ]; then
    pass
else
    fail "runtimecheck exited with $status:"
    grep -v '^ok' "$work/runtimecheck.out" | sed 's/^/    /'
fi

# What the program saw: the three name lists and one transcript per listed driver.
for expected in "$here"/expected/*.txt; do
    name=$(basename "$expected")
    if [ ! -f "$output/$name" ]; then
        fail "$name was not written (driver not listed?)"
    elif diff -u "$expected" "$output/$name" >"$work/diff.txt"; then
        pass
    else
        fail "$name differs from the expectation:"
        sed 's/^/    /' "$work/diff.txt" | head -40
    fi
done
for produced in "$output"/*.txt; do
    [ -f "$here/expected/$(basename "$produced")" ] || fail "unexpected $(basename "$produced"): a broken registration was listed?"
done

# What the drivers were asked: nothing beyond the questions, one driver at a
# time, each released (and the DLL free to unload) by the end of its cycle.
check_log() {
    local what=$1 program=$2 offending
    if [ ! -s "$log" ]; then
        fail "driver log $log is empty"
        return
    fi
    offending=$(awk "$program" "$log")
    if [ -z "$offending" ]; then
        pass
    else
        fail "driver log: $what:"
        printf '%s\n' "$offending" | head -10 | sed 's/^/    /'
    fi
}
check_log "the program went through to the end" '
    { last = $0 }
    END { if (last != "host list destroyed") print "last line: " last }'
check_log "only the calls a check or panel cycle makes" '
    $1 == "host" || $1 == "module" { next }
    $2 !~ /^(created|destroyed|Release|init|getDriverName|getDriverVersion|getErrorMessage|getChannels|getChannelInfo|getBufferSize|canSampleRate|getSampleRate|getLatencies|outputReady|controlPanel)$/ { print }'
check_log "init gets a null system reference" '$2 == "init" && $3 != "sysHandle=null" { print }'
check_log "channel records asked only for channels 0 to 31" '
    $2 == "getChannelInfo" { split($3, c, "="); if (c[2] < 0 || c[2] > 31) print }'
check_log "only the nine probe rates asked" '
    $2 == "canSampleRate" && $3 !~ /^rate=(11025|22050|32000|44100|48000|88200|96000|176400|192000)\.0$/ { print }'
check_log "never more than one driver alive" '
    { for (i = 1; i <= NF; i++) if ($i ~ /^live=/ && substr($i, 6) + 0 > 1) print }'
check_log "every cycle ends with no driver alive and the DLL free to unload" '
    $1 == "host" {
        if (live != 0) print "live=" live " at: " $0
        if (loaded && !unloadable) print "DllCanUnloadNow not S_OK before: " $0
        loaded = 0; next
    }
    { for (i = 1; i <= NF; i++) if ($i ~ /^live=/) live = substr($i, 6) + 0 }
    $1 != "module" { loaded = 1; unloadable = 0 }
    $2 == "DllCanUnloadNow" { unloadable = ($3 == "S_OK") }'

if "$here/check-imports.sh" "$build" >"$work/imports.txt" 2>&1; then
    pass
else
    fail "imports of non-system DLLs:"
    sed 's/^/    /' "$work/imports.txt"
fi

echo "wine integration (${x86:+x86 emulated, }$view-bit view): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
