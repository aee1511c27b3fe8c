#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: native unit tests
# (also under ASan/UBSan and valgrind), the fuzzers, the Windows builds, the
# Wine integration tests, the GUI tests under Xvfb, kestrova-cli, its doctor
# and its stream under Wine, the 32-bit builds under emulation, and last that
# the release zip is reproducible. Each step's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p build
times=build/test-times.txt
: >"$times"
# step <name> <command...>: runs one step and notes its time.
step() {
  local name=$1 t0
  shift
  t0=$(date +%s)
  "$@"
  printf '%-28s %5d s\n' "$name" $(($(date +%s) - t0)) >>"$times"
}
started=$(date +%s)

step "install (apt-get)" scripts/setup.sh build wine gui fuzz load report
# Every include against the layer table in docs/architecture.md.
step "layers" tests/layers/run.sh

# Natively the unit tests only: the benchmarks (docs/performance.md) build
# their own -Os copy of the stream when they are run.
for preset in native asan win64 win32; do
  step "configure $preset" cmake --preset "$preset" >/dev/null
  case $preset in
  native | asan) step "build $preset" cmake --build --preset "$preset" --target unit_tests ;;
  *) step "build $preset" cmake --build --preset "$preset" ;;
  esac
done

# The unit tests in one process each way: a process per test (ctest) would
# start ASan three hundred times over.
step "unit tests" build/native/tests/unit/unit_tests --gtest_brief=1
step "unit tests, ASan/UBSan" build/asan/tests/unit/unit_tests --gtest_brief=1
# Under valgrind less the sweeps of synthetic runs (200 or 50 seeds a case,
# the longest run's memory): pure arithmetic on the same code the other cases
# run, they took half its time there (283 of 539 s), and plain and ASan run
# them whole.
step "unit tests, valgrind" valgrind --quiet --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect build/native/tests/unit/unit_tests --gtest_brief=1 \
  --gtest_filter=-StreamCadenceTest.JitterOnAnExactClockIsNoSkipNorClockOff:StreamSummaryTest.MemoryStaysBoundedOverTheLongestRun:StreamClockTest.AClockAtAnotherRateIsFoundSeedAfterSeed
step "fuzzers" scripts/fuzz.sh 15

step "imports" tests/wine/check-imports.sh build/win32
# The release from the builds the tests below run: size budgets, system
# imports only, no link times.
step "release" scripts/release.sh
step "wine integration" tests/wine/run-integration.sh build/win64
step "window" tests/gui/run-gui.sh build/win64
step "kestrova-cli" tests/cli/run-cli.sh build/win64 --other build/win32
step "doctor" tests/cli/run-doctor.sh build/win64 build/win32
step "stream" tests/cli/run-stream.sh build/win64
step "stream matrix" tests/cli/run-matrix.sh build/win64
step "report pages" tests/report/run-report.sh build/win64
step "x86 under emulation" scripts/test-x86.sh
# The same bytes again from a clean copy of the source in another folder.
step "reproducible release" scripts/check-reproducible.sh

echo
echo "Where the time went:"
cat "$times"
echo "all: $(($(date +%s) - started)) s"
