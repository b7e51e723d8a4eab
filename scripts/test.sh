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
