#!/bin/bash
# Whether two builds run alike: every ROM runs headless under both builds'
# qm_headless for FRAMES frames, one record per frame (the CRCs of the whole
# saved state, the picture and the frame's sound, and the bridge's counters),
# and the records must be the same line for line. Prints one line per ROM and
# the first differing frame of each ROM that differs; exits 1 when any does.
#
#   scripts/compare_builds.sh [-n FRAMES] [-j JOBS] -a OLD_BUILD -b NEW_BUILD [ROM...]
#
# A build is a build folder (its bin/qm_headless is run). FRAMES 300 and JOBS
# 4 by default. Without ROMs: the fixture ROMs of the new build's roms folder
# and every public test ROM under $QUILLMOOR_SHARED_DIR/testdata/roms (the
# shared folder beside the tree by default).
set -euo pipefail
frames=300
jobs=4
old=
new=
while getopts "n:j:a:b:" opt; do
  case $opt in
    n) frames=$OPTARG ;;
    j) jobs=$OPTARG ;;
    a) old=$(realpath "$OPTARG") ;;
    b) new=$(realpath "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ -z "$old" ] || [ -z "$new" ]; then
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
for b in "$old" "$new"; do
  [ -x "$b/bin/qm_headless" ] || { echo "no $b/bin/qm_headless: build the qm_headless target" >&2; exit 2; }
done
roms=()
if [ $# -eq 0 ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  shared=${QUILLMOOR_SHARED_DIR:-$root/../shared}
  while IFS= read -r r; do roms+=("$r"); done < <(find "$new/roms" -maxdepth 1 -name '*.sfc' | sort)
  if [ -d "$shared/testdata/roms" ]; then
    while IFS= read -r r; do roms+=("$r"); done < <(find "$shared/testdata/roms" \( -name '*.sfc' -o -name '*.smc' \) | sort)
  else
    echo "no public ROMs at $shared/testdata/roms: the fixtures only" >&2
  fi
else
  for r in "$@"; do roms+=("$(realpath "$r")"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One ROM under both builds: "same", "differs at frame N: OLD | NEW" or
# "fails alike" (neither boots it, with the same message).
one() {
  local rom=$1 key
  key=$(printf '%s' "$rom" | md5sum | cut -c1-12)
  local a="$work/$key.a" b="$work/$key.b" ra=0 rb=0
  SDL_AUDIODRIVER=dummy "$old/bin/qm_headless" "$rom" "$frames" --records >"$a" 2>"$a.err" || ra=$?
  SDL_AUDIODRIVER=dummy "$new/bin/qm_headless" "$rom" "$frames" --records >"$b" 2>"$b.err" || rb=$?
  if [ $ra -ne 0 ] || [ $rb -ne 0 ]; then
    if [ $ra -eq $rb ] && cmp -s "$a.err" "$b.err"; then
      echo "fails alike  $rom"
    else
      echo "DIFFERS      $rom: exit $ra vs $rb"
    fi
    return
  fi
  if cmp -s "$a" "$b"; then
    echo "same         $rom ($(wc -l <"$a") frames)"
  else
    local first
    first=$(diff "$a" "$b" | head -n 1)
    first=${first%%[,acd]*}
    echo "DIFFERS      $rom at frame $first: $(sed -n "${first}p" "$a") | $(sed -n "${first}p" "$b")"
  fi
}
export -f one
export old new frames work
printf '%s\n' "${roms[@]}" | xargs -d '\n' -P "$jobs" -I{} bash -c 'one "$1"' _ {} | tee "$work/out"
n=$(grep -c '^DIFFERS' "$work/out" || true)
echo "$(wc -l <"$work/out") ROMs, $n differ"
[ "$n" -eq 0 ]
