#!/usr/bin/env bash
# kestrova-cli stream --matrix under Wine against the matrix test drivers:
# each profile's bad cells found exactly and no other, the latency
# corrections of the CSV within 0.05 samples of each loop's truth, one
# number to enter where the correction is the same at every size, the
# original rate set back after a crash in the middle (the drivers keep their
# rate across processes, as real ones do), progress on stderr and never on
# stdout, usage errors; every JSON document against the schema.
#
# Usage: tests/cli/run-matrix.sh <build-dir> [--x86]
# --x86 runs the 32-bit build under emulation (tests/x86/README.md): there
# only the interface is checked (a cell per child, the crash, the rate set
# back), not the timing.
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

cli_suite "$build" matrix-test "$x86"
kestrova_register_drivers "$here/matrix.reg.in" "$view" "$dll" "$work" ||
    { echo "FAIL: registering the test drivers"; exit 1; }

run() { CLI_LIMIT=${CLI_LIMIT:-600} cli_run "$out" "$@"; }

# The rate a matrix driver kept, as the registry holds it ("" for none).
kept_rate() {
    kestrova_wine reg query 'HKCU\Software\Kestrova Test Drivers' /v "$1" 2>/dev/null |
        tr -d '\r' | awk -v id="$1" '$1 == id { print $3 }'
}

# expect_matrix <name> <exit status> <cells> [<check>]: a matrix document.
# <cells>: "rate/buffer=word:codes" separated by spaces, every cell in
# order; codes are the cell's error findings, comma-separated, "-" for none;
# a word "~N" is a round trip difference within 0.05 samples of N; "ok" also
# matches "ok*", findings of no error (a busy machine can make callbacks
# late: a warning, judged against its own stalls). <check>
# (Python, on the document as D) must be true.
expect_matrix() {
    python3 - "$out/$1" "$2" "$3" "${4:-True}" <<'PY' && pass || fail "$1"
import json, sys
base, status, cells, check = sys.argv[1:5]
D = json.load(open(base + ".raw", encoding="utf-8"))
problems = []
got_status = int(open(base + ".status").read())
if got_status != int(status) or D["exitCode"] != int(status):
    problems.append(f"exit {got_status} (document {D['exitCode']}), expected {status}")
if D["command"] != "stream-matrix" or D["result"] != "ok":
    problems.append(f"command {D['command']}, result {D['result']} ({D['reason']})")
want = cells.split()
if len(D["cells"]) != len(want):
    problems.append(f"{len(D['cells'])} cells, expected {len(want)}")
for cell, wanted in zip(D["cells"], want):
    setting, result = wanted.split("=")
    rate, buffer = setting.split("/")
    word, codes = result.split(":")
    S = cell["stream"]
    errors = sorted({f["code"] for f in S["findings"] if f["severity"] == "error"})
    where = f"{rate} Hz, {buffer}"
    if (cell["sampleRate"], cell["bufferSize"]) != (float(rate), int(buffer)):
        problems.append(f"cell {cell['sampleRate']}/{cell['bufferSize']}, expected {where}")
        continue
    if S["settings"] is not None and (S["settings"]["sampleRate"], S["settings"]["bufferSize"]) != (float(rate), int(buffer)):
        problems.append(f"{where}: ran at {S['settings']['sampleRate']}/{S['settings']['bufferSize']}")
    if word.startswith("~"):
        c = cell["correction"]
        if c is None or abs(c["samples"] - float(word[1:])) >= 0.05:
            problems.append(f"{where}: correction {c}, expected {word[1:]}")
    elif cell["word"] != word and not (word == "ok" and cell["word"] == "ok*"):
        problems.append(f"{where}: {cell['word']} ({S['result']}: {S['reason']}), expected {word}")
    if errors != sorted(c for c in codes.split(",") if c != "-"):
        problems.append(f"{where}: errors {errors}, expected {codes}")
        for f in S["findings"]:
            problems.append(f"    {f['severity']} {f['code']}: {f['message']}")
if not eval(check, {"D": D}):
    problems.append(f"not true: {check}")
    problems.append("    " + json.dumps({k: v for k, v in D.items() if k != "cells"})[:1500])
for p in problems:
    print("   ", p)
sys.exit(1 if problems else 0)
PY
}

# expect_csv <file> <rows>: the CSV's rows ("rate,buffer,reported,truth" each,
# space-separated), its corrections within 0.05 samples of truth - reported.
expect_csv() {
    python3 - "$1" "$2" <<'PY' && pass || fail "CSV $1"
import csv, sys
rows = list(csv.reader(open(sys.argv[1], encoding="utf-8", newline="")))
want = [r.split(",") for r in sys.argv[2].split(" ") if r]
problems = []
if rows[0] != ["rate", "buffer", "reported", "measured", "correction_samples", "correction_ms"]:
    problems.append(f"header {rows[0]}")
if len(rows) - 1 != len(want):
    problems.append(f"{len(rows) - 1} rows, expected {len(want)}")
for row, (rate, buffer, reported, truth) in zip(rows[1:], want):
    correction = float(truth) - float(reported)
    ok = (row[0], row[1], row[2]) == (rate, buffer, reported) and abs(float(row[3]) - float(truth)) < 0.05 and \
        abs(float(row[4]) - correction) < 0.05 and abs(float(row[5]) - correction * 1000 / float(rate)) < 0.002
    if not ok:
        problems.append(f"row {row}, expected {rate},{buffer},{reported} and a correction of {correction}")
for p in problems:
    print("   ", p)
sys.exit(1 if problems else 0)
PY
}

if [ -n "$x86" ]; then
    # The interface under emulation: a cell per child, the crash one cell's
    # result, the rate set back; only the crash counts as an error.
    run crashes-x86-json stream "Kestrova Matrix Crashes Once" --matrix --rates 44100,48000 --buffers 256 \
        --seconds 1 --json --timeout 60
    python3 - "$out/crashes-x86-json.raw" <<'PY' && pass || fail "x86 matrix"
import json, sys
D = json.load(open(sys.argv[1], encoding="utf-8"))
assert D["bitness"] == 32 and D["exitCode"] == 9, (D["bitness"], D["exitCode"])
assert [(c["sampleRate"], c["bufferSize"], c["stream"]["result"]) for c in D["cells"]] == \
    [(44100, 256, "ok"), (48000, 256, "crashed")], [c["stream"]["reason"] for c in D["cells"]]
assert D["rateRestore"] == {"originalRate": 44100, "needed": True, "restored": True, "reason": ""}, D["rateRestore"]
PY
    [ "$(kept_rate matrix-crashes)" = 44100 ] && pass || fail "x86: the rate kept is $(kept_rate matrix-crashes)"
else
    # Reported right at 256 frames only: the loop's truth is 2 x size + 37,
    # the report 549 at every size.
    run latency-json stream "Kestrova Matrix Latency" --matrix --loopback 0:0 --seconds 1.5 --json \
        --corrections 'C:\latency.csv'
    expect_matrix latency-json 9 \
        "44100/128=~-256:latency-misreported 44100/256=0:- 44100/512=+512:latency-below-buffer,latency-misreported 44100/1024=+1536:latency-below-buffer,latency-misreported
         48000/128=~-256:latency-misreported 48000/256=0:- 48000/512=+512:latency-below-buffer,latency-misreported 48000/1024=+1536:latency-below-buffer,latency-misreported" \
        '[(c["sampleRate"], c["sameAtEveryBuffer"]) for c in D["corrections"]] == [(44100, False), (48000, False)] and D["rateRestore"]["needed"] is False'
    expect_csv "$KESTROVA_PREFIX/drive_c/latency.csv" \
        "44100,128,549,293 44100,256,549,549 44100,512,549,1061 44100,1024,549,2085 48000,128,549,293 48000,256,549,549 48000,512,549,1061 48000,1024,549,2085"

    # Off by the same 300 frames at every size: one number to enter. In
    # text, progress on stderr only.
    run misreported stream "Kestrova Loop Misreported" --matrix --rates 48000 --buffers 128,256,512 --loopback 0:0 \
        --seconds 1.5 --corrections 'C:\misreported.csv'
    expect_csv "$KESTROVA_PREFIX/drive_c/misreported.csv" "48000,128,293,593 48000,256,549,849 48000,512,1061,1361"
    if [ "$(cat "$out/misreported.status")" = 9 ] &&
        grep -q '^128      +300$' "$out/misreported.out" &&
        grep -q '^  48000 Hz: the same at every buffer: one number to enter, 300 samples (6.250 ms)$' "$out/misreported.out" &&
        grep -q '^cell 1 of 3: 48000 Hz, buffer 128 (0 s so far, about [0-9]* s left)$' "$out/misreported.err" &&
        grep -q '^cell 3 of 3: 48000 Hz, buffer 512: +300 (latency-misreported) in [0-9.]* s$' "$out/misreported.err" &&
        ! grep -q '^cell ' "$out/misreported.out"; then
        pass
    else
        fail "misreported in text:"; sed 's/^/    /' "$out/misreported.out" "$out/misreported.err"
    fi

    # The honest loop: no correction at all, the same at every size.
    run honest-json stream "Kestrova Loop Honest" --matrix --rates 44100 --buffers 256,1024 --loopback 0:0 \
        --seconds 1.5 --json --quiet
    expect_matrix honest-json 0 "44100/256=0:- 44100/1024=0:-" \
        'D["corrections"][0]["sameAtEveryBuffer"] and abs(D["corrections"][0]["samples"]) < 0.05'
    [ ! -s "$out/honest-json.err" ] && pass || fail "--quiet wrote on stderr: $(cat "$out/honest-json.err")"

    # 96 kHz refused at the smallest size; every rate and size of the driver's.
    run refuses-json stream "Kestrova Matrix Refuses Rate" --matrix --seconds 1 --json
    expect_matrix refuses-json 0 \
        "44100/256=ok:- 44100/512=ok:- 44100/1024=ok:- 48000/256=ok:- 48000/512=ok:- 48000/1024=ok:-
         96000/256=refused:- 96000/512=ok:- 96000/1024=ok:-" \
        'D["cells"][6]["stream"]["reason"] == "Kestrova Matrix Refuses Rate: createBuffers refused: ASE_InvalidMode (-997)" and D["offer"]["rates"] == [44100, 48000, 96000]'

    # Glitches at the smallest size only.
    run glitches-json stream "Kestrova Matrix Glitches Small" --matrix --seconds 1 --json
    expect_matrix glitches-json 9 \
        "44100/128=error:missing-callbacks,skipped-buffers 44100/256=ok:- 44100/512=ok:- 48000/128=error:missing-callbacks,skipped-buffers 48000/256=ok:- 48000/512=ok:-" \
        'D["buffers"] == [128, 256, 512]'

    # A crash in the middle (48 kHz at 256, the third of six cells): the
    # driver kept 48 kHz, the matrix went on and set 44.1 kHz back.
    run crashes-json stream "Kestrova Matrix Crashes Once" --matrix --seconds 1 --json
    expect_matrix crashes-json 9 \
        "44100/256=ok:- 44100/512=ok:- 48000/256=crashed:- 48000/512=ok:- 96000/256=ok:- 96000/512=ok:-" \
        'D["rateRestore"] == {"originalRate": 44100, "needed": True, "restored": True, "reason": ""} and D["cells"][2]["stream"]["reason"].endswith("crashed in start: exception 0xC0000005 (access violation)")'
    [ "$(kept_rate matrix-crashes)" = 44100 ] && pass || fail "the rate kept is $(kept_rate matrix-crashes)"

    # Usage: stream's own one-setting options, a CSV that cannot be written.
    while IFS='|' read -r name line args; do
        # shellcheck disable=SC2086
        run "$name" stream $args
        if [ "$(cat "$out/$name.status")" = 2 ] && grep -qF -- "$line" "$out/$name.err" && [ ! -s "$out/$name.out" ]; then
            pass
        else
            fail "$name: status $(cat "$out/$name.status"), stderr $(cat "$out/$name.err")"
        fi
    done <<'USAGE'
with-rate|give no --rate, --buffer or --in-process with it|0 --matrix --rate 48000
rates-alone|--rates, --buffers, --corrections and --quiet are for stream --matrix|0 --rates 48000
unwritable|kestrova-cli: Kestrova Matrix Latency: --corrections: cannot write 'C:\no\such\folder\x.csv'|0 --matrix --loopback 0:0 --corrections C:\no\such\folder\x.csv
no-loop|--corrections writes the round trips a loop measures: give it with --loopback|0 --matrix --corrections C:\x.csv
USAGE
fi

if python3 "$here/validate.py" "$root/docs/kestrova-cli.schema.json" "$out"/*-json.raw >"$work/validate.txt" 2>&1; then
    pass
else
    fail "JSON against the schema:"
    head -20 "$work/validate.txt" | sed 's/^/    /'
fi

echo "kestrova-cli stream --matrix ($view-bit${x86:+, emulated}): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
