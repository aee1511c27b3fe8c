#!/usr/bin/env bash
# Builds the release once more from a clean copy of the source, in a folder
# of another name and depth and at a later time, and checks that it gives the
# same bytes as the release in dist/ (made from the builds the tests ran):
# the same SHA256SUMS, and no build folder's path in any binary. One copy is
# enough: dist/ is the other build, and a second copy cost four minutes of
# the test command for nothing the first does not show.
# Usage: scripts/check-reproducible.sh   (after scripts/release.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
[ -f dist/SHA256SUMS ] || { echo "reproducible: run scripts/release.sh first" >&2; exit 1; }
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
export SOURCE_DATE_EPOCH

work=$root/build/reproducible
rm -rf "$work"
status=0
for copy in "$work/a/longer/path/src"; do
    mkdir -p "$copy"
    # The tracked files as they stand in the working tree, nothing built.
    git ls-files -z | xargs -0 cp --parents -t "$copy"
    (cd "$copy" && bash scripts/release.sh >"$copy.log" 2>&1) ||
        { echo "FAIL reproducible: the release in $copy failed, see $copy.log"; status=1; continue; }
    if ! diff -u dist/SHA256SUMS "$copy/dist/SHA256SUMS"; then
        echo "FAIL reproducible: $copy gives other bytes than dist/"
        status=1
    fi
    for folder in "$copy" "$root"; do
        if unzip -p "$copy/dist/kestrova-1.00.zip" '*.exe' | grep -a -q -F "$folder"; then
            echo "FAIL reproducible: a binary holds the path $folder"
            status=1
        fi
    done
done
[ "$status" -eq 0 ] && echo "reproducible: a clean build in another folder gives the bytes of dist/ ($(head -n 1 dist/SHA256SUMS | cut -c1-16)...)"
exit "$status"
