#!/usr/bin/env bash
# check_completion.sh SHELL BINDIR SCRIPTDIR - completes osfile command
# lines with the real shell, non-interactively, and checks what lands: a
# command, an option, a logical's name, and NAME:part across the two
# directories of a logical. Exits 77 (skipped) when SHELL is not installed.
set -euo pipefail
shell=$1 bindir=$2 scripts=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c1" "$work/c2/beta"
touch "$work/c1/alpha.txt"
export DOCS="$work/c1 $work/c2"
export PATH="$bindir:$PATH"
failures=0

check() { # what got want
  if [ "$2" != "$3" ]; then
    echo "$shell: $1: got '$2', want '$3'" >&2
    failures=$((failures + 1))
  fi
}

case $shell in
bash)
  [ -f /usr/share/bash-completion/bash_completion ] || exit 77
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
  # shellcheck disable=SC1091
  source "$scripts/osfile.bash"
  # Completes the line whose words bash made of it, as bash calls the
  # function, and prints the line as it then reads.
  complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$(printf '%s' "$@")
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _osfile osfile "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local words=("${COMP_WORDS[@]}")
    if ((${#COMPREPLY[@]} == 1)); then words[COMP_CWORD]=${COMPREPLY[0]}; fi
    # The line: words joined as they stood, ':' words without blanks.
    local line="" w prev=""
    for w in "${words[@]}"; do
      if [[ -z $line ]]; then
        line=$w
      elif [[ $w == : || $prev == : ]]; then
        line+=$w
      else
        line+=" $w"
      fi
      prev=$w
    done
    printf '%s\n' "$line"
  }
  check command "$(complete_words osfile sea)" "osfile search"
  check option "$(complete_words osfile expand --ch)" "osfile expand --check"
  check logical "$(complete_words osfile file DO)" "osfile file DOCS:"
  check "first directory" "$(complete_words osfile file DOCS : a)" "osfile file DOCS:alpha.txt"
  check "second directory" "$(complete_words osfile file DOCS : b)" "osfile file DOCS:beta/"
  ;;
zsh)
  command -v zsh >/dev/null || exit 77
  zsh -f "$(dirname "$0")/complete_zsh.zsh" "$scripts" "$work/buffer" || exit 1
  check command "$(sed -n 1p "$work/buffer")" "osfile search "
  check option "$(sed -n 2p "$work/buffer")" "osfile expand --check "
  check logical "$(sed -n 3p "$work/buffer")" "osfile file DOCS:"
  check "first directory" "$(sed -n 4p "$work/buffer")" "osfile file DOCS:alpha.txt "
  check "second directory" "$(sed -n 5p "$work/buffer")" "osfile file DOCS:beta/"
  ;;
fish)
  command -v fish >/dev/null || exit 77
  complete_fish() {
    fish --no-config -c "source '$scripts/osfile.fish'; complete -C '$1'" | cut -f1
  }
  check command "$(complete_fish 'osfile sea')" "search"
  check option "$(complete_fish 'osfile expand --ch')" "--check"
  check logical "$(complete_fish 'osfile file DO')" "DOCS:"
  check "first directory" "$(complete_fish 'osfile file DOCS:a')" "DOCS:alpha.txt"
  check "second directory" "$(complete_fish 'osfile file DOCS:b')" "DOCS:beta/"
  ;;
*)
  echo "unknown shell $shell" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ]
