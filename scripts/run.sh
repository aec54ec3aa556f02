#!/bin/sh
# Installs what is missing, builds and starts the program with the given
# arguments (usually the path of your ROM file).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
BUILD=${QM_BUILD_DIR:-$ROOT/build}
QM_BUILD_DIR=$BUILD "$ROOT/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
exec "$BUILD/bin/quillmoor" "$@"
