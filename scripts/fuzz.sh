#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a given time.
#
#   scripts/fuzz.sh [SECONDS] [NAME ...]
#
# SECONDS is the time per target (default $QM_FUZZ_SECONDS, else 60); NAMEs
# pick targets (fuzz_config.cpp is "config"); without names every target runs.
#
# Targets: every fuzz/fuzz_<name>.cpp is one target. It defines
#   extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
# and links against the project's libraries (qm_all); adding a file is all it
# takes, this script and fuzz/CMakeLists.txt need no edit. A target file can
# hold comment lines that start at the beginning of a line:
#   // fuzz-link: <library or linker flag> ...   extra link needs (CMake)
#   // fuzz-sources: tests/support/<file>.cpp ...  support code shared with a
#                                                test, built into the target
#   // fuzz-seeds: roms                          also seed from the public ROM
#                                                images (their first 64 KiB)
#   // fuzz-options: -max_len=4096 ...           extra libFuzzer flags
# Seeds: fuzz/seeds/<name>/ when present (read only). New inputs found go to
# the corpus folder <work>/corpus/<name>/, kept between runs.
#
# The tree is configured as the sanitizer pass of scripts/test.sh configures
# its own (clang++-14, AddressSanitizer and UBSan, -O1 with line tables; UB
# ends the run), with the product's libraries also carrying libFuzzer's
# coverage (QM_BUILD_FUZZ); each target adds -fsanitize=fuzzer. The build
# folder is its own (default build-fuzz/).
#
# Environment:
#   QM_FUZZ_SECONDS     time per target when SECONDS is not given
#   QM_FUZZ_BUILD_DIR   build folder (default <root>/build-fuzz)
#   QM_FUZZ_NO_BUILD    1: the targets in the build folder are run as they
#                       are (the sanitizer pass's own case: its tree built them)
#   QM_FUZZ_WORK_DIR    where logs, corpora and failing inputs go (default
#                       the build folder)
#   QM_FUZZ_JOBS        build jobs (default 4)
#   QM_FUZZ_PARALLEL    targets run at the same time (default 1)
#   QM_FUZZ_BUILD_ONLY  1: build, run nothing
#   QUILLMOOR_SHARED_DIR  public test material (default <root>/../shared)
#
# A failing target leaves its log in <work>/logs/<name>.log and the input
# that failed in <work>/artifacts/. Exit status: 0 all clean, 1 a target
# failed, 2 no clang or the build failed.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_EACH=${QM_FUZZ_SECONDS:-60}
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  SECONDS_EACH=$1
  shift
fi
BUILD=${QM_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
WORK=${QM_FUZZ_WORK_DIR:-$BUILD}
JOBS=${QM_FUZZ_JOBS:-4}
PARALLEL=${QM_FUZZ_PARALLEL:-1}
SHARED=${QUILLMOOR_SHARED_DIR:-$ROOT/../shared}
CXX=${QM_FUZZ_CXX:-clang++-14}
CC=${QM_FUZZ_CC:-clang-14}

if [ "${QM_FUZZ_NO_BUILD:-0}" != 1 ]; then
  if ! command -v "$CXX" >/dev/null 2>&1; then
    echo "fuzz: $CXX not found" >&2
    exit 2
  fi
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  # -O1 with line tables: what the sanitizers want, and a quick build.
  OPT="-O1 -g1 -DNDEBUG"
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$OPT" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$OPT" \
    -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" "${launcher[@]}" \
    -DQM_SANITIZE=ON -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >"$BUILD.configure.log" 2>&1 || {
    cat "$BUILD.configure.log" >&2
    echo "fuzz: configure failed" >&2
    exit 2
  }
  if ! cmake --build "$BUILD" --target qm_fuzz_targets -j "$JOBS" >"$BUILD/build.log" 2>&1; then
    tail -n 60 "$BUILD/build.log" >&2
    echo "fuzz: build failed (log: $BUILD/build.log)" >&2
    exit 2
  fi
  [ "${QM_FUZZ_BUILD_ONLY:-0}" = 1 ] && { echo "fuzz: built into $BUILD/fuzz"; exit 0; }
fi

# Which targets.
names=()
if [ $# -gt 0 ]; then
  names=("$@")
else
  for src in "$ROOT"/fuzz/fuzz_*.cpp; do
    [ -e "$src" ] || continue
    n=$(basename "$src" .cpp)
    names+=("${n#fuzz_}")
  done
fi
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets in $ROOT/fuzz"
  exit 0
fi

mkdir -p "$WORK/logs" "$WORK/artifacts" "$WORK/corpus"

# The public ROM images, cut to their first 64 KiB (both header places).
rom_seeds() {
  local dir=$WORK/seeds-roms
  if [ ! -d "$dir" ] && [ -d "$SHARED/testdata/roms" ]; then
    # Targets run side by side: each fills its own folder and the first to
    # finish publishes it; the others drop theirs.
    local tmp
    tmp=$(mktemp -d "$dir.XXXXXX")
    local i=0
    while IFS= read -r -d '' rom; do
      i=$((i + 1))
      head -c 65536 "$rom" >"$tmp/rom$i"
    done < <(find "$SHARED/testdata/roms" -type f \( -iname '*.sfc' -o -iname '*.smc' \) -print0 | sort -z)
    mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
  fi
  [ -d "$dir" ] && echo "$dir"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
export QUILLMOOR_SHARED_DIR=$SHARED

run_one() {
  local name=$1
  local src=$ROOT/fuzz/fuzz_$name.cpp
  local bin=$BUILD/fuzz/fuzz_$name
  local log=$WORK/logs/$name.log
  if [ ! -x "$bin" ]; then
    echo "fuzz $name: FAILED (no such target)"
    return 1
  fi
  local corpus=$WORK/corpus/$name
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [ -d "$ROOT/fuzz/seeds/$name" ] && dirs+=("$ROOT/fuzz/seeds/$name")
  if grep -q '^// fuzz-seeds:.*\broms\b' "$src"; then
    local r
    r=$(rom_seeds) && dirs+=("$r")
  fi
  local opts=()
  while IFS= read -r line; do
    read -r -a more <<<"${line#// fuzz-options:}"
    opts+=("${more[@]}")
  done < <(grep '^// fuzz-options:' "$src")
  # Each target runs in a scratch folder, from a link to it (or a copy)
  # there: readers write files into the working folder, and some (rom.cfg)
  # beside the program.
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/qm-fuzz-$name.XXXXXX")
  ln "$bin" "$work/fuzz_$name" 2>/dev/null || cp "$bin" "$work/fuzz_$name"
  (cd "$work" && TMPDIR=$work "./fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$WORK/artifacts/$name-" "${opts[@]}" "${dirs[@]}") \
    >"$log" 2>&1
  local rc=$?
  rm -rf "$work"
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    echo "fuzz $name: ok, ${execs:-?} runs in ${SECONDS_EACH} s"
    return 0
  fi
  echo "fuzz $name: FAILED (status $rc, ${execs:-?} runs; log $log)"
  grep -m 5 -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | sed 's/^/    /'
  return 1
}

failed=0
running=0
pids=()
for name in "${names[@]}"; do
  run_one "$name" &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$PARALLEL" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    running=$((running - 1))
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
exit $failed
