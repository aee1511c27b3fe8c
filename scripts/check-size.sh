#!/usr/bin/env bash
# Prints a binary's size against its budget and fails when it is over.
# Usage: scripts/check-size.sh <file> <budget in KiB>
set -u
file=${1:?usage: check-size.sh <file> <budget in KiB>}
budget=${2:?usage: check-size.sh <file> <budget in KiB>}
if [ ! -f "$file" ]; then
    echo "FAIL size: $file is not built" >&2
    exit 1
fi
bytes=$(stat -c %s "$file")
shown="$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1024 }') KiB ($bytes bytes), budget $budget KiB"
if [ "$bytes" -gt $((budget * 1024)) ]; then
    echo "FAIL size: $file: $shown" >&2
    exit 1
fi
echo "size: $file: $shown"
