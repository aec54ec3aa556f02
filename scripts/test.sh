#!/bin/sh
# Installs what is missing, builds and runs every test. On a machine with
# enough cores a second pass builds with AddressSanitizer and UBSan and runs
# the tests again (QM_SANITIZE_PASS=0 skips it, =1 forces it).
# The tests are always switched on, whatever an earlier configure of the
# build folder chose (scripts/run.sh switches them off), and a run that finds
# no tests fails.
#
# QM_JOBS sets how many jobs the builds, ctest and the fuzz case's own build
# use (default: the cores this process may run on). Each phase's time is
# printed as it ends.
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
if [ "$PASS" = auto ]; then
  if [ "$JOBS" -ge 6 ]; then
    PASS=1
  else
    PASS=0
    WHY="only $JOBS jobs (it runs on its own from 6; QM_SANITIZE_PASS=1 forces it)"
  fi
elif [ "$PASS" != 1 ]; then
  WHY="QM_SANITIZE_PASS=$PASS (1 forces it)"
fi
if [ "$PASS" = 1 ]; then
  echo "test: sanitizer pass (AddressSanitizer + UBSan)"
  SAN=${BUILD}-sanitize
  # -O1 with line tables only: the sanitizers' usual setting, and a build
  # much quicker than the full debug information would give.
  QM_BUILD_DIR=$SAN "$ROOT/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DQM_BUILD_TESTS=ON -DQM_BUILD_BENCH=OFF -DQM_TEST_PER_BINARY=ON
  phase "sanitizer build"
  # Leak reports are off: the GL and SDL drivers keep allocations until exit.
  (cd "$SAN" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --no-tests=error --output-on-failure -j "$JOBS")
  phase "sanitizer tests"
else
  echo "test: sanitizer pass skipped: $WHY"
fi
echo "test: all passed in $(($(date +%s) - START)) s"
