#!/bin/bash
# Speed of the real program, headless, by the process's CPU time (user +
# system): each ROM runs N frames with DisableFrameDelay = 1 under every
# binary given, the binaries interleaved round by round, each run from a
# fresh temporary copy of its binary's folder (the program writes beside
# itself). Prints per run the CPU seconds and the speed against the console
# (60.0988 frames a second), then per ROM and binary the median, and the
# ratio of every binary's median to the first one's.
#
#   scripts/bench_program.sh [-n FRAMES] [-r ROUNDS] -b BIN [-b BIN ...] ROM...
#
# Example (the landed binary against this tree's):
#   scripts/bench_program.sh -n 1800 -r 5 -b ../landed/build/bin/quillmoor \
#       -b build/bin/quillmoor build/roms/game_sprites.sfc build/roms/vram_stream.sfc
set -euo pipefail
frames=1800
rounds=5
bins=()
while getopts "n:r:b:" opt; do
  case $opt in
    n) frames=$OPTARG ;;
    r) rounds=$OPTARG ;;
    b) bins+=("$(realpath "$OPTARG")") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ ${#bins[@]} -eq 0 ] || [ $# -eq 0 ]; then
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
roms=()
for r in "$@"; do roms+=("$(realpath "$r")"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results="$work/results"
: >"$results"
for ((round = 1; round <= rounds; round++)); do
  for rom in "${roms[@]}"; do
    for ((b = 0; b < ${#bins[@]}; b++)); do
      dir="$work/run"
      rm -rf "$dir"
      cp -r "$(dirname "${bins[$b]}")" "$dir"
      printf '[General]\nDisableFrameDelay = 1\n' >"$dir/config.ini"
      exe="$dir/$(basename "${bins[$b]}")"
      t=$( { SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy QUILLMOOR_RUN_FRAMES=$frames \
               /usr/bin/time -f '%U %S' "$exe" --no-launcher "$rom" >/dev/null 2>"$work/err" ; } 2>&1; \
           tail -n 1 "$work/err")
      cpu=$(echo "$t" | awk '{printf "%.3f", $1 + $2}')
      x=$(awk -v c="$cpu" -v f="$frames" 'BEGIN {printf "%.1f", (c > 0) ? f / 60.0988 / c : 0}')
      echo "round $round $(basename "$rom") bin$b cpu=${cpu}s x_console=$x"
      echo "$(basename "$rom") $b $cpu" >>"$results"
    done
  done
done
echo "--- medians (CPU seconds, x console; ratio = bin0 median / this median)"
for rom in "${roms[@]}"; do
  name=$(basename "$rom")
  base=""
  for ((b = 0; b < ${#bins[@]}; b++)); do
    med=$(awk -v n="$name" -v b="$b" '$1 == n && $2 == b {print $3}' "$results" | sort -g |
          awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
    [ -z "$base" ] && base=$med
    awk -v n="$name" -v b="$b" -v m="$med" -v base="$base" -v f="$frames" -v p="${bins[$b]}" \
      'BEGIN {printf "%-20s bin%d %8.3fs %6.1fx  ratio %.3f  %s\n", n, b, m, f / 60.0988 / m, base / m, p}'
  done
done
