#!/usr/bin/env bash
# kestrova-cli doctor under Wine, over a prefix with registrations in both
# registry views that produce every registration finding, and test drivers
# whose answers produce every answer finding. The text is compared with a
# hand-written expectation, the JSON validated against the schema.
#
# Usage: tests/cli/run-doctor.sh <win64 build-dir> <win32 build-dir> [--x86]
# --x86 runs the 32-bit doctor instead, emulated (tests/x86/README.md), over
# a prefix made the same way.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: $0 <win64 build-dir> <win32 build-dir> [--x86]"
build64=$(realpath "${1:?$usage}")
build32=$(realpath "${2:?$usage}")
x86=
[ "${3:-}" = --x86 ] && x86=1

. "$root/tests/wine/lib.sh"
[ -n "$x86" ] && { . "$root/tests/x86/lib.sh"; x86_check_tools || exit 2; }
. "$here/lib.sh"

dll64=$build64/testdrivers/kestrova_testdrivers.dll
dll32=$build32/testdrivers/kestrova_testdrivers.dll
if [ -n "$x86" ]; then
    cli=$build32/cli/kestrova-cli.exe
    view=32
    work=$build32/doctor-test-x86
else
    cli=$build64/cli/kestrova-cli.exe
    view=64
    work=$build64/doctor-test
fi
for file in "$cli" "$dll64" "$dll32" "$build64/tests/wine/idle.exe"; do
    [ -f "$file" ] || { echo "missing $file: build both Windows presets first" >&2; exit 2; }
done


kestrova_test_prefix "$work" "$x86"
if [ -n "$x86" ]; then
    x86_private_loader "$work/loader" || { echo "FAIL: no private loader"; exit 1; }
fi
kestrova_keep_alive "$build64/tests/wine/idle.exe"

# The files the registrations name: a copy of each DLL in its system folder,
# and a file that only starts like a DLL (C:\Drivers\truncated.dll).
windows=$KESTROVA_PREFIX/drive_c/windows
mkdir -p "$windows/system32" "$windows/syswow64" "$KESTROVA_PREFIX/drive_c/Drivers"
cp "$dll64" "$windows/system32/kestrova_sys_test.dll"
cp "$dll32" "$windows/syswow64/kestrova_sys_test.dll"
truncated=$KESTROVA_PREFIX/drive_c/Drivers/truncated.dll
printf 'MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff' >"$truncated"

# fill <template> <other dll> <output>: @OTHERDLL@ as a .reg string.
fill() {
    OTHER=$(kestrova_windows_path "$2") perl -pe '
        s/\@OTHERDLL\@/$ENV{OTHER} =~ s{\\}{\\\\}gr/ge' "$1" >"$3"
}
fill "$here/doctor-64.reg.in" "$dll32" "$work/doctor-64.reg.in"
fill "$here/doctor-32.reg.in" "$dll64" "$work/doctor-32.reg.in"
kestrova_register_drivers "$work/doctor-64.reg.in" 64 "$dll64" "$work" &&
    kestrova_register_drivers "$work/doctor-32.reg.in" 32 "$dll32" "$work" ||
    { echo "FAIL: registering the test drivers"; exit 1; }

# doctor <name> <args...>: kestrova-cli's results in $work/<name>.*.
doctor() { CLI_LIMIT=900 cli_run "$work" "$@"; }
doctor text doctor --timeout 5
doctor json doctor --json --timeout 5

[ "$(cat "$work/text.status")" = 1 ] && pass || fail "doctor: exit status $(cat "$work/text.status"), expected 1 (errors found)"
[ "$(cat "$work/json.status")" = 1 ] && pass || fail "doctor --json: exit status $(cat "$work/json.status")"

# The text against the hand-written expectation: paths of this run filled
# in, and init's measured time (it varies) masked.
expected=$here/expected/doctor-$view.txt
DLL64=$(kestrova_windows_path "$dll64") DLL32=$(kestrova_windows_path "$dll32") perl -pe '
        s/\@DLL64\@/$ENV{DLL64}/g; s/\@DLL32\@/$ENV{DLL32}/g' \
    "$expected" >"$work/expected.txt"
sed -E 's/init took [0-9]+ ms/init took @MS@ ms/' "$work/text.out" >"$work/text.masked"
if diff -u "$work/expected.txt" "$work/text.masked" >"$work/text.diff"; then
    pass
else
    fail "doctor's text differs from $expected:"
    head -60 "$work/text.diff" | sed 's/^/    /'
fi

if python3 "$here/validate.py" "$root/docs/kestrova-cli.schema.json" "$work/json.raw" >"$work/validate.txt"; then
    pass
else
    fail "doctor --json against the schema:"
    sed 's/^/    /' "$work/validate.txt"
fi
# Every code the doctor knows is produced by this prefix, and the JSON says
# what the text says.
python3 - "$work/json.raw" "$work/text.out" "$view" <<'PY' && pass || fail "doctor --json"
import json, re, sys
# The text and the JSON come from two runs: init's time may differ by a few ms.
def masked(s):
    return re.sub(r"init took [0-9]+ ms", "init took @MS@ ms", s)
doc = json.load(open(sys.argv[1], encoding="utf-8"))
text = masked(open(sys.argv[2], "rb").read().decode("cp1252"))
view = int(sys.argv[3])
codes = {f["code"] for r in doc["registrations"] for f in r["findings"]}
registration = {"no-clsid", "bad-clsid", "class-not-registered", "no-inproc-server", "server-missing",
                "server-wrong-bitness", "server-not-pe", "threading-model", "other-view-only",
                "name-clash", "no-description", "checked-by-other-build"}
answers = {"create-failed", "init-refused", "probe-refused", "crashed", "hung", "overrun", "no-nul",
           "channel-echo", "buffer-sizes", "current-rate-refused", "bad-rate", "no-common-rate",
           "zero-latency", "unknown-sample-type", "duplicate-channel-names", "empty-channel-name",
           "slow-init", "channel-info-refused"}
wanted = registration | (answers if view == 64 else set())
missing = wanted - codes
if missing:
    print("  codes never found:", sorted(missing))
errors = sum(f["severity"] == "error" for r in doc["registrations"] for f in r["findings"])
ok = not missing and doc["summary"]["errors"] == errors and doc["bitness"] == view and doc["views"] == [view, 96 - view]
for r in doc["registrations"]:
    for f in r["findings"]:
        line = masked(f"{f['code']}: {f['message']}")
        if line not in text:
            print("  not in the text:", line[:100])
            ok = False
    if "check" in r and r["view"] != view:
        print("  a driver of the other view was checked:", r["key"])
        ok = False
sys.exit(0 if ok else 1)
PY

echo "kestrova-cli doctor ($view-bit${x86:+, emulated}): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
