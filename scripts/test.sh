#!/usr/bin/env bash
# Builds everything and runs every test. Tests start their own peers (ctest one
# PostgreSQL cluster for the run; SMTP, integration server, PAM wrapper) on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build
export QT_QPA_PLATFORM=offscreen
# Never the account's settings: the run's scripts get a folder of their own
# (every test program makes its own besides).
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME"' EXIT
# The plain pass's wall time and its five slowest entries: figures, not checks.
# The packages' build of its own (label packages) is a step of its own after it.
started=$(date +%s.%N)
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 900 --output-junit "$PWD/build/Testing/plain.xml" \
  -LE packages || status=$?
python3 - "$PWD/build/Testing/plain.xml" "$started" "$(nproc)" <<'PY'
import sys, time
import xml.etree.ElementTree as ET
report, started, jobs = sys.argv[1], float(sys.argv[2]), sys.argv[3]
wall, target = time.time() - started, 30
cases = sorted(((float(c.get("time", 0)), c.get("name")) for c in ET.parse(report).getroot().iter("testcase")),
               reverse=True)
print(f"plain ctest: {wall:.1f} s wall at -j {jobs}, {sum(t for t, _ in cases):.1f} s of tests "
      f"(target <= {target} s{', target missed' if wall > target else ''}); the slowest:")
for t, name in cases[:5]:
    print(f"  {t:7.1f} s  {name}")
PY
[ "$status" -eq 0 ] || exit "$status"
# The Debian packages, from a build of their own (prefix /usr, no tests).
ctest --test-dir build --output-on-failure --timeout 900 -L packages

# Once more, the whole suite, under AddressSanitizer + UndefinedBehaviorSanitizer
# (a Debug build; leak detection on, except where a test says otherwise). Any
# report ends its test with a failure. The packages, a release build of their
# own, are the plain pass's already.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRIDODARA_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-asan
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:verify_asan_link_order=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The sanitizers refuse libraries opened with RTLD_DEEPBIND, which pam_wrapper
# uses unless told not to (also for the demo's peers).
export PAM_WRAPPER_DISABLE_DEEPBIND=1 UID_WRAPPER_DISABLE_DEEPBIND=1
LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}" \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 900 -LE packages

# A short run of every fuzz target (clang, libFuzzer, ASan/UBSan); longer
# runs: ./scripts/fuzz.sh SECONDS.
./scripts/fuzz.sh "${RIDODARA_FUZZ_SECONDS:-5}"
