#!/usr/bin/env bash
# bench/slow_dirs.sh [ROUNDS] [BUILD] - the streaming search over slow
# directories: the test file system (BUILD/tests/failing_fs, FUSE) serves
# /late-00 .. /late-63, 100 names each, whose every open and first batch of
# entries take 5 ms. Times `osfile search` of all 64 with read-ahead (the
# default) and with --no-read-ahead, against the same search of one such
# directory; and the first match of /many (200,000 names, read in batches)
# named 64 times, read ahead and not, each in turn, as `| head -1` sees it
# (bench/first_byte.cpp). ROUNDS times each (default 5), medians in
# milliseconds. BUILD
# defaults to build/dev. Then, when the bench preset is built, the same 64
# split across 1-8 threads of one process, a search each
# (build/bench/bench/thread_scaling --slow). Needs /dev/fuse.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
build=${2:-build/dev}
fs=$build/tests/failing_fs osfile=$build/bin/osfile
[ -x "$fs" ] || { echo "no $fs: build with libfuse3-dev" >&2; exit 1; }
mnt=$(mktemp -d)
# Up to 128 requests at once, as a network file system would serve them
# (libfuse's own default is 10, which would cap any reader's threads).
"$fs" -f -o max_threads=128 "$mnt" &
fs_pid=$!
trap 'kill "$fs_pid" 2>/dev/null; wait "$fs_pid" 2>/dev/null || true; rmdir "$mnt"; rm -f "$mnt.first_byte" "$mnt.first"' EXIT
for _ in $(seq 100); do [ -d "$mnt/ok" ] && break; sleep 0.05; done

# Eight logicals of eight directories each, and one that names them.
all=""
for g in 0 1 2 3 4 5 6 7; do
  value=""
  for d in 0 1 2 3 4 5 6 7; do value+="$mnt/late-$(printf '%02d' $((g * 8 + d))) "; done
  export "G$g=$value"
  all+="G$g: "
done
export ALL=$all ONE="$mnt/late-00"
many=""
for _ in 0 1 2 3 4 5 6 7; do many+="$mnt/many "; done
export MANY8=$many MANY="MANY8: MANY8: MANY8: MANY8: MANY8: MANY8: MANY8: MANY8:"
first_byte=$mnt.first_byte
g++ -O2 -std=c++17 bench/first_byte.cpp -o "$first_byte"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
time_ms() { # command...: its wall time
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
row() { # label spec [option]
  local t
  t=$(for _ in $(seq "$rounds"); do time_ms "$osfile" search ${3:+"$3"} "$2"; done | median)
  printf '| %s | %s |\n' "$1" "$t"
}
printf '| search | ms |\n|---|---:|\n'
row "one directory" 'ONE:*.dat'
row "64 directories, read ahead" 'ALL:*.dat'
row "64 directories, --no-read-ahead" 'ALL:*.dat' --no-read-ahead
for _ in $(seq "$rounds"); do
  echo "ahead $("$first_byte" "$osfile" search 'MANY:*.dat')"
  echo "not $("$first_byte" "$osfile" search --no-read-ahead 'MANY:*.dat')"
done >"$mnt.first"
for who in ahead not; do
  label="first match of /many x 64, read ahead"
  [ "$who" = ahead ] || label="first match of /many x 64, --no-read-ahead"
  printf '| %s | %s |\n' "$label" "$(awk -v w="$who" '$1 == w {print $2}' "$mnt.first" | median)"
done
rm -f "$mnt.first"
scaling=build/bench/bench/thread_scaling
if [ -x "$scaling" ]; then
  echo
  "$scaling" --slow "$mnt" "$rounds"
fi
