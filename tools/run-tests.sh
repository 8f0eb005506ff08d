#!/bin/sh
# Builds and runs the test suite: default, asan (ASan+UBSan) or tsan (threaded tests under TSan).
set -eu
cd "$(dirname "$0")/.."
preset="${1:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
