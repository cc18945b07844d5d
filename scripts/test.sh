#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, headless.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

cmake -S . -B build -G Ninja -DUPDATER_WERROR=ON
cmake --build build -j "$jobs"

# The scheduler hands callbacks across threads and past the end of the loop: run its
# tests under AddressSanitizer and UBSan too.
cmake -S . -B build-asan -G Ninja -DUPDATER_WERROR=ON -DUPDATER_SANITIZE=ON -DUPDATER_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs" --target toolkit_tests
ctest --test-dir build-asan -R '^(Application|Scheduler)\.' --output-on-failure -j "$jobs" --timeout 300

# Root may write anything, so the cases of refused rights skip under root. Run those test
# programs once more as an ordinary user, from a folder within its reach.
if [ "$(id -u)" -eq 0 ] && command -v runuser >/dev/null; then
  reach=$(mktemp -d)
  chmod 755 "$reach"
  for program in platform/platform_filesystem_tests platform/platform_text_file_tests \
                 platform/platform_process_tests updater/update_files_test \
                 updater/load_proxy_settings_test; do
    cp "build/tests/$program" "$reach/"
    (cd "$reach" && runuser -u nobody -- "./${program#*/}" --gtest_brief=1)
  done
  rm -rf "$reach"
fi

ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
