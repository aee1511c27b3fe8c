#!/usr/bin/env bash
# The 32-bit kestrova-cli under emulation (tests/x86/README.md): list, an
# in-process check, and the isolated sweep, whose children are 32-bit
# programs started by a 32-bit program through a private copy of the
# loader's folder. Crash codes are not compared: qemu reports an access
# violation as an illegal instruction.
# Usage: tests/cli/run-cli-x86.sh <win32 build-dir>
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:?usage: $0 <win32 build-dir>}")
. "$root/tests/wine/lib.sh"
. "$root/tests/x86/lib.sh"
. "$here/lib.sh"
x86_check_tools || exit 2

cli=$build/cli/kestrova-cli.exe
dll=$build/testdrivers/kestrova_testdrivers.dll
for file in "$cli" "$dll"; do
    [ -f "$file" ] || { echo "missing $file: build the win32 preset first" >&2; exit 2; }
done
work=$build/cli-test-x86
out=$work/out

kestrova_test_prefix "$work" x86
mkdir -p "$out"
kestrova_register_drivers "$here/x86-drivers.reg.in" 32 "$dll" "$work" ||
    { echo "FAIL: registering the test drivers"; exit 1; }
x86_private_loader "$work/loader" || { echo "FAIL: no private loader"; exit 1; }

# run <name> <args...>: kestrova-cli's results in $out/<name>.*.
run() { cli_run "$out" "$@"; }

plain=$work/plain.txt
report_of "$root/tests/wine/expected/01 plain.txt" >"$plain"

run list list
printf '0\tKestrova Plain\n1\tKestrova Refuses Buffers\n2\tKestrova Silent Channels\n3\tKestrova Crashes In Init\n4\tKestrova Hangs In Init\n5\tKestrova Hostile Text\n' >"$work/list.txt"
[ "$(cat "$out/list.status")" = 0 ] && diff -u "$work/list.txt" "$out/list.out" && pass || fail "list"
run version --version
[ "$(cat "$out/version.out")" = "Kestrova 1.00 (kestrova-cli, 32-bit)" ] && pass || fail "--version: $(cat "$out/version.out")"
run in-process check 0 --in-process
[ "$(cat "$out/in-process.status")" = 0 ] && diff -u "$plain" "$out/in-process.out" && pass || fail "check 0 --in-process"
run isolated check 0
[ "$(cat "$out/isolated.status")" = 0 ] && diff -u "$plain" "$out/isolated.out" && pass || fail "check 0 in a child"

# Every driver in a 32-bit child of its own; the hanging one is ended after
# its time (emulated starts take seconds, so the limit is generous).
CLI_LIMIT=900 run sweep check --all --json --timeout 40
python3 - "$out/sweep.raw" "$plain" "$here/expected/26 silent channels.txt" "$here/expected/56 hostile text.txt" <<'PY' && pass || fail "the isolated sweep"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
report = lambda path: open(path, "rb").read().decode("cp1252").split("\n")[:-1]
expected = [("ok", report(sys.argv[2])), ("probe-refused", []), ("ok", report(sys.argv[3])),
            ("crashed", []), ("hung", []), ("ok", report(sys.argv[4]))]
got = [(r["result"], r["report"]) for r in doc["results"]]
for (want, lines), (result, text), r in zip(expected, got, doc["results"]):
    if result != want or text != lines:
        print(f"  {r['driver']['name']}: {result} ({r['reason']}), expected {want}")
assert doc["bitness"] == 32 and len(got) == len(expected) and got == expected
assert all(r["isolated"] for r in doc["results"])
PY
if python3 "$here/validate.py" "$root/docs/kestrova-cli.schema.json" "$out/sweep.raw" >"$work/validate.txt"; then
    pass
else
    fail "JSON against the schema"; cat "$work/validate.txt"
fi

echo "kestrova-cli (x86, emulated): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
