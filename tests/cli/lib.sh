# Helpers shared by the kestrova-cli test scripts. Source it after
# tests/wine/lib.sh (and tests/x86/lib.sh for emulated runs); set `cli` to
# the kestrova-cli.exe under test.

# cli_run <dir> <name> <args...>: one kestrova-cli run. Its stdout and stderr
# (CR LF made LF) and exit status go to <dir>/<name>.{out,err,status}, the
# raw stdout to <dir>/<name>.raw, and Wine's own error lines, kept apart from
# the program's stderr, to <dir>/<name>.wine: a process Wine ends before the
# program runs says why only there. Once x86_private_loader has run, the run
# is emulated, limited to CLI_LIMIT seconds (120 unless set), and its time said.
cli_run() {
    local dir=$1 name=$2 status
    shift 2
    if [ -n "${X86_LOADER:-}" ]; then
        x86_run_loader "$KESTROVA_PREFIX" "${CLI_LIMIT:-120}" "$dir/$name.raw" "$cli" "$@"
        status=$X86_RC
        echo "x86 kestrova-cli $*: exit $status after $X86_SECONDS s"
    else
        WINEDEBUG=-all,err+all kestrova_wine "$cli" "$@" >"$dir/$name.raw" 2>"$dir/$name.raw.err"
        status=$?
    fi
    echo "$status" >"$dir/$name.status"
    tr -d '\r' <"$dir/$name.raw" >"$dir/$name.out"
    local wine='^\([0-9a-f]\{4,\}:\)\{0,1\}err:[a-z0-9_]*:'
    tr -d '\r' <"$dir/$name.raw.err" | grep -av "$wine" >"$dir/$name.err"
    grep -a "$wine" "$dir/$name.raw.err" >"$dir/$name.wine"
    return 0
}

# cli_suite <build-dir> <name> [x86]: the kestrova-cli and test drivers of
# <build-dir> (sets cli and dll; exit 2 if unbuilt), and a fresh prefix in
# <build-dir>/<name> (<name>-x86 emulated) with the private loader, or the
# idle program that keeps the Wine server up; sets view, work and out.
cli_suite() {
    local build=$1 name=$2 x86=${3:-}
    cli=$build/cli/kestrova-cli.exe
    dll=$build/testdrivers/kestrova_testdrivers.dll
    local file
    for file in "$cli" "$dll"; do
        [ -f "$file" ] || { echo "missing $file: build the Windows preset first" >&2; exit 2; }
    done
    view=64
    work=$build/$name
    if [ -n "$x86" ]; then
        view=32
        work=$build/$name-x86
    fi
    out=$work/out
    kestrova_test_prefix "$work" "$x86"
    mkdir -p "$out"
    if [ -n "$x86" ]; then
        x86_private_loader "$work/loader" || { echo "FAIL: no private loader"; exit 1; }
    else
        kestrova_keep_alive "$build/tests/wine/idle.exe"
    fi
}

# report_of <window expectation>: the report lines of a hostcheck transcript.
report_of() {
    awk 'NR > 2 && /^OpenDriverPanel = / { exit } NR > 2 { print }' "$1"
}
