#!/usr/bin/env bash
# bench/instructions_per_call.sh [REV] - instructions a call under callgrind,
# this tree against REV (default 5ccf9e9, 1.2.0): builds REV's library from
# git beside this tree's (Release), links bench_calls.cpp against each and
# counts the instructions inside its run_calls for each kind of call: the
# stretch functions, an expansion, and a search of 8 x 10,000 names through
# the iterator, the streaming search and the C search, and the same search
# by raw glob and by the floor (getdents64 and fnmatch into an arena, no
# library). Prints a table of both counts a call and their ratio, and the
# tree's searches against the floor a match. Work files go to $OSFILE_BENCH_DIR or
# /tmp/osfile-bench-fixtures.
set -euo pipefail
cd "$(dirname "$0")/.."
rev=${1:-5ccf9e9}
work=${OSFILE_BENCH_DIR:-/tmp/osfile-bench-fixtures}/calls
mkdir -p "$work"

# shellcheck source=bench/versions.sh
. bench/versions.sh

rm -rf "${work:?}/${rev:?}"
git archive "$rev" | (mkdir -p "$work/$rev" && tar -x -C "$work/$rev")
build "$work/$rev" "$work/build-$rev"
build . "$work/build-tree"
# A release without the streaming search or the C interface leaves those
# kinds out.
flags=()
grep -q OSFILE_stream_init "$work/$rev/inc/osfile_public.h" || flags+=(-DOSFILE_BENCH_NO_STREAM)
[ -f "$work/$rev/inc/osfile.h" ] || flags+=(-DOSFILE_BENCH_NO_C)
link "$work/$rev" "$work/build-$rev" bench/bench_calls.cpp "$work/calls-$rev" "${flags[@]}"
link . "$work/build-tree" bench/bench_calls.cpp "$work/calls-tree"

root="$work/tree"
make_tree "$root"

count() {  # count BINARY KIND N: instructions inside run_calls
  local out="$work/callgrind.out"
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*run_calls*' \
    "$1" "$root" "$2" "$3" >/dev/null 2>&1
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}'
}

declare -A tree
printf '| call | %s | this tree | ratio |\n|---|---:|---:|---:|\n' "$rev"
for spec in stretch_name:2000 stretch_file:2000 expand:2000 expand_one:2000 find:2 stream:2 \
  c_search:2 glob:2 floor:2; do
  kind=${spec%%:*}
  n=${spec##*:}
  # A kind the release does not have does nothing, and says so.
  if ! "$work/calls-$rev" "$root" "$kind" 1 >/dev/null; then
    echo "| $kind | - | - | - |"
    continue
  fi
  old=$(count "$work/calls-$rev" "$kind" "$n")
  new=$(count "$work/calls-tree" "$kind" "$n")
  tree[$kind]=$((new / n))
  awk -v k="$kind" -v n="$n" -v o="$old" -v t="$new" \
    'BEGIN {printf "| %s | %.0f | %.0f | %.4f |\n", k, o / n, t / n, t / o}'
done

# A search hands out 80,000 matches.
printf '\n| this tree, a match | instructions | against the floor |\n|---|---:|---:|\n'
for kind in find stream c_search glob floor; do
  [ -n "${tree[$kind]-}" ] || continue
  awk -v k="$kind" -v t="${tree[$kind]}" -v f="${tree[floor]}" \
    'BEGIN {printf "| %s | %.0f | %.2f |\n", k, t / 80000, t / f}'
done
