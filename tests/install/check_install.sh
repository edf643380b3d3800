#!/bin/sh
# check_install.sh MODE BUILD PREFIX CONSUMER WORK CMAKE CXX VERSION
#   install       install BUILD into a fresh PREFIX
#   find_package  build and run the consumer with find_package(osfile)
#   pkg_config    build and run the consumer with pkg-config's flags
#   c99           build and run the C consumer (both ways) against osfile.h
#   python        import the installed Python package and resolve a name
#   elf           check SONAMEs, needed libraries and exported symbols
#   tool          run the installed command, which finds its libraries itself
set -eu
mode=$1 build=$2 prefix=$3 consumer=$4 work=$5 cmake=$6 cxx=$7 version=$8
# The flags the tree was built with, for the consumers (a sanitizer, say).
cxxflags=${OSFILE_CONSUMER_CXXFLAGS:-} ldflags=${OSFILE_CONSUMER_LDFLAGS:-}
libdir=""
for d in "$prefix"/lib*; do
  [ -d "$d" ] && libdir=$d && break
done

fail() { echo "check_install: $*" >&2; exit 1; }

# The shells and tools run here keep what they write below a HOME and XDG
# directories of this test's own.
mkdir -p "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_CACHE_HOME="$work/home/.cache"

case $mode in
install)
  rm -rf "$prefix"
  mkdir -p "$work"
  "$cmake" --install "$build" --prefix "$prefix" >"$work/install-output"
  cat "$work/install-output"
  for f in include/osfile/osfile_public.h include/osfile/osfile_version.h include/osfile/osfile.h \
    include/osfile/osfile.hpp include/osfile/osfile_status.h; do
    [ -f "$prefix/$f" ] || fail "missing $f"
  done
  ;;
find_package)
  rm -rf "$work/fp"
  "$cmake" -S "$consumer" -B "$work/fp" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  "$cmake" --build "$work/fp"
  "$work/fp/consumer"
  ;;
pkg_config)
  rm -rf "$work/pc" && mkdir -p "$work/pc"
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs osfile)
  # shellcheck disable=SC2086
  "$cxx" $cxxflags -std=c++17 -o "$work/pc/consumer" "$consumer/main.cpp" $flags $ldflags
  LD_LIBRARY_PATH="$libdir" "$work/pc/consumer"
  ;;
c99)
  # The C interface from a C99 program, through pkg-config and through the
  # CMake package, with the tree's flags (a sanitizer needs them).
  rm -rf "$work/c99" && mkdir -p "$work/c99"
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs osfile)
  # shellcheck disable=SC2086
  cc $cxxflags -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/c99/consumer_c" \
    "$consumer/../consumer_c/main.c" $flags $ldflags
  LD_LIBRARY_PATH="$libdir" "$work/c99/consumer_c" >/dev/null
  "$cmake" -S "$consumer/../consumer_c" -B "$work/c99/fp" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
  "$cmake" --build "$work/c99/fp"
  "$work/c99/fp/consumer_c" >/dev/null
  ;;
python)
  # The installed package, found in the prefix's site-packages, loading
  # the library installed beside it by itself (no OSFILE_LIBDIR); and with
  # no library to be found, an error that says where it looked.
  site=$(find "$prefix/lib" -path '*-packages/osfile/__init__.py' | head -n 1)
  [ -n "$site" ] || fail "the Python package is not installed"
  [ -f "$(dirname "$site")/py.typed" ] || fail "the Python package has no py.typed"
  # Where the install said it went, and where docs/python.md says it goes.
  said=$(sed -n 's/^-- osfile: the Python package goes to //p' "$work/install-output")
  [ "$said/osfile/__init__.py" = "$site" ] || fail "the install said '$said'; it went to '$site'"
  if [ -x /usr/bin/python3 ]; then
    x=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    [ "$said" = "$prefix/lib/python$x/site-packages" ] || fail "not the documented place: '$said'"
  fi
  # A sanitized library cannot be loaded into an interpreter built without.
  case "$cxxflags" in *-fsanitize*) exit 77 ;; esac
  if [ -x /usr/bin/python3 ]; then
    pythonpath=$(dirname "$(dirname "$site")")
    got=$(env -u OSFILE_LIBDIR PYTHONPATH="$pythonpath" INST="/x $prefix/bin" \
      /usr/bin/python3 -c 'import osfile; print(osfile.file("INST:osfile"), osfile.version())')
    [ "$got" = "$prefix/bin/osfile $version" ] || fail "installed Python package gave '$got'"
    moved="$work/moved-package"
    rm -rf "$moved" && mkdir -p "$moved" && cp -r "$(dirname "$site")" "$moved/"
    rm -f "$moved/osfile/_libdir"
    err=$(env -u OSFILE_LIBDIR PYTHONPATH="$moved" LD_LIBRARY_PATH=/nonexistent \
      /usr/bin/python3 -c 'import osfile' 2>&1 || true)
    case "$err" in
      *"ImportError: osfile: cannot load libosfile.so.1"*"set OSFILE_LIBDIR"*) ;;
      *"ImportError"*) fail "the import error does not say where it looked: $err" ;;
      *) [ -e /usr/lib/x86_64-linux-gnu/libosfile.so.1 ] || fail "imported without a library" ;;
    esac
  fi
  ;;
elf)
  lib="$libdir/libosfile.so.1"
  [ -f "$libdir/libtarq_suite.so.1" ] || fail "libtarq_suite.so.1 not installed"
  readelf -d "$lib" | grep -q 'SONAME.*\[libosfile\.so\.1\]' || fail "SONAME is not libosfile.so.1"
  if readelf -d "$lib" | grep NEEDED | grep -q tarq_suite; then
    fail "libosfile names the suite stand-in as needed"
  fi
  readelf -d "$libdir/libtarq_suite.so.1" | grep -q 'SONAME.*\[libtarq_suite\.so\.1\]' ||
    fail "SONAME is not libtarq_suite.so.1"
  # Only the public interface is exported; weak symbols are the standard
  # library's template instances, which every user of them shares, and
  # __odr_asan.* are AddressSanitizer's marks on exported variables.
  extra=$(nm -D --defined-only -C "$lib" | awk '$2 !~ /^[WVu]$/' | cut -d' ' -f3- |
    grep -Ev '^(OSFILE_|OSFILEC_|osfile::|glob_lock$|globLock$|Ofile::|Bad_val<|TARQ_STR::|(typeinfo|typeinfo name|vtable) for (Ofile|Bad_val<|osfile::)|(TLS init|TLS wrapper) function for OSFILE_errno|__odr_asan\.)' || true)
  [ -z "$extra" ] || fail "exports beyond the interface: $extra"
  ;;
tool)
  [ -f "$prefix/share/man/man1/osfile.1" ] || fail "man page not installed"
  grep -q "\"osfile $version\"" "$prefix/share/man/man1/osfile.1" ||
    fail "man page does not carry version $version"
  for f in share/bash-completion/completions/osfile share/zsh/site-functions/_osfile \
    share/fish/vendor_completions.d/osfile.fish; do
    [ -f "$prefix/$f" ] || fail "missing $f"
  done
  # shellcheck disable=SC2016 # a literal $ORIGIN
  readelf -d "$prefix/bin/osfile" | grep -q 'RUNPATH.*\$ORIGIN/\.\./lib' ||
    fail "osfile has no RUNPATH \$ORIGIN/../lib"
  got=$(env -u LD_LIBRARY_PATH "$prefix/bin/osfile" --version)
  [ "$got" = "osfile $version" ] || fail "installed osfile --version printed '$got'"
  got=$(env -u LD_LIBRARY_PATH INST="$prefix/bin /x" "$prefix/bin/osfile" file INST:osfile)
  [ "$got" = "$prefix/bin/osfile" ] || fail "installed osfile file printed '$got'"
  # Completion from the private prefix, turned on as README says.
  if [ -f /usr/share/bash-completion/bash_completion ]; then
    got=$(XDG_DATA_DIRS="$prefix/share:/usr/share" bash -c '
      source /usr/share/bash-completion/bash_completion
      _completion_loader osfile; complete -p osfile')
    [ "$got" = "complete -F _osfile osfile" ] || fail "bash completion from the prefix: '$got'"
  fi
  if command -v zsh >/dev/null; then
    got=$(zsh -f -c 'fpath=("$1/share/zsh/site-functions" $fpath); autoload -Uz _osfile
      whence -w _osfile' _ "$prefix")
    [ "$got" = "_osfile: function" ] || fail "zsh completion from the prefix: '$got'"
  fi
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
