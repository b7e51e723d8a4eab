#!/usr/bin/env bash
# Builds everything and runs every test. Tests start their own peers
# (PostgreSQL, SMTP, integration server, PAM wrapper) on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300

# Once more under AddressSanitizer + UndefinedBehaviorSanitizer: the module
# and the tests of its entry points only, to keep the run short.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRIDODARA_SANITIZE=ON >/dev/null
cmake --build build-asan --target RIdOdara ridodara-host host_strings_test host_module_test host_lifecycle_test
ctest --test-dir build-asan -L host --output-on-failure --timeout 300
