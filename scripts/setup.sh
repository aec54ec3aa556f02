#!/bin/sh
# Installs what the build and the tests need (Debian 12). Runs apt-get update
# only when something is missing.
set -e
PKGS="cmake ninja-build g++ pkg-config libsdl2-dev libimgui-dev libstb-dev libgl-dev
libegl-dev libgl1-mesa-dri libegl1 libglx-mesa0 cc65 xvfb xauth libgtest-dev libbenchmark-dev
python3 zlib1g-dev openssl curl fonts-lato clang-14 libclang-rt-14-dev"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
