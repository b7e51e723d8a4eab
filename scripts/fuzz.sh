#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan/UBSan) into build-fuzz/ and
# runs each for a bounded time: ./scripts/fuzz.sh [SECONDS per target, default 60].
# Seeds come from fuzz/corpus/<target>/; what a run adds stays in
# build-fuzz/corpus/, and an input that breaks a target is kept in
# build-fuzz/findings/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
targets=(fuzz_filter_tokenizer fuzz_ini_reader fuzz_statement_parameters fuzz_address_list fuzz_integration_request
         fuzz_mail_writer fuzz_integration_answers)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIDODARA_FUZZ=ON >/dev/null
cmake --build build-fuzz -j 6 --target "${targets[@]}"

mkdir -p build-fuzz/findings
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0}"
status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "fuzz/corpus/$t"
  if ! "build-fuzz/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/findings/$t-" "build-fuzz/corpus/$t" "fuzz/corpus/$t" \
       >"build-fuzz/$t.log" 2>&1; then
    echo "$t: input that breaks it in build-fuzz/findings/ (log: build-fuzz/$t.log)"
    tail -n 30 "build-fuzz/$t.log"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$t.log" | grep -o '[0-9]*$' || echo "?")
  echo "$t: $runs executions in ${seconds} s"
done
exit $status
