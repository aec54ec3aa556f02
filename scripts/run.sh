#!/bin/sh
# Installs what is missing, builds and starts the program with the given
# arguments (usually the path of your ROM file). The program runs from the
# per-user data folder, ${XDG_DATA_HOME:-$HOME/.local/share}/quillmoor,
# where its settings and saves stay through any rebuild (scripts/play.sh).
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
BUILD=${QM_BUILD_DIR:-$ROOT/build}
QM_BUILD_DIR=$BUILD "$ROOT/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
exec "$ROOT/scripts/play.sh" "$BUILD/bin/quillmoor" "$@"
