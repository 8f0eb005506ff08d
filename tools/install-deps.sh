#!/bin/sh
# Installs the Debian packages that the build and the tests need, when missing.
set -eu
PKGS="cmake ninja-build g++ clang pkg-config googletest libgtest-dev libbenchmark-dev
      libusb-1.0-0-dev libjpeg62-turbo-dev libjpeg-turbo-progs umockdev libumockdev-dev libexif-dev python3"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q $missing
