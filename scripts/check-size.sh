#!/usr/bin/env bash
# Prints a shipped binary's size against its budget and fails when it is over.
# The budget follows from the program and its machine: the 64-bit builds may
# be 25 % larger than the 32-bit ones.
# Usage: scripts/check-size.sh <kestrova.exe or kestrova-cli.exe>
set -u
file=${1:?usage: check-size.sh <file>}
if [ ! -f "$file" ]; then
    echo "FAIL size: $file is not built" >&2
    exit 1
fi
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
case "$("$objdump" -f "$file")" in
*pei-i386*) machine=x86 ;;
*) machine=x64 ;;
esac
case "$machine/$(basename "$file")" in
x86/kestrova.exe) budget=100 ;;
x86/kestrova-cli.exe) budget=680 ;;
x64/kestrova.exe) budget=125 ;;
x64/kestrova-cli.exe) budget=800 ;;
*) echo "FAIL size: no budget for $file" >&2; exit 1 ;;
esac
bytes=$(stat -c %s "$file")
shown="$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1024 }') KiB ($bytes bytes), budget $budget KiB"
if [ "$bytes" -gt $((budget * 1024)) ]; then
    echo "FAIL size: $file: $shown" >&2
    exit 1
fi
echo "size: $file: $shown"
