#!/usr/bin/env bash
# Builds everything and runs every test. Tests start their own peers
# (PostgreSQL, SMTP, integration server, PAM wrapper) on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900

# Once more, the whole suite, under AddressSanitizer + UndefinedBehaviorSanitizer
# (a Debug build; leak detection on, except where a test says otherwise). Any
# report ends its test with a failure.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRIDODARA_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:verify_asan_link_order=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The sanitizers refuse libraries opened with RTLD_DEEPBIND, which pam_wrapper
# uses unless told not to (also for the demo's peers).
export PAM_WRAPPER_DISABLE_DEEPBIND=1 UID_WRAPPER_DISABLE_DEEPBIND=1
LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}" \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 900

# A short run of every fuzz target (clang, libFuzzer, ASan/UBSan); longer
# runs: ./scripts/fuzz.sh SECONDS.
./scripts/fuzz.sh "${RIDODARA_FUZZ_SECONDS:-5}"
