#!/usr/bin/env bash
# bench/compare_versions.sh [ROUNDS] - the untraced cost of this tree
# against 1.0.0 (dc76729), side by side in one run: builds 1.0.0's library
# from git beside this tree's (Release, no tests), links bench_versions.cpp
# against each, and runs the two in turn, order rotating, ROUNDS times
# (default 9). Prints each call's median over the rounds for both and the
# ratio, this tree over 1.0.0. Work files go to $OSFILE_BENCH_DIR or
# /tmp/osfile-bench-fixtures.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-9}
work=${OSFILE_BENCH_DIR:-/tmp/osfile-bench-fixtures}/versions
mkdir -p "$work"

# shellcheck source=bench/versions.sh
. bench/versions.sh

if [ ! -d "$work/1.0.0" ]; then
  git archive dc76729 | (mkdir -p "$work/1.0.0" && tar -x -C "$work/1.0.0")
fi
build "$work/1.0.0" "$work/build-1.0.0"
build . "$work/build-tree"
link "$work/1.0.0" "$work/build-1.0.0" bench/bench_versions.cpp "$work/bench-1.0.0"
link . "$work/build-tree" bench/bench_versions.cpp "$work/bench-tree"

root="$work/tree"
make_tree "$root"

out="$work/results"
: >"$out"
for ((r = 0; r < rounds; ++r)); do
  if ((r % 2 == 0)); then order=(1.0.0 tree); else order=(tree 1.0.0); fi
  for v in "${order[@]}"; do
    "$work/bench-$v" "$root" | sed "s/^/$v /" >>"$out"
  done
done

printf '| call | 1.0.0 ns | this tree ns | ratio |\n|---|---:|---:|---:|\n'
for call in stretch_file expand search; do
  old=$(awk -v c="$call" '$1 == "1.0.0" && $2 == c {print $3}' "$out" | sort -n |
    awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  new=$(awk -v c="$call" '$1 == "tree" && $2 == c {print $3}' "$out" | sort -n |
    awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  awk -v c="$call" -v o="$old" -v n="$new" 'BEGIN {printf "| %s | %.1f | %.1f | %.3f |\n", c, o, n, n / o}'
done
