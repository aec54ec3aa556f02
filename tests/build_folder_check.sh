#!/bin/sh
# build_folder_check.sh BUILD stamp|check: the build folder's guard around a
# test run. "stamp" marks the start; "check" lists every file made or changed
# in BUILD since, apart from CTest's own (Testing/, and the case lists that
# test discovery writes as the run starts) and the fuzz case's fuzz-work/,
# and fails when there is one.
B=$1
case $2 in
  stamp)
    mkdir -p "$B/Testing" && touch "$B/Testing/build-folder.stamp" ;;
  check)
    [ -f "$B/Testing/build-folder.stamp" ] || { echo "no stamp in $B/Testing: nothing to compare with"; exit 1; }
    found=$(find "$B" \( -path "$B/Testing" -o -path "$B/fuzz-work" \) -prune -o \
      ! -type d ! -name '*_tests.cmake' -newer "$B/Testing/build-folder.stamp" -print)
    if [ -n "$found" ]; then
      echo "files the tests wrote into the build folder (each test works in a folder of its own):"
      echo "$found"
      exit 1
    fi
    echo "the build folder is as the build left it" ;;
  *)
    echo "usage: build_folder_check.sh BUILD stamp|check" >&2
    exit 2 ;;
esac
