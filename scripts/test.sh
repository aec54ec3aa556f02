#!/bin/sh
# Installs what is missing, builds and runs every test.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
BUILD=${QM_BUILD_DIR:-$ROOT/build}
QM_BUILD_DIR=$BUILD "$ROOT/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$BUILD"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
ctest --output-on-failure -j "$(nproc)"
