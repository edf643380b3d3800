# shellcheck shell=bash
# bench/versions.sh - sourced by the scripts that run this tree beside a
# release from git: build a tree's libraries, link a benchmark against
# them, and the 8 x 10,000-entry fixture under $root.

# build SOURCE_DIR BUILD_DIR: the libraries alone, Release.
build() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSFILE_BUILD_TESTS=OFF \
    -DOSFILE_INSTALL=OFF >/dev/null
  cmake --build "$2" --target osfile tarq_suite >/dev/null
}

# link SOURCE_DIR BUILD_DIR PROGRAM OUTPUT [FLAG...]: PROGRAM against that
# build's libraries, with SOURCE_DIR's headers.
link() {
  local src=$1 dir=$2 program=$3 output=$4 libs suite
  shift 4
  libs=$(dirname "$(find "$dir" -name 'libosfile.so' | head -1)")
  suite=$(dirname "$(find "$dir" -name 'libtarq_suite.so' | head -1)")
  g++ -O2 -std=c++17 "$@" -I"$src/inc" "$program" -o "$output" -L"$libs" -L"$suite" \
    -losfile -ltarq_suite -Wl,-rpath,"$libs:$suite"
}

# make_tree ROOT: 8 directories of 10,000 names each, made once.
make_tree() {
  [ -d "$1/d7" ] && return
  for d in 0 1 2 3 4 5 6 7; do
    mkdir -p "$1/d$d"
    (cd "$1/d$d" && seq -f 'f%05g.dat' 0 9999 | xargs touch)
  done
}
