#!/bin/sh
# Configures and builds into build/ (or $QM_BUILD_DIR). Extra arguments go to cmake.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QM_BUILD_DIR:-$ROOT/build}
cmake -S "$ROOT" -B "$BUILD" -G Ninja "$@" >/dev/null
cmake --build "$BUILD"
