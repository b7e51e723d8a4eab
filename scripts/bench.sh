#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures next to its target.
# They are run by hand, never as timed tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target bench_appserver_list bench_data_lista decision_bench
export QT_QPA_PLATFORM=offscreen
for bench in build/bench/appserver/bench_appserver_list build/bench/data/bench_data_lista build/bench/decision/decision_bench; do
  echo "== ${bench##*/}"
  "$bench"
done
