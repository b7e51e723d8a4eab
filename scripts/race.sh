#!/usr/bin/env bash
# Many reviewers deciding one shared queue at once, each a process of its own
# with the whole module, larger than the test suite's run: the queue alone,
# amid a long history of decided requests, and through a PostgreSQL restart
# and ended connections midway (PostgreSQL only), on both engines. Prints
# each round's line, then per run the rounds, the wrong-request outcomes and
# the partial outcomes (target 0 each); then the decision latency alone, as
# the benchmark measures it, without and with the history. Settings:
#   RIDODARA_RACE_REVIEWERS (10), RIDODARA_RACE_REQUESTS (40),
#   RIDODARA_RACE_HISTORY (10000), RIDODARA_RACE_ROUNDS (3).
# The whole test output is kept in build/race.log.
set -euo pipefail
cd "$(dirname "$0")/.."
./setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build --target e2e_decision_test data_module_test decision_bench
export QT_QPA_PLATFORM=offscreen
export RIDODARA_RACE_REVIEWERS="${RIDODARA_RACE_REVIEWERS:-10}"
export RIDODARA_RACE_REQUESTS="${RIDODARA_RACE_REQUESTS:-40}"
export RIDODARA_RACE_HISTORY="${RIDODARA_RACE_HISTORY:-10000}"
rounds="${RIDODARA_RACE_ROUNDS:-3}"
log=build/race.log
status=0
build/tests/e2e/e2e_decision_test --gtest_filter='*ManyReviewers*' --gtest_repeat="$rounds" >"$log" 2>&1 || status=1
grep -E '^\[ race \]|^\[  FAILED  \] .*ms\)$' "$log" || true
echo "== per run (details in $log)"
sed -nE 's/^\[ race \] ([^:]*):.*wrong-request outcomes ([0-9]+), partial outcomes ([0-9]+).*/\1|\2|\3/p' "$log" |
  awk -F'|' -v rounds="$rounds" '
    !($1 in n) { order[++k] = $1 }
    { n[$1]++; wrong[$1] += $2; partial[$1] += $3 }
    END {
      for (i = 1; i <= k; i++) {
        run = order[i]
        printf "%-32s rounds %d of %d  wrong-request outcomes %d  partial outcomes %d  (target 0 each)%s\n",
               run, n[run], rounds, wrong[run], partial[run], (wrong[run] || partial[run]) ? "  target missed" : ""
      }
    }'
# Two reviewers on one request, approval against approval and against rejection.
build/tests/data/data_module_test --gtest_filter='*DosRevisores*' --gtest_repeat="$rounds" \
  | grep -E 'OK \]|FAILED' || status=1
echo "== decision latency, without and with $RIDODARA_RACE_HISTORY earlier decided requests"
build/bench/decision/decision_bench --history "$RIDODARA_RACE_HISTORY" | grep -E 'aprobar|rechazar' || status=1
exit "$status"
