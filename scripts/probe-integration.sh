#!/usr/bin/env bash
# The reference integration server under pressure: a reviewer's view and
# settle alone, beside slow connections from many addresses, beside
# wrong-password settles, and an office of workstations behind one address.
# Prints p50/p95 next to the targets and "target missed" when one is missed
# (status 1). Run by hand, never as a timed test:
#   ./scripts/probe-integration.sh [--slow 2500] [--addresses 80] [--wrong 20] [--workstations 100] [--seconds 20]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 6 --target integration_probe
# Two sockets per slow connection on this machine (the probe's and the server's).
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
exec build/tests/integration/integration_probe "$@"
