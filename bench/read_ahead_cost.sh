#!/usr/bin/env bash
# bench/read_ahead_cost.sh [ROUNDS] [BUILD] - what read-ahead costs where it
# cannot help: `osfile search` over 4, 16, 64 and 256 directories of 10
# names each (in a temporary directory, tmpfs or the disk's cache), read
# ahead (the default) and with --no-read-ahead, run in turn ROUNDS times
# each (default 200); the wall time and the CPU time (user and system) of
# all the runs of each, in milliseconds, and their ratios. Then a program's
# repeated searches of 16 of them (bench/repeated_searches.cpp, built here
# against BUILD's library).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-200}
build=${2:-build/dev}
osfile=$build/bin/osfile
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
export HOME=$top
TIMEFORMAT='%R %U %S'
top_value=""
printf '| directories | wall, ahead / not (ms) | ratio | CPU, ahead / not (ms) | ratio |\n'
printf '|---:|---:|---:|---:|---:|\n'
for n in 4 16 64 256; do
  groups=""
  for ((g = 0; g * 8 < n; ++g)); do
    value=""
    for ((d = g * 8; d < n && d < g * 8 + 8; ++d)); do
      mkdir -p "$top/$n/d$d"
      for i in 0 1 2 3 4 5 6 7 8 9; do : >"$top/$n/d$d/f$i.dat"; done
      value+="$top/$n/d$d "
    done
    export "G${n}_$g=$value"
    groups+="G${n}_$g: "
    # (A value holds at most 255 characters: eight groups a logical.)
    if (((g + 1) % 8 == 0)) || (((g + 1) * 8 >= n)); then
      export "H${n}_$((g / 8))=$groups"
      top_value+="H${n}_$((g / 8)): "
      groups=""
    fi
  done
  export "ALL$n=$top_value"
  top_value=""
  # One run of each in turn, ROUNDS times; each variant's times summed.
  declare -A wall=([ahead]=0 [not]=0) cpu=([ahead]=0 [not]=0)
  for _ in $(seq "$rounds"); do
    for v in ahead not; do
      opt=()
      [ "$v" = not ] && opt=(--no-read-ahead)
      t=$({ time "$osfile" search "${opt[@]}" "ALL$n:*.dat" >/dev/null; } 2>&1)
      read -r r u s <<<"$t"
      wall[$v]=$(echo "${wall[$v]} + $r" | bc)
      cpu[$v]=$(echo "${cpu[$v]} + $u + $s" | bc)
    done
  done
  printf '| %d | %.0f / %.0f | %.3f | %.0f / %.0f | %.3f |\n' "$n" \
    "$(echo "${wall[ahead]} * 1000" | bc)" "$(echo "${wall[not]} * 1000" | bc)" \
    "$(echo "${wall[ahead]} / ${wall[not]}" | bc -l)" \
    "$(echo "${cpu[ahead]} * 1000" | bc)" "$(echo "${cpu[not]} * 1000" | bc)" \
    "$(echo "${cpu[ahead]} / ${cpu[not]}" | bc -l)"
done

lib=$(dirname "$(find "$build" -name 'libosfile.so.1' -print -quit)")
suite=$(dirname "$(find "$build" -name 'libtarq_suite.so.1' -print -quit)")
g++ -O2 -std=c++17 -Iinc bench/repeated_searches.cpp -L"$lib" -L"$suite" -losfile -ltarq_suite \
  -o "$top/repeated_searches"
echo
printf '| directories | 10,000 searches, ahead / not (ms) | ratio |\n|---:|---:|---:|\n'
LD_LIBRARY_PATH=$lib:$suite "$top/repeated_searches" "$top/16"
