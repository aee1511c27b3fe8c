#!/usr/bin/env bash
# Installs the Debian packages Kestrova builds and tests with, when missing.
# Idempotent; needs root for apt-get. Usage: scripts/setup.sh [group...]
# Groups: build (default), wine, gui, fuzz, load, report.
set -euo pipefail

# wine64-preloader: without it Wine reserves its fixed addresses only after
# the C library's heap is placed at random, and about one start in 7,700 finds
# the heap on the shared user data page and ends with status 1, saying why
# only on a channel WINEDEBUG=-all hides.
declare -A groups=(
  [build]="cmake make g++ googletest libgtest-dev libbenchmark-dev g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 nlohmann-json3-dev python3 unzip"
  [wine]="wine wine64 wine64-preloader python3 python3-jsonschema"
  [gui]="xvfb x11-apps imagemagick fonts-liberation"
  [fuzz]="clang libclang-rt-14-dev valgrind"
  [load]="stress-ng"
  [report]="chromium tidy python3 fonts-liberation fonts-dejavu-core"
)

wanted=()
for group in "${@:-build}"; do
  [[ -n "${groups[$group]:-}" ]] || { echo "setup: unknown group $group" >&2; exit 2; }
  wanted+=(${groups[$group]})
done

missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
