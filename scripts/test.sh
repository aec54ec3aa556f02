#!/bin/sh
# Installs what is missing, builds and runs every test, in two build trees:
#
#   build/           the product as it ships (g++, -O2) and its tests;
#   build-sanitize/  clang++-14 with AddressSanitizer and UBSan (undefined
#                    behaviour fails the test), the tests again and the fuzz
#                    targets, which link the same libraries (those carry
#                    libFuzzer's coverage too); its fuzz case runs each
#                    target for a few seconds.
#
# On a machine with fewer than 6 jobs the sanitizer tree builds and runs only
# the tests of the readers of outside input and of the state code (label
# "readers") and the fuzz targets; QM_SANITIZE_PASS=1 asks for the whole
# pass there, =0 leaves the sanitizer tree out.
# The tests are always switched on, whatever an earlier configure of the
# build folder chose (scripts/run.sh switches them off), and a run that finds
# no tests fails. A window test whose X server cannot start fails here
# (QM_REQUIRE_DISPLAY=1): Xvfb is one of the things installed.
#
# QM_JOBS sets how many jobs the builds, ctest and the fuzz case use
# (default: the cores this process may run on). Each phase's time is printed
# as it ends.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${QM_JOBS:-$(nproc)}
case $JOBS in
  '' | *[!0-9]*) JOBS=0 ;;
esac
if [ "$JOBS" -lt 1 ]; then
  echo "test: QM_JOBS must be a positive number, not \"$QM_JOBS\"" >&2
  exit 2
fi
"$ROOT/scripts/setup.sh"
BUILD=${QM_BUILD_DIR:-$ROOT/build}
export QM_JOBS=$JOBS CMAKE_BUILD_PARALLEL_LEVEL=$JOBS
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export QM_REQUIRE_DISPLAY=${QM_REQUIRE_DISPLAY:-1}
# The window tests draw with Mesa's software OpenGL: one rasterising thread
# each, since the tests run side by side on every core anyway (a thread per
# core for each of them only adds the threads' hand-offs).
export LP_NUM_THREADS=${LP_NUM_THREADS:-1}

START=$(date +%s)
phase_start=$START
phase() {
  now=$(date +%s)
  echo "test: $1 took $((now - phase_start)) s"
  phase_start=$now
}

# Line tables only (-g1): what backtraces and profiles need, and a quicker
# build and link than full debug information.
QM_BUILD_DIR=$BUILD "$ROOT/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
phase build
(cd "$BUILD" && ctest --no-tests=error --output-on-failure -j "$JOBS")
phase tests

PASS=${QM_SANITIZE_PASS:-auto}
case $PASS in
  auto)
    if [ "$JOBS" -ge 6 ]; then
      PASS=1
    else
      PASS=readers
      WHY="only $JOBS jobs (the whole pass runs on its own from 6; QM_SANITIZE_PASS=1 forces it)"
    fi ;;
  1 | readers) ;;
  *) WHY="QM_SANITIZE_PASS=$PASS (1 forces it)"; PASS=0 ;;
esac
if [ "$PASS" = 0 ]; then
  echo "test: sanitizer pass and fuzz targets skipped: $WHY"
  echo "test: all passed in $(($(date +%s) - START)) s"
  exit 0
fi
if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "test: clang++-14 not found (scripts/setup.sh installs it): no sanitizer pass, no fuzz targets" >&2
  exit 1
fi
SAN=${BUILD}-sanitize
if [ "$PASS" = 1 ]; then
  echo "test: sanitizer pass (AddressSanitizer + UBSan) and fuzz targets"
  TARGET=all
  LABEL=""
else
  echo "test: sanitizer pass of the readers and the state code, and fuzz targets: $WHY"
  TARGET=qm_reader_tests
  LABEL=readers
fi
# -O1 with line tables only: the sanitizers' usual setting, and a build
# much quicker than the full debug information would give.
QM_BUILD_DIR=$SAN QM_BUILD_TARGET=$TARGET "$ROOT/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 -DQM_SANITIZE=ON -DQM_BUILD_FUZZ=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DQM_BUILD_TESTS=ON -DQM_BUILD_BENCH=OFF -DQM_TEST_PER_BINARY=ON
phase "sanitizer build"
# Leak reports are off: the GL and SDL drivers keep allocations until exit.
(cd "$SAN" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --no-tests=error --output-on-failure -j "$JOBS" ${LABEL:+-L "$LABEL"})
phase "sanitizer tests"
echo "test: all passed in $(($(date +%s) - START)) s"
