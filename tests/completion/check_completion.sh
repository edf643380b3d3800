#!/usr/bin/env bash
# check_completion.sh SHELL BINDIR SCRIPTDIR - completes osfile command
# lines with the real shell and checks what lands: a command, an option, a
# logical's name, NAME:part across the two directories of a logical, and
# hostile names (each typed plain, escaped and in quotes), whose completed
# line must parse back to the name byte for byte, resolve to the file when
# run, and never run anything hidden in it. SHELL is bash (its completion
# function, as readline calls it), bash-tmux (interactive bash under tmux,
# Tab and Enter pressed), zsh (interactive, on a pseudo-terminal) or fish
# (complete -C). Exits 77 (skipped) when SHELL is not installed.
set -euo pipefail
shell=$1 bindir=$(cd "$2" && pwd) scripts=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c1" "$work/c2/beta" "$work/h"
touch "$work/c1/alpha.txt"
export DOCS="$work/c1 $work/c2" H="$work/h" MARK="$work/MARK"
export PATH="$bindir:$PATH"
failures=0

# Hostile names, each with the text typed before Tab (a prefix only it
# has): the shell must quote what it inserts, and expand nothing.
# shellcheck disable=SC2016
hostile=(
  'rep$(touch ${MARK}).txt' 'rep'
  'tick`touch ${MARK}`.txt' 'tic'
  'semi;colon.txt' 'sem'
  'with blank.txt' 'with b'
  "quo'te.txt" 'quo'
  'back\slash.txt' 'bac'
  '[ab]' '['
  'star*.txt' 'sta'
  $'new\nline.txt' 'new'
  '-lead.txt' '-'
  'dollar$HOME.txt' 'dol'
  'redir>out.txt' 'red'
  'amp&er&&.txt' 'amp'
  $'tab\tx.txt' 'tab'
  '~tilde.txt' '~'
)
for ((i = 0; i < ${#hostile[@]}; i += 2)); do
  touch "$work/h/${hostile[i]}"
done
# Beside '[ab]', a pattern expanded on the way would give 'a'.
touch "$work/h/a"

check() { # what got want
  if [ "$2" != "$3" ]; then
    echo "$shell: $1: got '$2', want '$3'" >&2
    failures=$((failures + 1))
  fi
}

# The lines typed for one hostile name: plain (what the shell gives a
# meaning escaped, as the user must type it), with its first letter
# escaped too, and in single and in double quotes.
typed_lines() { # prefix
  local p=$1 q
  printf -v q '%q' "$p"
  printf '%s\0' "osfile -0 file H:$q"
  [[ $p == [a-z]* ]] && printf '%s\0' "osfile -0 file H:\\$q"
  printf '%s\0' "osfile -0 file 'H:$p" "osfile -0 file \"H:$p"
}

# check_run LABEL LINE NAME: LINE, run by the shell under test, prints the
# path of NAME in H's directory, and nothing hidden in it ran.
check_run() {
  local got
  case $shell in
  zsh) got=$(cd "$work" && zsh -f -c "$2" | tr '\0' '/') || true ;;
  *) got=$(cd "$work" && bash -c "$2" | tr '\0' '/') || true ;;
  esac
  check "$1: running '$2'" "$got" "$(printf '%s/' "$work/h/$3")"
  if [ -e "$MARK" ]; then
    echo "$shell: $1: '$2' ran a command hidden in the name" >&2
    failures=$((failures + 1))
    rm -f "$MARK"
  fi
}

case $shell in
bash)
  [ -f /usr/share/bash-completion/bash_completion ] || exit 77
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
  # shellcheck disable=SC1091
  source "$scripts/osfile.bash"
  # Completes LINE as readline does with the function's one answer:
  # replaces the text after the open quote or else after the last blank or
  # ':' (the lines typed here hold no other break character), closes an
  # open quote, and adds a blank unless nospace was asked. Prints the line
  # as it then reads; several answers print none.
  complete_line() {
    local line=$1
    COMP_LINE=$line COMP_POINT=${#line} COMPREPLY=()
    COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
    # Words as bash makes them, for the function's own arguments.
    read -ra COMP_WORDS <<<"$line" || true
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    local nospace=0
    # shellcheck disable=SC2317
    compopt() { [[ $* == "-o nospace" ]] && nospace=1; }
    _osfile osfile "" ""
    unset -f compopt
    ((${#COMPREPLY[@]} == 1)) || return 0
    # (An escaped character is masked first, as it breaks nothing.)
    local masked=${line//\\?/__} before quote=""
    if [[ $line == *[\'\"]* ]]; then
      before=${line%[\'\"]*}
      quote=${line:${#before}:1}
    else
      before=${masked%[ :]*}
    fi
    line=${line:0:${#before}+1}${COMPREPLY[0]}$quote
    ((nospace)) || line+=" "
    printf '%s\n' "$line"
  }
  check command "$(complete_line 'osfile sea')" "osfile search "
  check option "$(complete_line 'osfile expand --ch')" "osfile expand --check "
  check logical "$(complete_line 'osfile file DO')" "osfile file DOCS:"
  check "first directory" "$(complete_line 'osfile file DOCS:a')" "osfile file DOCS:alpha.txt "
  check "second directory" "$(complete_line 'osfile file DOCS:b')" "osfile file DOCS:beta/"
  hostile_lines() {
    for ((i = 0; i < ${#hostile[@]}; i += 2)); do
      name=${hostile[i]}
      while IFS= read -r -d '' line; do
        done_line=$(complete_line "$line"; echo .)
        done_line=${done_line%$'\n.'}
        [ -n "$done_line" ] || { check "$line" "no completion" "one"; continue; }
        check_run "$1$name" "$done_line" "$name"
      done < <(typed_lines "${hostile[i + 1]}")
    done
  }
  hostile_lines ""
  # Again as a bash before 5.2 would run it, without patsub_replacement.
  # shellcheck disable=SC2317
  shopt() { [[ $* == *patsub_replacement* ]] && return 1; builtin shopt "$@"; }
  hostile_lines "(no patsub_replacement) "
  unset -f shopt
  ;;
bash-tmux)
  command -v tmux >/dev/null || exit 77
  [ -f /usr/share/bash-completion/bash_completion ] || exit 77
  # A private server; each name's line is typed, Tab completes it, and
  # Enter runs it with its results appended to out.
  sock="$work/tmux.sock" out="$work/out"
  : >"$out"
  cat >"$work/rc" <<EOF
source /usr/share/bash-completion/bash_completion
source '$scripts/osfile.bash'
PS1='$ '
cd '$work'
EOF
  tmux -S "$sock" -f /dev/null new-session -d -x 200 -y 50 \
    "env -u HISTFILE bash --noprofile --rcfile '$work/rc' -i"
  trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
  sleep 0.5
  want=""
  for ((i = 0; i < ${#hostile[@]}; i += 2)); do
    printf -v typed '%q' "${hostile[i + 1]}"
    tmux -S "$sock" send-keys -l "osfile -0 file H:$typed"
    tmux -S "$sock" send-keys Tab
    sleep 0.3
    tmux -S "$sock" send-keys -l ">>'$out'"
    tmux -S "$sock" send-keys Enter
    want+="$work/h/${hostile[i]}/"
  done
  for _ in $(seq 100); do
    [ "$(tr -cd '\0' <"$out" | wc -c)" -ge $((${#hostile[@]} / 2)) ] && break
    sleep 0.1
  done
  check "lines run after Tab" "$(tr '\0' '/' <"$out")" "$want"
  if [ -e "$MARK" ]; then
    echo "$shell: a completed line ran a command hidden in a name" >&2
    failures=$((failures + 1))
  fi
  ;;
zsh)
  command -v zsh >/dev/null || exit 77
  lines=("osfile sea" "osfile expand --ch" "osfile file DO" "osfile file DOCS:a" "osfile file DOCS:b")
  for ((i = 0; i < ${#hostile[@]}; i += 2)); do
    while IFS= read -r -d '' line; do lines+=("$line"); done < <(typed_lines "${hostile[i + 1]}")
  done
  zsh -f "$here/complete_zsh.zsh" "$scripts" "$work/buffer" "${lines[@]}" || exit 1
  buffers=()
  while IFS= read -r -d '' b; do buffers+=("$b"); done <"$work/buffer"
  check "lines completed" "${#buffers[@]}" "${#lines[@]}"
  check command "${buffers[0]-}" "osfile search "
  check option "${buffers[1]-}" "osfile expand --check "
  check logical "${buffers[2]-}" "osfile file DOCS:"
  check "first directory" "${buffers[3]-}" "osfile file DOCS:alpha.txt "
  check "second directory" "${buffers[4]-}" "osfile file DOCS:beta/"
  n=5
  for ((i = 0; i < ${#hostile[@]}; i += 2)); do
    while IFS= read -r -d '' line; do
      check_run "${hostile[i]}" "${buffers[n]-}" "${hostile[i]}"
      n=$((n + 1))
    done < <(typed_lines "${hostile[i + 1]}")
  done
  ;;
fish)
  command -v fish >/dev/null || exit 77
  # The answers fish would insert (it escapes them itself), NUL-ended.
  complete_fish() {
    fish --no-config -c "source '$scripts/osfile.fish'; complete -C \$argv[1]" "$1"
  }
  check command "$(complete_fish 'osfile sea')" "search"
  check option "$(complete_fish 'osfile expand --ch')" "--check"
  check logical "$(complete_fish 'osfile file DO')" "DOCS:"
  check "first directory" "$(complete_fish 'osfile file DOCS:a')" "DOCS:alpha.txt"
  check "second directory" "$(complete_fish 'osfile file DOCS:b')" "DOCS:beta/"
  for ((i = 0; i < ${#hostile[@]}; i += 2)); do
    name=${hostile[i]}
    printf -v typed '%q' "${hostile[i + 1]}"
    for line in "osfile file H:$typed" "osfile file 'H:${hostile[i + 1]}"; do
      check "$line" "$(complete_fish "$line")" "H:$name"
    done
  done
  [ ! -e "$MARK" ] || { echo "fish: a command hidden in a name ran" >&2; exit 1; }
  ;;
*)
  echo "unknown shell $shell" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ]
