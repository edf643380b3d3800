#!/usr/bin/env bash
# bench/first_result.sh [ROUNDS] [OLD_OSFILE] - time to the first result and
# to the end of `osfile search` (this tree's, streaming) against find, and
# against OLD_OSFILE (an osfile command that searches everything first,
# such as 1.1.0's) when given, on 8 directories of 200,000 entries and 64
# of 10,000, each run in turn, ROUNDS times (default 5); prints medians in
# milliseconds. Needs the bench preset built (build/bench). Trees go to
# $OSFILE_BENCH_DIR or /tmp/osfile-bench-fixtures.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
old=${2:-}
base=${OSFILE_BENCH_DIR:-/tmp/osfile-bench-fixtures}/first
osfile=build/bench/bin/osfile
mkdir -p "$base"
g++ -O2 -std=c++17 bench/first_byte.cpp -o "$base/first_byte"

tree() {  # tree DIRS ENTRIES: prints the root, made once; DIRS is 8 or 64,
  # the 64 as 8 x 8 so that two nested logicals name them all
  local root="$base/t$1x$2"
  if [ ! -f "$root/done" ]; then
    rm -rf "$root"
    local d
    for d in $(dirs_of "$1"); do
      mkdir -p "$root/$d"
      (cd "$root/$d" && seq -f 'f%07g.dat' 0 $(($2 - 1)) | xargs touch)
    done
    touch "$root/done"
  fi
  echo "$root"
}

dirs_of() {
  if [ "$1" -eq 8 ]; then seq -f '%g' 0 7; else
    for i in 0 1 2 3 4 5 6 7; do for j in 0 1 2 3 4 5 6 7; do echo "$i/$j"; done; done
  fi
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for shape in "8 200000" "64 10000"; do
  read -r dirs entries <<<"$shape"
  root=$(tree "$dirs" "$entries")
  # S names every directory: R:0 ... R:7, or U:0 ... U:7 with U = R:0 ... R:7
  # (U:i gives R:i/, that is the directories R/j/i).
  eight="R:0 R:1 R:2 R:3 R:4 R:5 R:6 R:7"
  if [ "$dirs" -eq 8 ]; then value=$eight; else value="U:0 U:1 U:2 U:3 U:4 U:5 U:6 U:7"; fi
  results="$base/results"
  : >"$results"
  for ((r = 0; r < rounds; ++r)); do
    R=$root U=$eight S=$value "$base/first_byte" "$osfile" search 'S:*.dat' |
      sed 's/^/osfile /' >>"$results"
    "$base/first_byte" find "$root" -name '*.dat' | sed 's/^/find /' >>"$results"
    if [ -n "$old" ]; then
      R=$root U=$eight S=$value "$base/first_byte" "$old" search 'S:*.dat' |
        sed 's/^/old /' >>"$results"
    fi
  done
  echo "$dirs x $entries entries:"
  printf '| command | first result ms | all results ms |\n|---|---:|---:|\n'
  for who in osfile find old; do
    grep -q "^$who " "$results" || continue
    first=$(awk -v w="$who" '$1 == w {print $2}' "$results" | median)
    total=$(awk -v w="$who" '$1 == w {print $3}' "$results" | median)
    printf '| %s | %s | %s |\n' "$who" "$first" "$total"
  done
done
