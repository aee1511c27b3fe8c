#!/usr/bin/env bash
# kestrova-cli under Wine: every command, every failure stage with its exit
# code and stderr line, the JSON against its schema, and a sweep over every
# test-driver profile (crashing and hanging ones included) whose reports
# equal the window's hand-written expectations.
#
# Usage: tests/cli/run-cli.sh <build-dir> [--other <build-dir of the other bitness>]
# --other registers the other build's test driver DLL under a class of this
# view, as a driver installed with the wrong bitness.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: $0 <build-dir> [--other <build-dir>]"
build=$(realpath "${1:?$usage}")
shift
other=
while [ $# -gt 0 ]; do
    case "$1" in
    --other) other=$(realpath -m "${2:?$usage}"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done

. "$root/tests/wine/lib.sh"
. "$here/lib.sh"

cli=$build/cli/kestrova-cli.exe
dll=$build/testdrivers/kestrova_testdrivers.dll
idle=$build/tests/wine/idle.exe
for file in "$cli" "$dll" "$idle"; do
    [ -f "$file" ] || { echo "missing $file: build the Windows preset first" >&2; exit 2; }
done
view=64
kestrova_is_x86 "$cli" && view=32

work=$build/cli-test
out=$work/out

kestrova_test_prefix "$work"
mkdir -p "$out"
kestrova_keep_alive "$idle"

# The integration test's drivers, then the ones that take a process down.
{ cat "$root/tests/wine/drivers.reg.in"; tail -n +2 "$here/faults.reg.in"; } >"$work/drivers.reg.in"
if [ -n "$other" ] && [ -f "$other/testdrivers/kestrova_testdrivers.dll" ]; then
    otherdll=$(kestrova_windows_path "$other/testdrivers/kestrova_testdrivers.dll")
    cat >>"$work/drivers.reg.in" <<REG

[@ASIO@\\59 wrong bitness]
"CLSID"="{4B455354-5445-5354-4452-5256000000E0}"
"Description"="Kestrova Wrong Bitness"

[@CLASSES@\\{4B455354-5445-5354-4452-5256000000E0}\\InprocServer32]
@="${otherdll//\\/\\\\}"
"ThreadingModel"="Apartment"
REG
fi
kestrova_register_drivers "$work/drivers.reg.in" "$view" "$dll" "$work" \
    || { echo "FAIL: registering the test drivers"; exit 1; }
export KESTROVA_DRIVER_LOG
KESTROVA_DRIVER_LOG=$(kestrova_windows_path "$work/driver.log")
dllpath=$(kestrova_windows_path "$dll")

# run <name> <args...>: kestrova-cli's results in $out/<name>.*.
run() { cli_run "$out" "$@"; }

# expect <name> <status> <stderr line, with @DLL@ for the test driver's path> [<stdout file>]
expect() {
    local name=$1 status=$2 line=${3//@DLL@/$dllpath} stdout=${4:-}
    local got
    got=$(cat "$out/$name.status")
    if [ "$got" != "$status" ]; then
        # What it wrote, for a cause found after the fact (a soak's rounds reuse this folder).
        fail "$name: exit status $got, expected $status; stdout, stderr and Wine's errors:"
        head -c 2000 "$out/$name.out" | sed 's/^/    > /'
        head -c 2000 "$out/$name.err" | sed 's/^/    ! /'
        head -c 2000 "$out/$name.wine" | sed 's/^/    wine: /'
        echo "    the test drivers' last calls:"
        tail -n 6 "$work/driver.log" 2>/dev/null | sed 's/^/    /'
        return
    fi
    if [ -n "$line" ]; then
        [ "$(cat "$out/$name.err")" = "$line" ] ||
            { fail "$name: stderr is"; sed 's/^/    /' "$out/$name.err"; echo "  expected"; echo "    $line"; return; }
    else
        [ -s "$out/$name.err" ] && { fail "$name: stderr not empty:"; sed 's/^/    /' "$out/$name.err"; return; }
    fi
    if [ -n "$stdout" ]; then
        diff -u "$stdout" "$out/$name.out" >"$out/$name.diff" ||
            { fail "$name: stdout differs:"; head -20 "$out/$name.diff" | sed 's/^/    /'; return; }
    elif [ "$status" != 0 ] && [ -s "$out/$name.out" ]; then
        fail "$name: stdout not empty on failure"
        return
    fi
    pass
}

# expected_report <key>: this key's report as the window shows it after
# start: kestrova-cli's own expectation where a report depends on the
# record's earlier contents, else the integration test's (whose files are
# named after the key's first 40 characters), else that of the driver the
# key registers again (same-report.txt).
expected_report() {
    local same
    same=$(awk -F'\t' -v key="$1" '$1 == key { print $2 }' "$here/expected/same-report.txt")
    if [ -f "$here/expected/$1.txt" ]; then
        cat "$here/expected/$1.txt"
    elif [ -n "$same" ]; then
        expected_report "$same"
    else
        report_of "$root/tests/wine/expected/${1:0:40}.txt"
    fi
}

expected_report "01 plain" >"$work/plain-report.txt"

# --- list -------------------------------------------------------------------
expected_list=$work/list.txt
if [ -n "$other" ]; then
    cp "$here/expected/list.txt" "$expected_list"
else
    sed '$d' "$here/expected/list.txt" >"$expected_list"  # no wrong-bitness driver
fi
count=$(wc -l <"$expected_list")
run list list
expect list 0 "" "$expected_list"
run list-json list --json

# --- one driver: the report, and every way a check or panel can fail ---------
run check-index check 0
expect check-index 0 "" "$work/plain-report.txt"
run check-name check "Kestrova Plain"
expect check-name 0 "" "$work/plain-report.txt"
run check-in-process check 0 --in-process
expect check-in-process 0 "" "$work/plain-report.txt"
run numeric-index check 7
expect numeric-index 6 "kestrova-cli: Kestrova Refuses Latencies: getLatencies refused: ASE_InvalidMode (-997)"
run numeric-name check --name 7
expect numeric-name 0 "" "$work/plain-report.txt"

# name|exit status|stderr line|kestrova-cli's arguments after the driver
while IFS='|' read -r driver status line options; do
    [ -n "$driver" ] || continue
    name=$(echo "$driver$options" | tr -c 'A-Za-z0-9' '-')
    # shellcheck disable=SC2086
    run "$name" check "$driver" $options
    expect "$name" "$status" "$line"
    # shellcheck disable=SC2086
    run "$name-json" check "$driver" --json $options
done <<'CASES'
No Such Driver|3|kestrova-cli: no driver named "No Such Driver" is listed (kestrova-cli list shows the names)
Kestrova Unknown Class|4|kestrova-cli: Kestrova Unknown Class: could not be created: 0x80040111 (its DLL (@DLL@) does not provide the registered class)
Kestrova Missing DLL|4|kestrova-cli: Kestrova Missing DLL: could not be created: 0x80070005 Access denied. (its DLL Z:\nonexistent\kestrova_missing.dll is not there: 64-bit programs list the driver but cannot load it)
Kestrova Malformed Class Id|4|kestrova-cli: Kestrova Malformed Class Id: could not be created: 0x800401F3 (the registered class id is malformed)
Kestrova Refuses Init|5|kestrova-cli: Kestrova Refuses Init: init refused: "Kestrova test driver: no hardware found"
Kestrova Refuses Channels|6|kestrova-cli: Kestrova Refuses Channels: getChannels refused: ASE_NotPresent (-1000)
Kestrova Refuses Buffers|6|kestrova-cli: Kestrova Refuses Buffers: getBufferSize refused: ASE_HWMalfunction (-999)
Kestrova Refuses Rate|6|kestrova-cli: Kestrova Refuses Rate: getSampleRate refused: ASE_NoClock (-995)
Kestrova Refuses Latencies|6|kestrova-cli: Kestrova Refuses Latencies: getLatencies refused: ASE_InvalidMode (-997)
Kestrova Crashes In Init|7|kestrova-cli: Kestrova Crashes In Init: crashed in init: exception 0xC0000005 (access violation)
Kestrova Crashes In Channel Info|7|kestrova-cli: Kestrova Crashes In Channel Info: crashed in getChannelInfo (input 0): exception 0xC0000005 (access violation)
Kestrova Exits In Buffer Sizes|7|kestrova-cli: Kestrova Exits In Buffer Sizes: ended the process in getBufferSize (exit code 42)
Kestrova Overflows In Sample Rate|7|kestrova-cli: Kestrova Overflows In Sample Rate: crashed in getSampleRate: the system ended the thread of the calls (code 0)
Kestrova Aborts In Latencies|7|kestrova-cli: Kestrova Aborts In Latencies: ended the process in getLatencies (exit code 3)
Kestrova Hangs In Init|8|kestrova-cli: Kestrova Hangs In Init: hung in init: no answer within 2 s; its process was ended| --timeout 2
Kestrova Crashes In Init|7|kestrova-cli: Kestrova Crashes In Init: crashed in init: exception 0xC0000005 (access violation)| --in-process
Kestrova Crashes In Channel Info|7|kestrova-cli: Kestrova Crashes In Channel Info: crashed in getChannelInfo (input 0): exception 0xC0000005 (access violation)| --in-process
Kestrova Overflows In Sample Rate|7|kestrova-cli: Kestrova Overflows In Sample Rate: crashed in getSampleRate: the system ended the thread of the calls (code 0)| --in-process
Kestrova Hangs In Init|8|kestrova-cli: Kestrova Hangs In Init: hung in init: no answer within 2 s| --in-process --timeout 2
CASES
run not-listed-index check 999
expect not-listed-index 3 "kestrova-cli: no driver has index 999 ($count listed: 0 to $((count - 1)))"
if [ -n "$other" ]; then
    run wrong-bitness check "Kestrova Wrong Bitness"
    expect wrong-bitness 4 "kestrova-cli: Kestrova Wrong Bitness: could not be created: 0x80070005 Access denied. (its DLL $(kestrova_windows_path "$other/testdrivers/kestrova_testdrivers.dll") is a 32-bit (x86) DLL registered for 64-bit programs: they cannot load it)"
fi
# In-process, a driver that ends the process ends kestrova-cli with its own code.
run exit-in-process check "Kestrova Exits In Buffer Sizes" --in-process
expect exit-in-process 42 ""

run panel panel 0
expect panel 0 ""
run panel-refused panel "Kestrova Panel Refused"
expect panel-refused 6 "kestrova-cli: Kestrova Panel Refused: controlPanel refused: ASE_NotPresent (-1000)"
run panel-init panel "Kestrova Refuses Init"
expect panel-init 5 "kestrova-cli: Kestrova Refuses Init: init refused: \"Kestrova test driver: no hardware found\""
run panel-crash panel "Kestrova Crashes In Init"
expect panel-crash 7 "kestrova-cli: Kestrova Crashes In Init: crashed in init: exception 0xC0000005 (access violation)"

# --- the command line ---------------------------------------------------------
run version --version
expect version 0 "" <(echo "Kestrova 1.00 (kestrova-cli, $view-bit)")
run help --help
grep -q '^usage: kestrova-cli list \[--json\]$' "$out/help.out" && pass || fail "--help shows no usage"
while IFS='|' read -r name line args; do
    # shellcheck disable=SC2086
    run "usage-$name" $args
    status=$(cat "$out/usage-$name.status")
    if [ "$status" = 2 ] && [ "$(head -n 1 "$out/usage-$name.err")" = "$line" ] &&
        grep -q '^usage: ' "$out/usage-$name.err" && [ ! -s "$out/usage-$name.out" ]; then
        pass
    else
        fail "usage-$name: status $status, stderr: $(head -n 1 "$out/usage-$name.err")"
    fi
done <<'USAGE'
nothing|kestrova-cli: no command given|
unknown|kestrova-cli: unknown command 'examine'|examine
no-driver|kestrova-cli: which driver? give its index or its name|check
two-drivers|kestrova-cli: more than one driver given|check 0 1
bad-timeout|kestrova-cli: --timeout wants seconds above 0, not 'soon'|check 0 --timeout soon
foreign-option|kestrova-cli: option '--json' is not for 'panel'|panel 0 --json
USAGE

# --- the sweep: every driver in a child of its own, whatever they do ----------
run sweep check --all --timeout 3
run sweep-json check --all --json --timeout 3
run sweep-in-process-json check --all --json --in-process --timeout 3
# The same with both cores busy: the timeout counts the driver's own time
# only, so a busy machine blames no driver.
kestrova_busy 300
run sweep-busy-json check --all --json --timeout 3
kestrova_idle
[ "$(cat "$out/sweep.status")" = 1 ] && pass || fail "check --all: exit status $(cat "$out/sweep.status"), expected 1"
mkdir -p "$work/reports"
while IFS=$'\t' read -r key result; do
    [ "$result" = ok ] || continue
    expected_report "$key" >"$work/reports/$key.expected"
done <"$here/expected/sweep.txt"
python3 - "$here/expected/sweep.txt" "$work/reports" "$out" "${other:+with-other}" <<'PY' || fail "the sweep's reports"
import json, sys
sweep, reports, out, other = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
expected = [l.split("\t") for l in open(sweep, encoding="utf-8").read().splitlines()]
if not other:
    expected = [e for e in expected if e[0] != "59 wrong bitness"]
def load(name):
    return json.load(open(f"{out}/{name}.raw", encoding="utf-8"))
problems = []
def report_of(key):
    return open(f"{reports}/{key}.expected", "rb").read().decode("cp1252").split("\n")[:-1]
isolated = load("sweep-json")["results"]
for name in ("sweep-json", "sweep-busy-json"):
    results = load(name)["results"]
    if [r["driver"]["key"] for r in results] != [k for k, _ in expected]:
        problems.append(f"{name}: the drivers are not the registered ones in order")
    for (key, result), got in zip(expected, results):
        if got["result"] != result:
            problems.append(f"{name} {key}: {got['result']} ({got['reason']}), expected {result}")
        elif result == "ok" and got["report"] != report_of(key):
            problems.append(f"{name} {key}: the report differs from the window's expectation")
# The text sweep: each driver's report under its heading, then the summary.
text = open(f"{out}/sweep.out", "rb").read().decode("cp1252")
for got in isolated:
    heading = f"== {got['driver']['index']}: {got['driver']['name']} ==\n"
    block = heading + ("\n".join(got["report"]) + "\n" if got["result"] == "ok" else
                       f"({got['result']}: {got['reason'][len(got['driver']['name']) + 2:]})\n")
    if block not in text:
        problems.append(f"text sweep: no block for {got['driver']['key']}")
failed_count = sum(r != "ok" for _, r in expected)
summary = f"Summary: {len(expected)} of {len(expected)} drivers checked, {len(expected) - failed_count} ok, {failed_count} failed\n"
if summary not in text:
    problems.append("text sweep: summary line missing: " + summary.strip())
# In-process the sweep ends with the first driver that takes the process down.
in_process = load("sweep-in-process-json")
first_fatal = next(i for i, (_, r) in enumerate(expected) if r in ("crashed", "hung"))
results = in_process["results"]
if len(results) != first_fatal + 1 or results[-1]["result"] != "crashed":
    problems.append(f"in-process sweep: {len(results)} results, the last {results[-1]['result']}")
for a, b in zip(results[:-1], isolated):
    if (a["result"], a["report"]) != (b["result"], b["report"]):
        problems.append(f"in-process {a['driver']['key']}: differs from the isolated check")
for p in problems[:20]:
    print("FAIL sweep:", p)
print(f"sweep: {len(isolated)} drivers compared, {len(problems)} problems")
sys.exit(1 if problems else 0)
PY
[ "$(cat "$out/sweep-in-process-json.status")" = 1 ] && pass || fail "in-process sweep: exit status $(cat "$out/sweep-in-process-json.status")"

# --- JSON: every document against the schema, and each failure as stderr said it
if python3 "$here/validate.py" "$root/docs/kestrova-cli.schema.json" "$out"/*-json.raw >"$work/validate.txt" 2>&1; then
    pass
else
    fail "JSON against the schema:"
    head -20 "$work/validate.txt" | sed 's/^/    /'
fi
python3 - "$out" <<'PY' && pass || fail "a JSON document and its text run disagree"
import glob, json, os, sys
out = sys.argv[1]
bad = 0
for path in glob.glob(f"{out}/*-json.raw"):
    name = os.path.basename(path)[:-len("-json.raw")]
    if not os.path.exists(f"{out}/{name}.status"):
        continue
    doc = json.load(open(path, encoding="utf-8"))
    if "exitCode" not in doc:
        continue  # a list or a sweep
    status = int(open(f"{out}/{name}.status").read())
    line = open(f"{out}/{name}.err", "rb").read().decode("cp1252").rstrip("\n")
    reason = line[len("kestrova-cli: "):] if line else ""
    if doc["exitCode"] != status or doc["reason"] != reason:
        print(f"  {name}: JSON says {doc['exitCode']} {doc['reason']!r}, the text run {status} {reason!r}")
        bad += 1
sys.exit(1 if bad else 0)
PY

echo "kestrova-cli ($view-bit): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
