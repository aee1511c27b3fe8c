#!/usr/bin/env bash
# Runs only the x86 tests: the 32-bit build (win32 preset) under qemu-user
# emulation with 32-bit Wine, as tests/x86/README.md describes.
#   1. hostcheck against the x86 test drivers, with the same registrations
#      (32-bit registry view) and the same expectations as the 64-bit run;
#   2. the x86 kestrova.exe, started once on Xvfb, driven by the 64-bit
#      window test client: list, Check passing and failing, Panel, closing;
#   3. the x86 kestrova-cli: list, an in-process check and the isolated sweep,
#      its children started through a private copy of the loader's folder;
#   4. the x86 doctor over both registry views;
#   5. the x86 stream and stream --matrix, the interface only.
# Installs what is missing (as root), builds what the runs need, prints
# "x86: N passed, M failed" and fails when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

started=$(date +%s)
scripts/setup.sh build wine gui || exit 1
if [ "$(id -u)" -eq 0 ]; then
    tests/x86/setup.sh || exit 1
fi

# The programs under test come from the win32 preset; the client that drives
# the window is the 64-bit one (window messages cross the bitness as on
# Windows, and it starts natively instead of in seconds of emulation).
cmake --preset win32 >/dev/null || exit 1
cmake --build --preset win32 --target hostcheck runtimecheck kestrova guiclient kestrova_testdrivers kestrova-cli || exit 1
cmake --preset win64 >/dev/null || exit 1
cmake --build --preset win64 --target guiclient kestrova_testdrivers idle || exit 1
built=$(date +%s)

passed=0
failed=0
# run <name> <command...>: runs one suite and adds its "N passed, M failed".
run() {
    local name=$1 log t0 counts
    shift
    log=$(mktemp)
    t0=$(date +%s)
    "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    counts=$(tail -n 1 "$log" | sed -n 's/.*: \([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed$/\1 \2/p')
    rm -f "$log"
    if [ -z "$counts" ]; then
        echo "FAIL $name: ended (status $status) without its summary line"
        failed=$((failed + 1))
    else
        passed=$((passed + ${counts% *}))
        failed=$((failed + ${counts#* }))
        if [ "$status" -ne 0 ] && [ "${counts#* }" -eq 0 ]; then
            echo "FAIL $name: exit status $status"
            failed=$((failed + 1))
        fi
    fi
    echo "x86 $name: $(($(date +%s) - t0)) s"
}

run integration tests/wine/run-integration.sh build/win32 --x86
run window tests/gui/run-gui.sh build/win32 --x86 --client build/win64/tests/gui/guiclient.exe
run cli tests/cli/run-cli-x86.sh build/win32
run doctor tests/cli/run-doctor.sh build/win64 build/win32 --x86
run stream tests/cli/run-stream.sh build/win32 --x86
run matrix tests/cli/run-matrix.sh build/win32 --x86

now=$(date +%s)
echo "x86 time: $((now - started)) s (setup and build $((built - started)) s, runs $((now - built)) s)"
echo "x86: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
