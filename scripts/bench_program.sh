#!/bin/bash
# Steady-state speed of the real program, headless, by the process's CPU time
# (user + system), with DisableFrameDelay = 1. Each ROM runs under every
# binary given, the binaries interleaved round by round and every run pinned
# to one core, each from a fresh temporary copy of its binary's folder (the
# program writes beside itself). Start-up is left out: each measurement is a
# run of WARM + N frames less a run of WARM frames, made one after the other
# on the same core, so boot, the title's first frames and the first fill of
# the rewind ring drop out. Prints the machine's load as it goes, per run the
# steady CPU seconds and the speed against the console (60.0988 frames a
# second), then per ROM and binary the median, and the ratio of every
# binary's median to the first one's.
#
#   scripts/bench_program.sh [-n FRAMES] [-w WARM] [-r ROUNDS] [-c CORE]
#                            -b BIN [-b BIN ...] [ROM...]
#
# FRAMES 3600, WARM 600, ROUNDS 5 and CORE the last one by default. Without
# ROMs, the fixtures that stand for real material are run from the fixture
# folder of this tree's build ($QM_BUILD_DIR or build/): idle_rdnmi,
# beam_gsu, joypad_wait, sa1_flag_wait, title_hires, cpu_bound, game_sprites,
# mode7_sprites and music8.
#
# Example (a base tree's binary against this tree's):
#   scripts/bench_program.sh -b /tmp/base/build/bin/quillmoor -b build/bin/quillmoor
set -euo pipefail
frames=3600
warm=600
rounds=5
core=$(($(nproc) - 1))
bins=()
while getopts "n:w:r:c:b:" opt; do
  case $opt in
    n) frames=$OPTARG ;;
    w) warm=$OPTARG ;;
    r) rounds=$OPTARG ;;
    c) core=$OPTARG ;;
    b) bins+=("$(realpath "$OPTARG")") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ ${#bins[@]} -eq 0 ]; then
  sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
roms=()
if [ $# -eq 0 ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  romdir=${QM_BUILD_DIR:-$root/build}/roms
  for name in idle_rdnmi beam_gsu joypad_wait sa1_flag_wait title_hires cpu_bound game_sprites mode7_sprites music8; do
    [ -f "$romdir/$name.sfc" ] || { echo "no $romdir/$name.sfc: build the fixture ROMs first" >&2; exit 2; }
    roms+=("$romdir/$name.sfc")
  done
else
  for r in "$@"; do roms+=("$(realpath "$r")"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results="$work/results"
: >"$results"

load() { cut -d' ' -f1-3 /proc/loadavg; }

# CPU seconds of one run of $2 frames of ROM $3 under binary $1.
cpu_of() {
  local dir="$work/run"
  rm -rf "$dir"
  cp -r "$(dirname "$1")" "$dir"
  printf '[General]\nDisableFrameDelay = 1\n' >"$dir/config.ini"
  local exe="$dir/$(basename "$1")"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy QUILLMOOR_RUN_FRAMES=$2 \
    taskset -c "$core" /usr/bin/time -f '%U %S' -o "$work/time" "$exe" --no-launcher "$3" \
    >/dev/null 2>"$work/err" || { echo "run failed: $exe $3" >&2; tail -n 5 "$work/err" >&2; exit 1; }
  awk '{printf "%.3f", $1 + $2}' "$work/time"
}

echo "core $core, $frames frames after $warm, $rounds rounds; load at start: $(load)"
for ((round = 1; round <= rounds; round++)); do
  for rom in "${roms[@]}"; do
    for ((b = 0; b < ${#bins[@]}; b++)); do
      short=$(cpu_of "${bins[$b]}" "$warm" "$rom")
      long=$(cpu_of "${bins[$b]}" $((warm + frames)) "$rom")
      cpu=$(awk -v l="$long" -v s="$short" 'BEGIN {printf "%.3f", l - s}')
      x=$(awk -v c="$cpu" -v f="$frames" 'BEGIN {printf "%.1f", (c > 0) ? f / 60.0988 / c : 0}')
      echo "round $round $(basename "$rom") bin$b steady_cpu=${cpu}s (runs ${long}s - ${short}s) x_console=$x load $(load)"
      echo "$(basename "$rom") $b $cpu" >>"$results"
    done
  done
done
echo "--- medians of the steady CPU seconds ($frames frames; ratio = bin0 median / this median); load at end: $(load)"
for rom in "${roms[@]}"; do
  name=$(basename "$rom")
  base=""
  for ((b = 0; b < ${#bins[@]}; b++)); do
    med=$(awk -v n="$name" -v b="$b" '$1 == n && $2 == b {print $3}' "$results" | sort -g |
          awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    [ -z "$base" ] && base=$med
    awk -v n="$name" -v b="$b" -v m="$med" -v base="$base" -v f="$frames" -v p="${bins[$b]}" \
      'BEGIN {if (m <= 0) {printf "%-20s bin%d %8.3fs (no steady figure)  %s\n", n, b, m, p; exit}
              printf "%-20s bin%d %8.3fs %6.1fx  ratio %.3f  %s\n", n, b, m, f / 60.0988 / m, base / m, p}'
  done
done
