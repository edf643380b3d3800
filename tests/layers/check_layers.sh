#!/usr/bin/env bash
# check_layers.sh OBJECT... - fails when two of the library's objects call
# each other in a circle: each object's undefined symbols are matched to
# the object that defines them, and the pairs are sorted topologically.
set -euo pipefail
export LC_ALL=C
(($# > 0)) || { echo "usage: $0 OBJECT..." >&2; exit 2; }

defs=$(mktemp)
edges=$(mktemp)
trap 'rm -f "$defs" "$edges"' EXIT

for o in "$@"; do
  nm --defined-only -g "$o" | awk -v o="$(basename "$o" .o)" 'NF >= 3 { print $3, o }'
done | sort -u >"$defs"

for o in "$@"; do
  user=$(basename "$o" .o)
  nm --undefined-only -g "$o" | awk '{ print $NF }' | sort -u |
    join - "$defs" | awk -v u="$user" '$2 != u { print u, $2 }'
done | sort -u >"$edges"

[ -n "${OSFILE_LAYERS_SHOW:-}" ] && cat "$edges"
# Every object stands for itself too, so that one with no edge is listed.
for o in "$@"; do b=$(basename "$o" .o); echo "$b $b"; done >>"$edges"
if ! out=$(tsort "$edges" 2>&1 >/dev/null) || [ -n "$out" ]; then
  echo "objects that call each other in a circle:" >&2
  echo "$out" >&2
  exit 1
fi
echo "no circle among $# objects"
