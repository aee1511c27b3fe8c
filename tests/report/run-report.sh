#!/usr/bin/env bash
# The report page in a real browser: kestrova-cli under Wine writes pages
# for an honest stream with a loop, a broken one (several findings), a
# doctor run and a comparison of two runs (kestrova-cli report); headless
# Chromium opens each (tests/report/check-page.py): no console error, every
# plot there with its text alternative, the verdict as the findings say, the
# HTML well-formed and self-contained. The screenshots are kept in
# <build-dir>/report-test/ and, with --screenshots, copied to docs/ for the
# README.
#
# Usage: tests/report/run-report.sh <build-dir> [--screenshots]
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "${1:?usage: $0 <build-dir> [--screenshots]}")
keep=
[ "${2:-}" = --screenshots ] && keep=1

. "$root/tests/wine/lib.sh"
. "$root/tests/cli/lib.sh"

command -v chromium >/dev/null && command -v tidy >/dev/null ||
    { echo "missing chromium or tidy: scripts/setup.sh report" >&2; exit 2; }
cli_suite "$build" report-test
{ cat "$root/tests/cli/stream.reg.in"; tail -n +2 "$root/tests/cli/loop.reg.in"; } >"$work/drivers.reg.in"
kestrova_register_drivers "$work/drivers.reg.in" 64 "$dll" "$work" ||
    { echo "FAIL: registering the test drivers"; exit 1; }

# page <name> <plots> <documents...>: the page <name>.html checked against its documents.
page() {
    local name=$1 plots=$2
    shift 2
    if python3 "$here/check-page.py" "$out/$name.html" "$out/$name.png" "$plots" "$@" >"$out/$name.check" 2>&1; then
        pass
    else
        fail "page $name:"
        cat "$out/$name.check"
    fi
}

# expect_written <name> <exit status>: the run ended as expected and wrote its page.
expect_written() {
    if [ "$(cat "$out/$1.status")" = "$2" ] && [ -s "$out/$1.html" ]; then
        pass
    else
        fail "$1: status $(cat "$out/$1.status") (expected $2), page $(stat -c %s "$out/$1.html" 2>/dev/null || echo missing); $(head -c 400 "$out/$1.err")"
    fi
}

loop_plots=gaps,histogram,clock,loop,dropouts

# The run's JSON on stdout and its page beside: the same document drawn.
cli_run "$out" honest stream "Kestrova Loop Honest" --loopback 0:0 --seconds 4 --json --html "$(kestrova_windows_path "$out/honest.html")"
expect_written honest 0
cp "$out/honest.raw" "$out/honest.json"
page honest "$loop_plots" "$out/honest.json"

# Broken twice over: latencies shorter than a buffer, and no loop on the
# output asked for.
cli_run "$out" broken stream "Kestrova Stream Short Latency" --loopback 0:0 --seconds 3 --json \
    --html "$(kestrova_windows_path "$out/broken.html")"
cp "$out/broken.raw" "$out/broken.json"
expect_written broken 9
if python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if len(d["findings"]) >= 2 else 1)' "$out/broken.json"; then
    pass
else
    fail "broken: fewer than two findings: $(python3 -c 'import json,sys; print([f["code"] for f in json.load(open(sys.argv[1]))["findings"]])' "$out/broken.json")"
fi
page broken gaps,histogram,clock "$out/broken.json"

# The doctor with its text report and its JSON.
cli_run "$out" doctor doctor --json --html "$(kestrova_windows_path "$out/doctor.html")"
cp "$out/doctor.raw" "$out/doctor.json"
expect_written doctor "$(cat "$out/doctor.status")"
page doctor - "$out/doctor.json"

# Two saved runs side by side: a driver that leaves 300 samples out of its
# latency against the honest one; the round trip moved, and the comparison
# marks it.
cli_run "$out" misreported stream "Kestrova Loop Misreported" --loopback 0:0 --seconds 3 --json
cp "$out/misreported.raw" "$out/misreported.json"
cli_run "$out" compare report "$(kestrova_windows_path "$out/honest.json")" "$(kestrova_windows_path "$out/misreported.json")" \
    --html "$(kestrova_windows_path "$out/compare.html")"
expect_written compare 0
page compare "$loop_plots" "$out/honest.json" "$out/misreported.json"
if python3 - "$out/compare.html" <<'PY'; then pass; else fail "compare: no moved round trip marked"; fi
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
row = re.search(r"<tr><th>measured round trip \(samples\)</th>.*?</tr>", text)
found = re.search(r"<strong>appeared:</strong> latency-misreported", text)
sys.exit(0 if row and "changed" in row.group(0) and "(+300.00)" in row.group(0) and found else 1)
PY

# A page that breaks a rule must fail the check: the checker itself works.
sed 's#</main>#<script>missing();</script><img src="https://example.invalid/x.png"/></main>#' "$out/honest.html" >"$out/bad.html"
if python3 "$here/check-page.py" "$out/bad.html" "$out/bad.png" "$loop_plots" "$out/honest.json" >"$out/bad.check" 2>&1; then
    fail "the checker passed a page with a script error and an external image"
elif grep -q "console" "$out/bad.check" && grep -q "not self-contained" "$out/bad.check"; then
    pass
else
    fail "the checker failed the bad page for another reason:"
    cat "$out/bad.check"
fi

if [ -n "$keep" ]; then
    for name in honest broken doctor compare; do
        cp "$out/$name.png" "$root/docs/report-$name.png"
    done
fi

echo "report pages: $passed passed, $failed failed (screenshots in $out)"
[ "$failed" -eq 0 ]
