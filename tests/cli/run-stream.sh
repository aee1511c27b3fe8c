#!/usr/bin/env bash
# kestrova-cli stream under Wine against the test drivers' streaming engine:
# every profile gives its finding and no other, the honest driver none, also
# run again and again with both cores busy; each healthy habit (a late clock
# lock, bursts, ...) no error or warning, also with both cores busy, and a
# fault beside a habit still its finding; a hang in stop, a crash in the
# driver's own thread, refusals, the rate set back, usage errors; every JSON
# document against the schema.
#
# Usage: tests/cli/run-stream.sh <build-dir> [--x86]
# --x86 runs the 32-bit build under emulation (tests/x86/README.md), where a
# driver's thread falls behind real time by far: there only the interface is
# checked (the calls, the cdecl callbacks, the time record), not the timing.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: $0 <build-dir> [--x86]"
build=$(realpath "${1:?$usage}")
x86=
[ "${2:-}" = --x86 ] && x86=1

. "$root/tests/wine/lib.sh"
[ -n "$x86" ] && { . "$root/tests/x86/lib.sh"; x86_check_tools || exit 2; }
. "$here/lib.sh"

cli_suite "$build" stream-test "$x86"
# The streaming profiles and, after them in the list, the loops and the habits.
{ cat "$here/stream.reg.in"; tail -n +2 "$here/loop.reg.in"; tail -n +2 "$here/habits.reg.in"; } \
    >"$work/stream-and-loop.reg.in"
kestrova_register_drivers "$work/stream-and-loop.reg.in" "$view" "$dll" "$work" ||
    { echo "FAIL: registering the test drivers"; exit 1; }

run() { CLI_LIMIT=${CLI_LIMIT:-600} cli_run "$out" "$@"; }

# expect_json <name> <exit status> <result> <finding codes, comma-separated, or -> [<reason>]
expect_json() {
    python3 - "$out/$1" "$2" "$3" "$4" "${5:-}" <<'PY' && pass || fail "$1"
import json, sys
base, status, result, codes, reason = sys.argv[1:6]
doc = json.load(open(base + ".raw", encoding="utf-8"))
got_status = int(open(base + ".status").read())
got = sorted({f["code"] for f in doc["findings"]})
want = sorted(c for c in codes.split(",") if c != "-")
problems = []
if got_status != int(status) or doc["exitCode"] != int(status):
    problems.append(f"exit {got_status} (document {doc['exitCode']}), expected {status}")
if doc["result"] != result:
    problems.append(f"result {doc['result']} ({doc['reason']}), expected {result}")
if got != want:
    problems.append(f"findings {got}, expected {want}")
    for f in doc["findings"]:
        problems.append(f"  {f['severity']} {f['code']}: {f['message']}")
    # The run's timing, for a finding that a busy machine may explain.
    if doc.get("period"):
        problems.append(f"  period: {json.dumps({k: v for k, v in doc['period'].items() if k != 'late'})}")
if reason and doc["reason"] != reason:
    problems.append(f"reason {doc['reason']!r}, expected {reason!r}")
for p in problems:
    print("   ", p)
sys.exit(1 if problems else 0)
PY
}

# expect_loop <name> <exit status> <finding codes or -> <round trip or null> <check>:
# a loopback run's document; the round trip within 0.02 samples of the true
# one, and <check> (Python, on the document's "loopback" as L) true.
expect_loop() {
    local failures=$failed
    expect_json "$1" "$2" ok "$3"
    [ "$failed" -eq "$failures" ] || return 0
    python3 - "$out/$1.raw" "$4" "$5" <<'PY' && pass || fail "$1"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
L, want, check = doc["loopback"], sys.argv[2], sys.argv[3]
got = L["measuredSamples"]
ok = got is None if want == "null" else got is not None and abs(got - float(want)) < 0.02
if not ok:
    print(f"    round trip {got}, expected {want}")
if not eval(check, {"L": L}):
    ok = False
    print(f"    not true: {check}")
    print("    " + json.dumps({k: v for k, v in L.items() if k != "estimates"})[:1500])
sys.exit(0 if ok else 1)
PY
}

# expect_healthy <name> <warnings tolerated, comma-separated, or -> [<check>]:
# a healthy driver's run: exit 0, no error finding and no warning but those
# tolerated (notes that describe a habit are welcome), and <check> (Python,
# on the document as D) true. What the driver's engine itself saw of the run
# (its log's stop line) is shown with a failure.
expect_healthy() {
    python3 - "$out/$1" "$2" "${3:-True}" <<'PY' && pass || fail "$1"
import json, os, sys
base, tolerated, check = sys.argv[1:4]
tolerated = set(tolerated.split(",")) - {"-"}
doc = json.load(open(base + ".raw", encoding="utf-8"))
got_status = int(open(base + ".status").read())
problems = []
if got_status != 0 or doc["exitCode"] != 0:
    problems.append(f"exit {got_status} (document {doc['exitCode']}), expected 0")
if doc["result"] != "ok":
    problems.append(f"result {doc['result']} ({doc['reason']}), expected ok")
wrong = [f for f in doc["findings"] if f["severity"] == "error" or
         (f["severity"] == "warning" and f["code"] not in tolerated)]
if wrong:
    problems.append("findings of a healthy driver:")
try:
    ok = eval(check, {"D": doc})
except Exception as e:
    ok = False
    problems.append(f"check failed: {e!r}")
if not ok:
    problems.append(f"not true: {check}")
if problems:
    for f in doc["findings"]:
        problems.append(f"  {f['severity']} {f['code']}: {f['message']}")
    for key in ("callbacks", "period", "clock", "position", "settings"):
        if doc.get(key):
            problems.append(f"  {key}: {json.dumps({k: v for k, v in doc[key].items() if k != 'late'})[:600]}")
    if os.path.exists(base + ".driver.log"):
        problems += ["  driver: " + line.strip() for line in open(base + ".driver.log", errors="replace")
                     if " stop delivered=" in line]
for p in problems:
    print("   ", p)
sys.exit(1 if problems else 0)
PY
}

# run_logged <name> <args...>: a run with the test driver's own log beside it.
run_logged() {
    local name=$1
    shift
    rm -f "$out/$name.driver.log"
    KESTROVA_DRIVER_LOG=$(kestrova_windows_path "$out/$name.driver.log") run "$name" "$@"
}

# The habits of healthy hardware (testdrivers/Profile.h, Habit), each with
# the faults it resembles, which it must not be taken for, at the drivers'
# own buffer of 256 frames, 48 kHz:
#   a clock that locks 180 ms after start: missing callbacks, no callbacks
#   bursts of two and of four: late callbacks, missing callbacks, a clock off
#   the first switch inside start, on the driver's thread: a callback before start
#   ADAT channels halved at 96 kHz, the preferred buffer doubled: a refusal,
#     a usage error, the old buffer size
#   a resync request and a latencies change once the clock settles: a reset
#   callbacks held back by up to 2 periods, or 2 ms, with an exact clock:
#     missing callbacks, a clock off (the wide one's late callbacks are real:
#     a host sees them come late)
#   a position counter 1 s short of 2^32 at start: jumps, halves swapped
#   short runs of 0.5 s: missing callbacks, a clock off
# name|driver|extra arguments|warnings tolerated|check on the document D
HABITS='
late-lock|Kestrova Habit Late Lock||-|D["callbacks"]["beforeStart"] == 0 and D["callbacks"].get("firstAfterMs", 200) >= 150
late-lock-short|Kestrova Habit Late Lock|--seconds 0.5|-|D["callbacks"]["count"] > 0
bursts-two|Kestrova Habit Bursts Of Two||-|
bursts-four|Kestrova Habit Bursts Of Four||-|
first-in-start|Kestrova Habit First In Start||-|D["callbacks"]["beforeStart"] >= 1
adat-96k|Kestrova Habit ADAT Channels|--rate 96000|-|(D["settings"]["sampleRate"], D["settings"]["bufferSize"], len(D["settings"]["inputs"]), len(D["settings"]["outputs"])) == (96000, 512, 12, 12) and [c["rate"] for c in D["calls"] if c["call"] == "setSampleRate"] == [96000, 48000]
adat-48k|Kestrova Habit ADAT Channels||-|(D["settings"]["bufferSize"], len(D["settings"]["inputs"]), len(D["settings"]["outputs"])) == (256, 16, 16)
resync|Kestrova Habit Resync||-|
wide-jitter|Kestrova Habit Wide Jitter||late-callbacks|
usb-jitter|Kestrova Habit USB Jitter||-|
usb-jitter-short|Kestrova Habit USB Jitter|--seconds 0.5|-|
usb-jitter-short-2|Kestrova Habit USB Jitter|--seconds 0.5|-|
usb-jitter-short-3|Kestrova Habit USB Jitter|--seconds 0.5|-|
counter|Kestrova Habit Running Counter||-|(D["position"]["halvesSwapped"], D["position"]["jumps"], D["position"]["backwards"]) == (0, 0, 0)
honest-short|Kestrova Stream Honest|--seconds 0.5|-|
'

# run_habits <prefix> <seconds>: every habit's case, the short ones as they are.
run_habits() {
    local name driver extra tolerated check seconds
    while IFS='|' read -r name driver extra tolerated check; do
        [ -n "$name" ] || continue
        seconds=$2
        case "$extra" in *--seconds*) seconds= ;; esac
        # shellcheck disable=SC2086
        run_logged "$1-$name-json" stream "$driver" ${seconds:+--seconds $seconds} --json $extra
        expect_healthy "$1-$name-json" "$tolerated" "${check:-True}"
    done <<<"$HABITS"
}

# expect_usage <name> <exit status> <pattern>: a refusal, said on stderr.
expect_usage() {
    if [ "$(cat "$out/$1.status")" = "$2" ] && grep -q -- "$3" "$out/$1.err"; then
        pass
    else
        fail "$1: status $(cat "$out/$1.status"), stderr $(cat "$out/$1.err")"
    fi
}

if [ -n "$x86" ]; then
    # The interface under emulation: the honest run completes through the
    # cdecl callbacks with the time record read right; swapped halves are
    # found from that record.
    run honest-json stream 0 --seconds 3 --json --timeout 60
    python3 - "$out/honest-json.raw" <<'PY' && pass || fail "x86 honest stream"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
calls = [c["call"] for c in doc["calls"]]
order = ["create", "init", "getSampleRate", "getChannels", "getBufferSize", "createBuffers", "start", "stop",
         "disposeBuffers", "Release"]
assert doc["result"] == "ok" and doc["bitness"] == 32, (doc["result"], doc["reason"])
assert [c for c in calls if c in order] == order, calls
assert doc["callbacks"]["count"] > 0 and doc["callbacks"]["variant"] == "time-info", doc["callbacks"]
assert doc["position"]["halvesSwapped"] == 0 and doc["position"]["backwards"] == 0, doc["position"]
assert not [f for f in doc["findings"] if f["code"] in ("position-halves-swapped", "time-info-flags",
                                                          "unexpected-time-info", "index-not-alternating")]
PY
    # One sample type through the loop: the samples written and read back
    # by 32-bit code, and the analysis, slower than real time here, still
    # ends the run on time. In process: an isolated child of this run now
    # and then dies under qemu after the driver's release (tests/x86/README.md).
    run loop-x86-json stream "Kestrova Loop Honest" --loopback 0:0 --seconds 3 --json --timeout 60 --in-process
    expect_loop loop-x86-json 0 - 549 'L["reportedSamples"] == 549 and L["dropoutCount"] == 0'
    run swapped-json stream 6 --seconds 3 --json --timeout 60
    python3 - "$out/swapped-json.raw" <<'PY' && pass || fail "x86 swapped halves"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
assert "position-halves-swapped" in {f["code"] for f in doc["findings"]}, doc["findings"]
PY
else
    # Buffers of 1024 frames: a machine busy enough to hold a thread back by
    # ten milliseconds now and then still makes no callback late, while each
    # fault shows as plainly as at any size.
    # index|extra arguments|exit status|result|findings|reason
    while IFS='|' read -r index extra status result codes reason; do
        [ -n "$index" ] || continue
        # shellcheck disable=SC2086
        run "profile-$index-json" stream "$index" --seconds 5 --buffer 1024 --timeout 5 --json $extra
        expect_json "profile-$index-json" "$status" "$result" "$codes" "$reason"
    done <<'CASES'
0||0|ok|-|
1||9|ok|latency-below-buffer|
2||0|ok|late-callbacks|
3||9|ok|missing-callbacks,skipped-buffers|
4||0|ok|clock-off|
5||0|ok|sample-position-stuck|
6||9|ok|position-halves-swapped|
7||9|ok|unexpected-time-info|
8||0|ok|callback-before-start|
9||0|ok|callback-after-stop|
10||0|ok|reset-requested|
11||9|ok|no-callbacks|
12||8|hung|stop-hung|Kestrova Stream Hangs In Stop: hung in stop: no answer within 5 s; its process was ended
13||7|crashed|-|Kestrova Stream Thread Crash: crashed in a thread of the driver's own (while running): exception 0xC0000005 (access violation)
14||0|ok|refused-while-running|
15||0|ok|time-info-flags|
16||9|ok|index-not-alternating|
17||0|ok|sample-position-jumps|
18|--rate 44100|0|ok|rate-not-restored|
0|--in-process|0|ok|-|
13|--in-process|7|crashed|-|Kestrova Stream Thread Crash: crashed in a thread of the driver's own (while running): exception 0xC0000005 (access violation)
CASES

    # No false alarm: the honest driver again and again with both cores busy.
    kestrova_busy 300
    for round in 1 2 3; do
        run "busy-$round-json" stream 0 --seconds 2 --json
        expect_json "busy-$round-json" 0 ok -
    done
    # nor a dropout: the loop counts samples, whatever the timing.
    run busy-loop-json stream "Kestrova Loop Honest" --loopback 0:0 --seconds 3 --json
    expect_loop busy-loop-json 0 - 549 'L["dropoutCount"] == 0'
    # nor a habit.
    run_habits busy-habit 2
    kestrova_idle

    # Each habit of healthy hardware, and the loop whose clock locks late.
    run_habits habit 5
    # Its late start is a note of its own, and nothing else.
    run_logged habit-loop-late-lock-json stream "Kestrova Habit Loop Late Lock" --loopback 0:0 --seconds 2 --json
    expect_loop habit-loop-late-lock-json 0 first-callback-late 549 'L["reportedSamples"] == 549 and L["dropoutCount"] == 0'
    # A habit hides no fault beside it: a buffer skipped 1 s after a late
    # lock is found as the skip it is, and a running counter's swapped
    # halves as swapped halves, not as jumps.
    run_logged habit-lock-then-skip-json stream "Kestrova Habit Lock Then Skip" --seconds 3 --json
    python3 - "$out/habit-lock-then-skip-json.raw" <<'PY' && pass || fail "a skip after a late lock"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
errors = {f["code"] for f in doc["findings"] if f["severity"] == "error"}
skip = next((f for f in doc["findings"] if f["code"] == "skipped-buffers"), None)
# The skip is found either way; it is the driver's (an error) unless the
# run's own probe saw the machine stall across it, as a busy machine may.
assert skip or "missing-callbacks" in errors, doc["findings"]
assert skip is None or skip["severity"] == "error" or "(the machine stalled then)" in skip["message"], skip
assert doc["exitCode"] == (9 if errors else 0), (doc["exitCode"], doc["findings"])
PY
    run_logged habit-counter-swapped-json stream "Kestrova Habit Counter Swapped" --seconds 5 --json
    python3 - "$out/habit-counter-swapped-json.raw" <<'PY' && pass || fail "swapped halves of a running counter"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
codes = {f["code"] for f in doc["findings"] if f["severity"] != "note"}
assert doc["exitCode"] == 9 and "position-halves-swapped" in codes and "sample-position-jumps" not in codes, \
    (doc["findings"], doc["position"])
PY

    # The loops: each profile's round trip and finding, at the engine's
    # buffer of 256 frames, 48 kHz.
    # name|driver|extra arguments|exit status|findings|round trip|check on L
    while IFS='|' read -r name driver extra status codes trip check; do
        [ -n "$name" ] || continue
        # shellcheck disable=SC2086
        run "loop-$name-json" stream "$driver" --loopback 0:0 --seconds 2 --json $extra
        expect_loop "loop-$name-json" "$status" "$codes" "$trip" "$check"
    done <<'CASES'
honest|Kestrova Loop Honest||0|-|549|L["reportedSamples"] == 549 and abs(L["differenceSamples"]) < 0.02 and not L["polarityInverted"] and L["dropoutCount"] == 0 and L["confidence"] > 0.9
misreported|Kestrova Loop Misreported||9|latency-misreported|849|abs(L["differenceSamples"] - 300) < 0.02 and abs(L["differenceMs"] - 6.25) < 0.01
half-sample|Kestrova Loop Half Sample||0|-|549.5|L["reportedSamples"] == 549
inverted|Kestrova Loop Inverted||0|polarity-inverted|549|L["polarityInverted"]
quieter|Kestrova Loop Quieter Noisy||0|-|549|abs(L["gainDb"] + 6) < 0.1 and abs(L["noiseDbfs"] + 80) < 3
unwired|Kestrova Loop Unwired||0|no-loop|null|L["noLoop"] and L["gainDb"] is None and abs(L["noiseDbfs"] + 100) < 3
drops|Kestrova Loop Drops Buffer|--seconds 3|9|dropouts|549|[(d["kind"], d["samples"], round(d["atSeconds"], 3)) for d in L["dropouts"]] == [("dropped", 256, 1.504)]
clicks|Kestrova Loop Clicks|--seconds 4.5|9|dropouts|549|L["dropoutCount"] == 50 and all(d["kind"] == "click" and abs(d["atSeconds"] - (1 + 0.06 * k)) < 0.001 for k, d in enumerate(L["dropouts"]))
level|Kestrova Loop Honest|--level -40|0|-|549|L["levelDbfs"] == -40 and (L["output"], L["input"]) == (0, 0)
other-channel|Kestrova Loop Honest|--loopback 1:1|0|-|549|(L["output"], L["input"]) == (1, 1)
CASES

    # Every PCM sample type, each byte order, through the loop of its channel
    # (0 to 17; 18 is DSD, which `all` leaves out).
    for k in $(seq 0 17); do
        run "loop-type-$k-json" stream "Kestrova Loop Every Type" --loopback "$k:$k" --inputs "$k" --outputs "$k" \
            --seconds 1.5 --json
        expect_loop "loop-type-$k-json" 0 - 549 'L["dropoutCount"] == 0'
    done
    run loop-type-all-json stream "Kestrova Loop Every Type" --loopback 9:9 --seconds 1.5 --json
    expect_loop loop-type-all-json 0 - 549 'L["dropoutCount"] == 0'

    # A signal only in what can carry one, and never loud.
    run loop-dsd stream "Kestrova Loop Every Type" --loopback 18:18 --seconds 1
    expect_usage loop-dsd 2 "input 18 holds DSD 1-bit LSB first (32), which kestrova-cli cannot read a signal in"
    run loop-loud stream "Kestrova Loop Honest" --loopback 0:0 --level -5 --seconds 1
    expect_usage loop-loud 2 "--level"
    run loop-no-channel stream "Kestrova Loop Honest" --loopback 2:0 --seconds 1
    expect_usage loop-no-channel 2 "output 2 does not exist"

    # What was asked is what ran, and the rate goes back.
    run asked-json stream 0 --seconds 1 --rate 44100 --inputs none --outputs 1 --buffer 512 --json
    python3 - "$out/asked-json.raw" <<'PY' && pass || fail "the settings asked for"
import json, sys
doc = json.load(open(sys.argv[1], encoding="utf-8"))
s = doc["settings"]
assert (s["sampleRate"], s["bufferSize"], s["inputs"], s["outputs"]) == (44100, 512, [], [1]), s
rates = [c["rate"] for c in doc["calls"] if c["call"] == "setSampleRate"]
assert rates == [44100, 48000], rates
buffers = [c["asked"] for c in doc["calls"] if c["call"] == "createBuffers"]
assert buffers == [{"channels": 1, "bufferSize": 512}], buffers
PY

    # The text: a summary in a few lines, then the findings.
    run text stream "Kestrova Stream Short Latency" --seconds 1
    if [ "$(cat "$out/text.status")" = 9 ] && head -n 1 "$out/text.out" | grep -q '^Callbacks: ' &&
        grep -q '^  error   latency-below-buffer: ' "$out/text.out" && [ ! -s "$out/text.err" ]; then
        pass
    else
        fail "text of a run with a finding:"; sed 's/^/    /' "$out/text.out" "$out/text.err"
    fi

    # usage errors the driver reveals, and a driver that is not listed
    listed=$(grep -c '^"Description"=' "$work/stream-and-loop.reg.in")
    while IFS='|' read -r name status line args; do
        # shellcheck disable=SC2086
        run "$name" stream $args --seconds 1
        if [ "$(cat "$out/$name.status")" = "$status" ] && [ "$(cat "$out/$name.err")" = "$line" ]; then
            pass
        else
            fail "$name: status $(cat "$out/$name.status"), stderr $(cat "$out/$name.err")"
        fi
    done <<USAGE
no-such-output|2|kestrova-cli: Kestrova Stream Honest: output 5 does not exist: the driver has 2 outputs|0 --outputs 5
rate-refused|6|kestrova-cli: Kestrova Stream Honest: canSampleRate refused: ASE_NoClock (-995): the driver does not run at 22050 Hz|0 --rate 22050
not-listed|3|kestrova-cli: no driver has index 99 ($listed listed: 0 to $((listed - 1)))|99
USAGE
fi

if python3 "$here/validate.py" "$root/docs/kestrova-cli.schema.json" "$out"/*-json.raw >"$work/validate.txt" 2>&1; then
    pass
else
    fail "JSON against the schema:"
    head -20 "$work/validate.txt" | sed 's/^/    /'
fi

echo "kestrova-cli stream ($view-bit${x86:+, emulated}): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
