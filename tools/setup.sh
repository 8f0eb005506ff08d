#!/bin/sh
# Installs what the build needs and builds the drivers (build/).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
