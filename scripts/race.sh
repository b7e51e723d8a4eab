#!/usr/bin/env bash
# Many reviewers deciding one shared queue at once, each a process of its own
# with the whole module: prints, per engine and round, the requests, the
# decisions stored, the lost races, the partial outcomes (target 0) and the
# decision latency under contention; then the decision latency alone, as the
# benchmark measures it. Larger than the test suite's run:
#   RIDODARA_RACE_REVIEWERS (10), RIDODARA_RACE_REQUESTS (40), RIDODARA_RACE_ROUNDS (3).
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target e2e_decision_test data_module_test decision_bench
export QT_QPA_PLATFORM=offscreen
export RIDODARA_RACE_REVIEWERS="${RIDODARA_RACE_REVIEWERS:-10}"
export RIDODARA_RACE_REQUESTS="${RIDODARA_RACE_REQUESTS:-40}"
rounds="${RIDODARA_RACE_ROUNDS:-3}"
status=0
build/tests/e2e/e2e_decision_test --gtest_filter='*ManyReviewers*' --gtest_repeat="$rounds" \
  | grep -E '^\[ race \]|FAILED' || status=1
# Two reviewers on one request, approval against approval and against rejection.
build/tests/data/data_module_test --gtest_filter='*DosRevisores*' --gtest_repeat="$rounds" \
  | grep -E 'OK \]|FAILED' || status=1
echo "== decision latency"
build/bench/decision/decision_bench | grep -E 'aprobar|rechazar'
exit "$status"
