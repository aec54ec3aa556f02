#!/bin/sh
# Configures and builds into build/ (or $QM_BUILD_DIR). Extra arguments go to
# cmake; QM_BUILD_TARGET builds that target alone (default: everything).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QM_BUILD_DIR:-$ROOT/build}
cmake -S "$ROOT" -B "$BUILD" -G Ninja "$@" >/dev/null
cmake --build "$BUILD" --target "${QM_BUILD_TARGET:-all}"
