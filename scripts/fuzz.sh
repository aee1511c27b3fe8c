#!/usr/bin/env bash
# Runs each fuzzer for a bounded time (default 30 s; 15 in the test command)
# from its committed seed corpus; the grown corpus stays under build/.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

scripts/setup.sh build fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

for name in report list cycles pe wire; do
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  cp -n fuzz/corpus/$name/* "$corpus"/ 2>/dev/null || true
  log=build/fuzz/$name.log
  if ! (cd build/fuzz && ./fuzz/${name}_fuzzer -max_total_time="$seconds" -print_final_stats=1 \
          -artifact_prefix="$name-" "corpus/$name") >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz: ${name}_fuzzer failed; the input is under build/fuzz/$name-*"
    exit 1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  cov=$(grep -o 'DONE *cov: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  echo "fuzz: ${name}_fuzzer ran ${seconds} s clean: ${execs} executions, coverage ${cov:-?} points"
done
