#!/usr/bin/env bash
# The whole road of one update against the standard tools, with peak memory and download
# rate. Not part of ctest; prints figures and fails on no target. Run from anywhere:
#
#   bash bench/road/run.sh                 # 512 MiB release (and 32 MiB for memory), 7 runs
#   RUNS=9 SIZE_MIB=1024 bash bench/road/run.sh
#
# Builds the updater in build-bench (or $BUILD_DIR) and the download driver beside it, then
# road.py does the rest: nginx over HTTPS with the test CA, the CONNECT tunnel of tunnel.py,
# fresh application folders under a temporary folder ($TMPDIR) that needs about four times
# the release size free, all removed at the end. Takes a minute or two.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="${BUILD_DIR:-$repo/build-bench}"

cmake -S "$repo" -B "$build" -G Ninja -DUPDATER_WERROR=ON >/dev/null
cmake --build "$build" --target updater >/dev/null
release_host="$(sed -n 's/^UPDATER_RELEASE_HOST:STRING=//p' "$build/CMakeCache.txt")"

driver_dir="$(mktemp -d /tmp/road-driver-XXXXXX)"
trap 'rm -rf "$driver_dir"' EXIT
g++ -std=c++20 -O2 -Wall -Wextra -Wconversion -Werror -I"$repo/src" \
  "$here/road_download.cpp" "$build/src/http/libhttp.a" "$build/src/platform/libplatform.a" \
  $(pkg-config --cflags --libs libcurl) -o "$driver_dir/road_download"

python3 "$here/road.py" --updater "$build/src/updater/updater" \
  --download-driver "$driver_dir/road_download" --release-host "$release_host" \
  --runs "${RUNS:-7}" --size-mib "${SIZE_MIB:-512}" --small-mib "${SMALL_MIB:-32}"
