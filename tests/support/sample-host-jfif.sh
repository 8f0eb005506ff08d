#!/bin/sh
# The sample host's JPEG-transfer job: runs it (tools/run-sample-host.sh
# BUILD-FOLDER --jpeg) and decodes every JFIF file it wrote with the reference
# decoder, printing each one's size as "Decoded <file>: <width> x <height>".
#
#     tests/support/sample-host-jfif.sh BUILD-FOLDER
set -eu
build="$1"
"$(dirname "$0")/../../tools/run-sample-host.sh" "$build" --jpeg
for f in "$build"/scans/page-*.jpg; do
  pnm="$f.pgm"
  djpeg -pnm -outfile "$pnm" "$f"
  # "P5", width, height, 255, then exactly width x height samples.
  set -- $(head -c 20 "$pnm" | tr -s '\n' ' ')
  header=$(printf '%s\n%s %s\n%s\n' "$1" "$2" "$3" "$4" | wc -c)
  if [ "$(wc -c <"$pnm")" -ne $((header + $2 * $3)) ]; then
    echo "sample-host-jfif: $f decodes short" >&2
    exit 1
  fi
  echo "Decoded $(basename "$f"): $2 x $3"
  rm -f "$pnm"
done
