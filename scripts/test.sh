#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, headless.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

cmake -S . -B build -G Ninja -DUPDATER_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

# The scheduler hands callbacks across threads and past the end of the loop: run its
# tests once more under AddressSanitizer and UBSan.
cmake -S . -B build-asan -G Ninja -DUPDATER_WERROR=ON -DUPDATER_SANITIZE=ON
cmake --build build-asan -j "$jobs" --target toolkit_tests
ctest --test-dir build-asan -R '^(Application|Scheduler)\.' --output-on-failure -j "$jobs" --timeout 300
