#!/bin/sh
# Installs what is missing, builds and runs the test suite: default, heron,
# asan (ASan+UBSan) or tsan (threaded tests under TSan).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
