#!/usr/bin/env bash
# check_includes.sh DIR... - fails when modules of the sources in DIR
# include each other in a circle. A module is a .h with its .cpp (one
# name); each #include "X.h" of a file whose X.h is in DIR too is an edge
# from the file's module to X's, and the edges are sorted topologically.
set -euo pipefail
export LC_ALL=C
(($# > 0)) || { echo "usage: $0 DIR..." >&2; exit 2; }

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

for dir in "$@"; do
  for f in "$dir"/*.h "$dir"/*.cpp; do
    [ -e "$f" ] || continue
    from=$(basename "$f"); from=${from%.*}
    echo "$from $from"
    sed -n 's/^#include "\([^"]*\)\.h".*/\1/p' "$f" | while read -r to; do
      if [ -e "$dir/$to.h" ] && [ "$to" != "$from" ]; then echo "$from $to"; fi
    done
  done
done | sort -u >"$edges"

[ -n "${OSFILE_LAYERS_SHOW:-}" ] && grep -v '^\(\S*\) \1$' "$edges"
if ! out=$(tsort "$edges" 2>&1 >/dev/null) || [ -n "$out" ]; then
  echo "modules that include each other in a circle:" >&2
  echo "$out" >&2
  exit 1
fi
echo "no circle among the modules of $*"
