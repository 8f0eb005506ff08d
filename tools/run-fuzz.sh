#!/bin/sh
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) and runs each one for
# a bounded time (seconds, default 60) from a copy of its committed corpus.
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work="$(mktemp -d "${TMPDIR:-/tmp}/lx-fuzz.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
# target, its corpus
for pair in core/fuzz_json:tests/core/corpus/json imagelib/fuzz_jpeg:tests/imagelib/corpus/jpeg \
    imagelib/fuzz_crop:tests/imagelib/corpus/crop; do
  target="${pair%%:*}"
  name="$(basename "$target")"
  mkdir -p "$work/$name"
  cp "${pair#*:}"/* "$work/$name/"
  echo "=== $name: ${seconds}s"
  if ! "build-fuzz/tests/$target" -max_total_time="$seconds" -artifact_prefix="$work/" "$work/$name" \
      >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    ls "$work" | grep -E '^(crash|leak|timeout|oom)-' || true
    status=1
  fi
done
exit $status
