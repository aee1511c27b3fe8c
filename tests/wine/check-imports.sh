#!/usr/bin/env bash
# Checks that every Windows program and DLL in the given build folders imports
# only system DLLs, so each runs on a bare Windows without any runtime beside it.
# Usage: tests/wine/check-imports.sh <build-dir>...
set -u

system_dll='^(kernel32|user32|gdi32|advapi32|ole32|oleaut32|shell32|comctl32|comdlg32|uxtheme|winmm|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
objdump=$(command -v x86_64-w64-mingw32-objdump || command -v objdump)
status=0
checked=0
for build in "$@"; do
    while IFS= read -r -d '' binary; do
        checked=$((checked + 1))
        imports=$("$objdump" -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
        if [ -z "$imports" ]; then
            echo "FAIL imports: $binary: objdump found no import table" >&2
            status=1
            continue
        fi
        others=$(printf '%s\n' "$imports" | tr 'A-Z' 'a-z' | grep -Ev "$system_dll")
        if [ -n "$others" ]; then
            echo "FAIL imports: $binary needs $(echo $others)" >&2
            status=1
        fi
    done < <(find "$build" \( -path '*/CMakeFiles' -o -name drive_c -o -name dosdevices \) -prune -o \( -name '*.exe' -o -name '*.dll' \) -type f -print0)
done
if [ "$checked" -eq 0 ]; then
    echo "FAIL imports: no Windows binaries found in $*" >&2
    exit 1
fi
[ "$status" -eq 0 ] && echo "imports: $checked binaries import only system DLLs"
exit "$status"
