#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: native unit tests
# (also under ASan/UBSan), the Windows builds, the Wine integration tests,
# the GUI tests under Xvfb, kestrova-cli and its doctor under Wine, the
# 32-bit builds under emulation, and last that the release zip is reproducible.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build wine gui fuzz load

for preset in native asan win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

ctest --preset native
ctest --preset asan
valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  build/native/tests/unit/unit_tests --gtest_brief=1
scripts/fuzz.sh 30

tests/wine/check-imports.sh build/win32
# The release from the builds the tests below run: size budgets, system
# imports only, no link times.
scripts/release.sh
tests/wine/run-integration.sh build/win64
tests/gui/run-gui.sh build/win64
tests/cli/run-cli.sh build/win64 --other build/win32
tests/cli/run-doctor.sh build/win64 build/win32
tests/cli/run-stream.sh build/win64
scripts/test-x86.sh
# The same bytes again from two clean copies of the source in other folders.
scripts/check-reproducible.sh
