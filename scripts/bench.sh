#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures next to its target
# and "target missed" when one is missed. They are run by hand, never as
# timed tests. Ends 0 when every benchmark ran, however its figures came out,
# and says at the end how many figures missed their targets; ends 1 only when
# a benchmark itself failed.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build --target bench_appserver_list bench_list_actions bench_data_lista decision_bench bench_first_screen
export QT_QPA_PLATFORM=offscreen
log=$(mktemp)
# Never the account's settings (each benchmark makes a folder of its own besides).
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -f "$log"; rm -rf "$XDG_CONFIG_HOME"' EXIT
failed=()
run() {
  echo "== $*"
  "$@" 2>&1 | tee -a "$log" || failed+=("$1")
}
list=build/bench/appserver/bench_appserver_list
for engine in sqlite postgresql; do
  run "$list" --engine "$engine" --rows 100000 --rounds 7
  run "$list" --engine "$engine" --rows 1000000 --rounds 3
  run build/bench/appserver/bench_list_actions --engine "$engine" --sizes 1000,100000,1000000 --rounds 20
done
run build/bench/data/bench_data_lista
run build/bench/screen/bench_first_screen --sizes 1000,100000,1000000 --rounds 5
run build/bench/decision/decision_bench --history 1000000
echo "== figures that missed their targets: $(grep -c 'target missed' "$log" || true)"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== benchmarks that failed: ${failed[*]}"
  exit 1
fi
