#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: native unit tests
# (also under ASan/UBSan), the Windows builds, the Wine integration tests,
# the GUI tests under Xvfb, kestrova-cli and its doctor under Wine, and last
# the 32-bit builds under emulation.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build wine gui fuzz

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
# What ships must stay small: the size budgets of kestrova.exe.
scripts/check-size.sh build/win32/app/kestrova.exe 100
scripts/check-size.sh build/win64/app/kestrova.exe 125
tests/wine/run-integration.sh build/win64
tests/gui/run-gui.sh build/win64
tests/cli/run-cli.sh build/win64 --other build/win32
tests/cli/run-doctor.sh build/win64 build/win32
scripts/test-x86.sh
