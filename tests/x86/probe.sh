#!/bin/bash
# Checks the emulated x86 Wine setup end to end with a probe program of its
# own: console output, the 32-bit registry view, a window under Xvfb, an
# x86 in-process COM server created through CoCreateInstance. Also checks
# that a failing program's own exit code comes through, and reports how
# faults in 32-bit code are seen under the emulator.
#   tests/x86/probe.sh [BUILD_DIR]     (default: build/x86probe)
# Run tests/x86/setup.sh once before (as root).
set -u

here=$(cd "$(dirname -- "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/lib.sh"
. "$root/tests/wine/lib.sh"
. "$root/tests/gui/display.sh"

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
    kestrova_stop_xvfb
}
trap cleanup EXIT

x86_check_tools || exit 1

cxx="i686-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Werror -O2 -static"
$cxx -o "$build/probe.exe" "$here/probe.cpp" -lole32 -luuid || exit 1
$cxx -shared -o "$build/probecom.dll" "$here/probecom.cpp" "$here/probecom.def" -luuid || exit 1

t0=$(date +%s)
x86_prepare_prefix "$prefix" || exit 1
echo "prefix ready in $(($(date +%s) - t0)) s"

kestrova_start_xvfb "$build/xvfb.log" || exit 1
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

# Faults in guest code. qemu 7.2 (Debian 12) writes -1 as the trap number
# into the signal context, so Wine reports every page fault of a 32-bit
# program as an illegal instruction, and its own pointer checks (which
# catch access violations only) crash. Reported, not counted, until the
# emulator gets it right; then they count like the rest.
cat >"$build/expected-fault.txt" <<'EOF'
probe: start, 32-bit
fault: caught, code 0xc0000005 at 0x10
badptr: IsBadReadPtr=1
probe: done
EOF
x86_run "$prefix" 300 "$build/out-fault.txt" "$build/probe.exe" fault badptr
echo "fault: exit $X86_RC in $X86_SECONDS s"
if [ "$X86_RC" = 7 ] && tr -d '\r' <"$build/out-fault.txt" | diff -q "$build/expected-fault.txt" - >/dev/null; then
    pass "fault"
else
    echo "KNOWN EMULATOR DEFECT: fault: exit $X86_RC, output:"
    tr -d '\r' <"$build/out-fault.txt" | sed 's/^/  /'
    grep -m1 'Unhandled' "$build/out-fault.txt.err" | sed 's/^/  /'
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
