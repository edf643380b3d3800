#!/bin/sh
# check_subproject.sh VIA SOURCE PARENT WORK CMAKE CXX - configures, builds
# and runs PARENT, which takes osfile's SOURCE in through VIA
# (add_subdirectory or fetchcontent), in WORK.
set -eu
via=$1 source=$2 parent=$3 work=$4 cmake=$5 cxx=$6
rm -rf "$work"
case $via in
add_subdirectory)
  "$cmake" -S "$parent" -B "$work" -DOSFILE_VIA=add_subdirectory -DOSFILE_SOURCE="$source" \
    -DCMAKE_CXX_COMPILER="$cxx" -DWANT_BUILD_TYPE= -DWANT_TOOLS=OFF
  ;;
fetchcontent)
  "$cmake" -S "$parent" -B "$work" -DOSFILE_VIA=fetchcontent -DOSFILE_SOURCE="$source" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug -DWANT_BUILD_TYPE=Debug \
    -DOSFILE_BUILD_TOOLS=ON -DWANT_TOOLS=ON
  ;;
*)
  echo "check_subproject: unknown way $via" >&2
  exit 2
  ;;
esac
"$cmake" --build "$work" -j 4
"$work/parent_app"
if [ "$via" = fetchcontent ]; then
  CONSUMER_DIR=/x "$work/_deps/osfile-build/bin/osfile" name CONSUMER_DIR:f | grep -qx /x/f
fi
