#!/bin/sh
# play.sh PROGRAM [ARGUMENTS...]: starts a built program from the player's
# data folder, ${XDG_DATA_HOME:-$HOME/.local/share}/quillmoor.
#
# The program keeps its files beside itself (config.ini, keybinds.ini,
# rom.cfg, saves/, mods/, screenshots/...). Run from the build folder, a
# clean rebuild (rm -rf build, git clean -xdf) would take them along; so
# PROGRAM is copied into the data folder (again whenever it changed) and
# started from there. Nothing starts when that folder cannot take new files
# or cannot run programs: the game would keep nothing, or not start.
#
# Files of the player's found beside PROGRAM (left by runs from the build
# folder) are carried over once, keeping their times; a link is carried as a
# link to where it pointed. A file the data folder already has is never
# replaced. saves/ is one set: it comes over whole when the data folder has
# no saves, and when both folders hold saves nothing is mixed: the build
# folder's set is kept whole in a dated folder beside the data folder's
# saves/, and the program's first on-screen message says where. Every file
# carried, kept or left is named. A note beside PROGRAM marks that folder as
# carried over. The arguments go to the program unchanged (it makes its
# paths whole before it changes folder).
set -eu

say() { echo "play.sh: $*" >&2; }

# The reason a tool gave at the end of its last error line ("...: Permission
# denied"), or the whole line.
reason_of() { printf '%s\n' "$1" | sed -n '$s/.*: //p'; }

ELSEWHERE="or choose another folder for the game's files with XDG_DATA_HOME, for example
  XDG_DATA_HOME=\$HOME/games scripts/run.sh ...
(the game then keeps its files in \$HOME/games/quillmoor; give the same XDG_DATA_HOME every time)"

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
if ! err=$(mkdir -p "$DATA" 2>&1); then
  say "the data folder $DATA cannot be made ($(reason_of "$err")); nothing was started.
Make the folder it goes in writable, $ELSEWHERE"
  exit 1
fi
[ -d "$DATA" ] || { say "$DATA is not a folder"; exit 1; }
if ! real=$(cd "$DATA" 2>/dev/null && pwd -P); then
  say "the data folder $DATA cannot be opened (Permission denied); nothing was started.
Give it back to your user (chmod u+rwx \"$DATA\"), $ELSEWHERE"
  exit 1
fi
DATA=$real
OLD=$(cd "$(dirname "$PROGRAM")" && pwd -P)

# The data folder must take new files (the saves, the settings) and run the
# program: tried with a small program of the script's own, before anything
# is copied or carried. A disk too full for even that leaves the check to
# the copies below, which say so.
if ! probe=$(mktemp "$DATA/.play-probe.XXXXXX" 2>&1); then
  why=$(reason_of "$probe")
  case $why in
    *Read-only*) fix="Mount its file system read-write again" ;;
    *) fix="Make the folder writable again (chmod u+w \"$DATA\", or give it back to your user)" ;;
  esac
  say "the data folder $DATA cannot be written ($why): the game could not keep your saves and settings there, so it was not started, and your saves there are as they were.
$fix, $ELSEWHERE"
  exit 1
fi
if printf '#!/bin/sh\nexit 0\n' 2>/dev/null > "$probe" && chmod 700 "$probe" && ! "$probe" 2>/dev/null; then
  rm -f "$probe"
  say "the data folder $DATA is on a file system that does not let programs run (mounted noexec), so the game cannot start from there; nothing was copied or carried.
Use a folder on a file system that runs programs: mount that one without noexec, $ELSEWHERE"
  exit 1
fi
rm -f "$probe"

TARGET=$DATA/quillmoor
if [ -d "$TARGET" ] && [ ! -L "$TARGET" ]; then
  say "$TARGET is a folder, where the program goes; move it away"
  exit 1
fi
# Replaces $2 by a copy of $1 in one rename (a FIFO or a link at the name is
# replaced, never written through); the copy keeps $1's times.
put_copy() {
  tmp=$(mktemp "$2.XXXXXX") || return 1
  cp -p "$1" "$tmp" && mv -fT "$tmp" "$2" || { rm -f "$tmp"; return 1; }
}
if [ "$OLD" != "$DATA" ] && ! { [ -f "$TARGET" ] && [ ! -L "$TARGET" ] && cmp -s "$PROGRAM" "$TARGET"; }; then
  if ! err=$(put_copy "$PROGRAM" "$TARGET" 2>&1); then
    if [ -f "$TARGET" ] && [ ! -L "$TARGET" ] && [ -x "$TARGET" ]; then
      say "warning: the new build $PROGRAM could not be copied to $TARGET ($(reason_of "$err")).
play.sh: starting the copy already there, which is NOT this build; free some space there and start again to play the new one."
    else
      say "the program could not be copied to $TARGET ($(reason_of "$err")); nothing was started"
      exit 1
    fi
  fi
fi

# ---- the carry-over ----------------------------------------------------------

# The absolute form of what link $1 points at: a relative target is taken
# from the link's folder, so that a copy of the link points where it did.
link_target() {
  t=$(readlink "$1")
  case $t in
    /*) printf '%s\n' "$t" ;;
    *) printf '%s/%s\n' "$(dirname "$1")" "$t" ;;
  esac
}

# Carries entry $1 (a file or a link) to $2 when nothing is there.
carry_one() {
  if [ -e "$2" ] || [ -L "$2" ]; then
    say "not carried over (the data folder has its own): $1"
    return 0
  fi
  up=$(dirname "$2")
  if [ -L "$up" ] || { [ -e "$up" ] && [ ! -d "$up" ]; }; then
    say "not carried over (the data folder has $up, which is not a folder): $1"
    return 0
  fi
  if [ -L "$1" ]; then
    to=$(link_target "$1")
    mkdir -p "$up" && ln -s "$to" "$2" || return 1
    say "carried over $2 (a link to $to)"
  elif [ -f "$1" ]; then
    mkdir -p "$up" || return 1
    tmp=$(mktemp "$2.XXXXXX") || return 1
    if cp -p "$1" "$tmp" && mv -fT "$tmp" "$2"; then
      say "carried over $2"
    else
      rm -f "$tmp"
      return 1
    fi
  else
    say "not carried over (not a regular file): $1"
  fi
}

# Carries what folder $1 holds into folder $2, file by file.
carry_tree() {
  for f in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    if [ -d "$f" ] && [ ! -L "$f" ]; then
      carry_tree "$f" "$2/${f##*/}" || return 1
    else
      carry_one "$f" "$2/${f##*/}" || return 1
    fi
  done
}

# Carries $OLD/$1: a folder file by file, anything else as one entry.
carry() {
  [ -e "$OLD/$1" ] || [ -L "$OLD/$1" ] || return 0
  if [ -d "$OLD/$1" ] && [ ! -L "$OLD/$1" ]; then
    carry_tree "$OLD/$1" "$DATA/$1"
  else
    carry_one "$OLD/$1" "$DATA/$1"
  fi
}

# Whether folder $1 holds saves: anything but the program's lock.
holds_saves() {
  [ -d "$1" ] || return 1
  for f in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    [ "${f##*/}" = .lock ] && continue
    return 0
  done
  return 1
}

# Whether every entry of folder $1 (but the lock) stands the same in $2.
same_tree() {
  for f in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    g=$2/${f##*/}
    [ "${f##*/}" = .lock ] && continue
    if [ -L "$f" ]; then
      [ -L "$g" ] && [ "$(link_target "$f")" = "$(link_target "$g")" ] || return 1
    elif [ -d "$f" ]; then
      [ -d "$g" ] && [ ! -L "$g" ] && same_tree "$f" "$g" || return 1
    else
      [ -f "$f" ] && [ -f "$g" ] && [ ! -L "$g" ] && cmp -s "$f" "$g" || return 1
    fi
  done
}

# Says "$1 <file>" for every file or link under $2.
name_each() {
  find "$2" ! -type d -exec sh -c '
    what=$1
    shift
    for f; do
      if [ -L "$f" ]; then
        echo "play.sh: $what $f (a link to $(readlink "$f"))" >&2
      else
        echo "play.sh: $what $f" >&2
      fi
    done' sh "$1" {} +
}

# Copies the set of saves $1 to $2 (absent, or an empty folder of the
# data folder's): a link as a link, a folder whole through a temporary
# folder and one rename, with its times; links in it keep pointing where
# they did; the lock and anything not a file, folder or link stay behind.
copy_set() {
  if [ -d "$2" ] && [ ! -L "$2" ]; then
    rm -f "$2/.lock" && rmdir "$2" || return 1
  fi
  if [ -L "$1" ]; then
    ln -s "$(link_target "$1")" "$2"
    return
  fi
  work=$(mktemp -d "$DATA/.saves-carry.XXXXXX") || return 1
  if ! cp -pPR "$1/." "$work/"; then
    rm -rf "$work"
    return 1
  fi
  rm -f "$work/.lock"
  find "$work" -type l -exec sh -c '
    work=$1 from=$2
    shift 2
    for l; do
      t=$(readlink "$l")
      case $t in /*) continue ;; esac
      o=$from/${l#"$work"/}
      ln -sfn "$(dirname "$o")/$t" "$l"
    done' sh "$work" "$1" {} +
  find "$work" ! -type f ! -type d ! -type l -exec sh -c '
    work=$1 from=$2
    shift 2
    for s; do
      echo "play.sh: not carried over (not a regular file): $from/${s#"$work"/}" >&2
      rm -f "$s"
    done' sh "$work" "$1" {} +
  mv -T "$work" "$2" || { rm -rf "$work"; return 1; }
}

# saves/ as one set. Sets NOTICE when the build folder's set was kept apart.
NOTICE=
carry_saves() {
  src=$OLD/saves
  dest=$DATA/saves
  [ -e "$src" ] || [ -L "$src" ] || return 0
  if [ ! -d "$src" ] && [ ! -L "$src" ]; then
    say "not carried over (not a folder): $src"
    return 0
  fi
  [ -L "$src" ] || holds_saves "$src" || return 0
  if ! { [ -e "$dest" ] || [ -L "$dest" ]; } || { [ -d "$dest" ] && [ ! -L "$dest" ] && ! holds_saves "$dest"; }; then
    # The data folder has no saves: the build folder's come over whole, but
    # not under a game running from there (it holds the folder's lock).
    if [ -f "$dest/.lock" ] && command -v flock >/dev/null 2>&1 && ! flock -n "$dest/.lock" true 2>/dev/null; then
      say "the game is running from $DATA (it holds $dest/.lock): $src is not carried over now; quit the game and start again"
      return 1
    fi
    copy_set "$src" "$dest" || return 1
    if [ -L "$dest" ]; then
      say "carried over $dest (a link to $(link_target "$dest"))"
    else
      name_each "carried over" "$dest"
    fi
    return 0
  fi
  if { [ -L "$src" ] && [ -L "$dest" ] && [ "$(link_target "$src")" = "$(link_target "$dest")" ]; } ||
     { [ ! -L "$src" ] && [ -d "$dest" ] && [ ! -L "$dest" ] && same_tree "$src" "$dest"; }; then
    if [ -L "$src" ]; then
      say "not carried over (the data folder has the same): $src"
    else
      name_each "not carried over (the data folder has the same):" "$src"
    fi
    return 0
  fi
  # Both hold saves: the data folder's stay as they are, the build folder's
  # are kept whole beside them.
  stamp=$(date +%Y-%m-%d-%H%M%S)
  kept=$DATA/saves-from-build-$stamp
  n=2
  while [ -e "$kept" ] || [ -L "$kept" ]; do
    kept=$DATA/saves-from-build-$stamp-$n
    n=$((n + 1))
  done
  copy_set "$src" "$kept" || return 1
  newer=
  if [ -f "$src/save.srm" ] && [ -f "$dest/save.srm" ] && [ "$src/save.srm" -nt "$dest/save.srm" ]; then
    newer=" (its battery save is the newer one)"
  fi
  say "the data folder and the build folder both hold saves, and they are not mixed: the game plays from $dest as it is, and the build folder's saves$newer are kept whole in $kept.
play.sh: to play from those instead, quit the game, move $dest away and rename $kept to $dest."
  if [ -L "$kept" ]; then
    say "kept $kept (a link to $(link_target "$kept"))"
  else
    name_each "kept" "$kept"
  fi
  NOTICE="Saves of the build folder kept apart in ${kept##*/}; playing from saves/"
}

MARK=$OLD/.quillmoor-carried-over
if [ "$OLD" != "$DATA" ] && [ ! -e "$MARK" ] && [ ! -L "$MARK" ]; then
  had_romcfg=0
  [ -e "$DATA/rom.cfg" ] || [ -L "$DATA/rom.cfg" ] && had_romcfg=1
  failed=
  for name in config.ini config.local.ini keybinds.ini rom.cfg mods firmware screenshots \
    dsp1b.rom dsp1.rom dsp1.bin cx4.rom cx4.data.rom; do
    carry "$name" || failed="$failed $name"
  done
  # ROM files put beside the program (where the launcher looks for them).
  for rom in "$OLD"/*.sfc "$OLD"/*.smc "$OLD"/*.SFC "$OLD"/*.SMC; do
    [ -f "$rom" ] || [ -L "$rom" ] || continue
    carry "${rom##*/}" || failed="$failed ${rom##*/}"
  done
  carry_saves || failed="$failed saves"
  if [ -n "$failed" ]; then
    say "could not carry over from $OLD:$failed (see above); what was not carried stays there.
play.sh: nothing was started, so nothing is mixed: free some space in $DATA (or make it writable) and start again."
    exit 1
  fi
  # A cached ROM path into the old folder now names the copy.
  if [ $had_romcfg = 0 ] && [ -f "$DATA/rom.cfg" ] && [ ! -L "$DATA/rom.cfg" ]; then
    line=$(head -n 1 "$DATA/rom.cfg" | tr -d '\r')
    for from in "$OLD" "$(cd "$(dirname "$PROGRAM")" && pwd)"; do
      case $line in
        "$from"/*)
          moved=$DATA/${line#"$from"/}
          if [ -f "$moved" ] && tmp=$(mktemp "$DATA/rom.cfg.XXXXXX"); then
            if printf '%s\n' "$moved" > "$tmp" && mv -fT "$tmp" "$DATA/rom.cfg"; then :; else rm -f "$tmp"; fi
          fi
          break ;;
      esac
    done
  fi
  touch "$MARK" 2>/dev/null || say "could not mark $OLD as carried over; its files are looked at again next time"
fi

if [ -n "$NOTICE" ]; then
  QUILLMOOR_START_NOTICE=$NOTICE
  export QUILLMOOR_START_NOTICE
fi
exec "$TARGET" "$@"
