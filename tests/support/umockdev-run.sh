#!/bin/sh
# Runs a test program under umockdev-wrapper, whose preload library lets the
# program emulate device nodes. The preload comes before a sanitizer runtime,
# which ASan has to be told; TSan cannot see glib's own futex locks inside
# umockdev and glib, whose reports are suppressed.
here=$(dirname "$0")
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/umockdev.tsan.supp"
export ASAN_OPTIONS TSAN_OPTIONS
exec umockdev-wrapper "$@"
