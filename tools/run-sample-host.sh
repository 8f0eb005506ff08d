#!/bin/sh
# The sample host against the simulated network scanner: starts the simulator
# on 127.0.0.1 with its JSON device file in a temporary HOME and three
# two-sided sheets in its feeder, runs the host with the driver of the build
# folder, which scans them into BUILD-FOLDER/scans, and stops the simulator again.
# With --jpeg the scanner sends the front sides as JPEG strips and the host
# writes one JFIF file a page.
#
#     tools/run-sample-host.sh [BUILD-FOLDER] [--jpeg] [DEVICE-ID]
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
[ $# -gt 0 ] && shift
sides="--duplex"
sheet=""
if [ "${1:-}" = --jpeg ]; then
  shift
  # Whole strips of 16 lines.
  sides="--jpeg"
  sheet="--width 1240 --lines 1744"
fi
# The default build is set up and brought up to date first; another folder is used as it is.
if [ "$build" = build ]; then
  ./tools/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default >/dev/null
fi
cache_value() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
vid=$(cache_value LXDRV_USB_VID)
pid=$(cache_value LXDRV_USB_PID)

home=$(mktemp -d "${TMPDIR:-/tmp}/lxsample.XXXXXX")
sim=""
stop() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$home"
}
trap stop EXIT
trap 'exit 1' INT TERM

# The simulator scanner of this build's model: the device table row's ids.
"$build/tools/lxsim_directlink" --vid "$vid" --pid "$pid" --home "$home" --sheets 3 $sides $sheet \
  >"$home/simulator.out" &
sim=$!
i=0
until grep -q '^PORT ' "$home/simulator.out"; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 "$sim" 2>/dev/null; then
    echo "run-sample-host: the simulator did not start" >&2
    exit 1
  fi
  sleep 0.05
done
echo "Simulated scanner on 127.0.0.1, $(sed -n 's/^PORT /port /p' "$home/simulator.out")"

scans="$build/scans"
rm -rf "$scans"
mkdir -p "$scans"
HOME="$home" "$build/tools/lxsample_host" "$build/liblxdrv.so" --scan "$scans" $sides $sheet "$@"
