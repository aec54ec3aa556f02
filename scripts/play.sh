#!/bin/sh
# play.sh PROGRAM [ARGUMENTS...]: starts a built program from the player's
# data folder, ${XDG_DATA_HOME:-$HOME/.local/share}/quillmoor.
#
# The program keeps its files beside itself (config.ini, keybinds.ini,
# rom.cfg, saves/, mods/...). Run from the build folder, a clean rebuild
# (rm -rf build, git clean -xdf) would take them along; so PROGRAM is copied
# into the data folder (again whenever it changed) and started from there.
#
# Files of the player's found beside PROGRAM (left by runs from the build
# folder) are carried over once, keeping their times: a file the data folder
# already has is never replaced. A note beside PROGRAM marks that folder as
# carried over. The arguments go to the program unchanged (it makes its
# paths whole before it changes folder).
set -eu

say() { echo "play.sh: $*" >&2; }

[ $# -ge 1 ] || { say "usage: play.sh PROGRAM [ARGUMENTS...]"; exit 2; }
PROGRAM=$1
shift
[ -f "$PROGRAM" ] && [ -x "$PROGRAM" ] || { say "no program at $PROGRAM"; exit 1; }

# The per-user data folder; a relative XDG_DATA_HOME is not taken.
case ${XDG_DATA_HOME:-} in
  /*) DATA=$XDG_DATA_HOME/quillmoor ;;
  *)
    case ${HOME:-} in
      /*) DATA=$HOME/.local/share/quillmoor ;;
      *) say "no data folder: neither XDG_DATA_HOME nor HOME is an absolute path"; exit 1 ;;
    esac ;;
esac
mkdir -p "$DATA"
[ -d "$DATA" ] || { say "$DATA is not a folder"; exit 1; }
DATA=$(cd "$DATA" && pwd -P)
OLD=$(cd "$(dirname "$PROGRAM")" && pwd -P)

# Replaces $2 by a copy of $1 in one rename (a FIFO or a link at the name is
# replaced, never written through); the copy keeps $1's times.
put_copy() {
  tmp=$2.play$$
  rm -f "$tmp"
  cp -p "$1" "$tmp" || { rm -f "$tmp"; return 1; }
  mv -fT "$tmp" "$2"
}

TARGET=$DATA/quillmoor
if [ -d "$TARGET" ] && [ ! -L "$TARGET" ]; then
  say "$TARGET is a folder, where the program goes; move it away"
  exit 1
fi
if [ "$OLD" != "$DATA" ] && ! { [ -f "$TARGET" ] && [ ! -L "$TARGET" ] && cmp -s "$PROGRAM" "$TARGET"; }; then
  put_copy "$PROGRAM" "$TARGET"
fi

MARK=$OLD/.quillmoor-carried-over
if [ "$OLD" != "$DATA" ] && [ ! -e "$MARK" ] && [ ! -L "$MARK" ]; then
  # Every regular file under the names given (followed when the name itself
  # is a link), to the same place in the data folder when nothing is there.
  carry() {
    for name; do
      [ -e "$OLD/$name" ] || continue
      find -H "$OLD/$name" ! -type f ! -type d -exec sh -c \
        'for f; do echo "play.sh: not carried over (not a regular file): $f" >&2; done' sh {} +
      OLD=$OLD DATA=$DATA find -H "$OLD/$name" -type f -exec sh -c '
        set -eu
        for f; do
          to=$DATA/${f#"$OLD"/}
          [ -e "$to" ] || [ -L "$to" ] && continue
          mkdir -p "$(dirname "$to")"
          cp -p "$f" "$to.play$$" || { rm -f "$to.play$$"; exit 1; }
          mv -fT "$to.play$$" "$to"
          echo "play.sh: carried over $to" >&2
        done' sh {} +
    done
  }
  had_romcfg=0
  [ -e "$DATA/rom.cfg" ] || [ -L "$DATA/rom.cfg" ] && had_romcfg=1
  carry config.ini config.local.ini keybinds.ini rom.cfg saves mods firmware \
    dsp1b.rom dsp1.rom dsp1.bin cx4.rom cx4.data.rom
  # ROM files put beside the program (where the launcher looks for them).
  for rom in "$OLD"/*.sfc "$OLD"/*.smc "$OLD"/*.SFC "$OLD"/*.SMC; do
    [ -f "$rom" ] && carry "${rom##*/}"
  done
  # A cached ROM path into the old folder now names the copy.
  if [ $had_romcfg = 0 ] && [ -f "$DATA/rom.cfg" ] && [ ! -L "$DATA/rom.cfg" ]; then
    line=$(head -n 1 "$DATA/rom.cfg" | tr -d '\r')
    for from in "$OLD" "$(cd "$(dirname "$PROGRAM")" && pwd)"; do
      case $line in
        "$from"/*)
          moved=$DATA/${line#"$from"/}
          if [ -f "$moved" ]; then
            printf '%s\n' "$moved" > "$DATA/rom.cfg.play$$"
            mv -fT "$DATA/rom.cfg.play$$" "$DATA/rom.cfg"
          fi
          break ;;
      esac
    done
  fi
  touch "$MARK" 2>/dev/null || say "could not mark $OLD as carried over; its files are looked at again next time"
fi

exec "$TARGET" "$@"
