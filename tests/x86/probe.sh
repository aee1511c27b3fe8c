#!/bin/bash
# Checks the emulated x86 Wine setup end to end with a probe program of its
# own: console output, the 32-bit registry view, a window under Xvfb, and an
# x86 in-process COM server created through CoCreateInstance. Also checks
# that a failing program's own exit code comes through.
#   tests/x86/probe.sh [BUILD_DIR]     (default: build/x86probe)
# Run tests/x86/setup.sh once before (as root).
set -u

here=$(cd "$(dirname -- "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"

build=${1:-$root/build/x86probe}
mkdir -p "$build"
build=$(realpath -- "$build")
prefix="$build/prefix"
passed=0
failed=0

pass() { echo "PASS: $*"; passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

cleanup() {
    x86_stop_server "$prefix"
    x86_stop_xvfb
}
trap cleanup EXIT

x86_check_tools || exit 1

cxx="i686-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Werror -O2 -static"
$cxx -o "$build/probe.exe" "$here/probe.cpp" -lole32 -luuid || exit 1
$cxx -shared -o "$build/probecom.dll" "$here/probecom.cpp" "$here/probecom.def" -luuid || exit 1

t0=$(date +%s)
x86_prepare_prefix "$prefix" || exit 1
echo "prefix ready in $(($(date +%s) - t0)) s"

x86_start_xvfb || exit 1
x86_start_server "$prefix" || exit 1
x86_reg_add32 "$prefix" 'HKLM\Software\KestrovaProbe' /v Answer /t REG_SZ /d forty-two || exit 1
x86_register_inproc32 "$prefix" '{6B1F3C52-0D5E-4F7A-9C41-2E8A7D9B5C13}' "$build/probecom.dll" || exit 1

# Expected output, by hand: one line per step, then the closing line.
cat >"$build/expected-all.txt" <<'EOF'
probe: start, 32-bit
registry: Answer=forty-two, 64-bit view empty
window: "Kestrova probe" shown and closed
com: probe x86 com, add(40, 2)=42
probe: done
EOF
cat >"$build/expected-bad.txt" <<'EOF'
probe: start, 32-bit
probe: unknown step bogus
EOF

# check NAME EXPECTED_CODE EXPECTED_FILE ARGS...: counts only when the
# program printed exactly its output and ended with its own code. The
# program's stdout is in text mode, so its lines end in CR LF.
check() {
    local name=$1 code=$2 expected=$3
    shift 3
    x86_run "$prefix" 300 "$build/out-$name.txt" "$build/probe.exe" "$@"
    echo "$name: exit $X86_RC in $X86_SECONDS s"
    grep '^probe-time:' "$build/out-$name.txt.err" | sed 's/^/  /'
    if [ "$X86_RC" != "$code" ]; then
        fail "$name: exit code $X86_RC, expected $code"
        sed 's/^/  stderr: /' "$build/out-$name.txt.err" | tail -20
    elif ! tr -d '\r' <"$build/out-$name.txt" | diff -u "$expected" -; then
        fail "$name: output differs"
    else
        pass "$name"
    fi
}

check all 7 "$build/expected-all.txt" registry window com
check bad 2 "$build/expected-bad.txt" bogus

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
