#!/usr/bin/env bash
# Makes the release: dist/kestrova-1.00.zip (x86/ and x64/, each with
# kestrova.exe and kestrova-cli.exe, a README.txt for Windows users and the
# LICENSE) and dist/SHA256SUMS. The binaries are those of the win32 and win64
# presets, the very ones the tests run. The same commit gives the same bytes
# from any folder at any time: the time is the last commit's
# (SOURCE_DATE_EPOCH), and the builds put neither a time nor a path in the
# binaries. Fails when a binary is over its size budget or imports anything
# but system DLLs. Usage: scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh build
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
        { echo "release: no SOURCE_DATE_EPOCH and no git history" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

for preset in win32 win64; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target kestrova kestrova-cli
done

version=1.00
stage=dist/stage
rm -rf dist
mkdir -p "$stage/x86" "$stage/x64"
for arch in x86:win32 x64:win64; do
    cp "build/${arch#*:}/app/kestrova.exe" "build/${arch#*:}/cli/kestrova-cli.exe" "$stage/${arch%%:*}/"
done

for binary in "$stage"/x86/*.exe "$stage"/x64/*.exe; do
    scripts/check-size.sh "$binary"
done
tests/wine/check-imports.sh "$stage"
for binary in "$stage"/x86/*.exe "$stage"/x64/*.exe; do
    stamp=$(x86_64-w64-mingw32-objdump -p "$binary" | sed -n 's/^Time\/Date[[:space:]]*//p')
    case "$stamp" in
    *1970*) ;;
    *) echo "release: $binary carries a link time ($stamp)" >&2; exit 1 ;;
    esac
done

# Text for Windows: CR LF line ends.
sed 's/$/\r/' packaging/README.txt >"$stage/README.txt"
sed 's/$/\r/' LICENSE >"$stage/LICENSE"
files=(x86/kestrova.exe x86/kestrova-cli.exe x64/kestrova.exe x64/kestrova-cli.exe README.txt LICENSE)
python3 scripts/make-zip.py "dist/kestrova-$version.zip" "$SOURCE_DATE_EPOCH" "$stage" "${files[@]}"
(
    cd dist
    sha256sum "kestrova-$version.zip"
    cd stage
    sha256sum "${files[@]}"
) >dist/SHA256SUMS
rm -rf "$stage"
echo "release: dist/kestrova-$version.zip"
cat dist/SHA256SUMS
