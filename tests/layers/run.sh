#!/usr/bin/env bash
# The layer check passes on the tree, and fails on an include the table in
# docs/architecture.md does not allow (a copy of the table and one file).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-layers.py
status=0
python3 "$check" --root "$root" || status=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/docs" "$scratch/isolation" "$scratch/stream"
cp "$root/docs/architecture.md" "$scratch/docs/"
# case: what it adds to isolation/ or stream/, and whether the check must pass
while IFS='|' read -r file include want; do
    printf '#include "%s"\n' "$include" >"$scratch/$file"
    if python3 "$check" --root "$scratch" >/dev/null; then got=pass; else got=fail; fi
    if [ "$got" = "$want" ]; then echo "ok: $file including $include: $got"
    else echo "FAIL: $file including $include: $got, expected $want"; status=1; fi
    rm -f "$scratch/$file"
done <<'CASES'
isolation/Child.cpp|devicecheck/Decimal.h|fail
isolation/Child.cpp|text/Decimal.h|pass
stream/Run.cpp|loopback/LoopPlan.h|pass
stream/Run.cpp|cli/Arguments.h|fail
stream/Run.cpp|stream/win/WinStreamHost.h|fail
CASES
exit $status
