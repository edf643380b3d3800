#!/usr/bin/env bash
# check_completion.sh SHELL BINDIR SCRIPTDIR - completes osfile command
# lines with the real shell and checks what lands: a command, an option, a
# logical's name, NAME:part across the two directories of a logical, and
# hostile names (each typed plain, escaped and in quotes), whose completed
# line must parse back to the name byte for byte, resolve to the file when
# run, and never run anything hidden in it. SHELL is bash (its completion
# function, as readline calls it), bash-tmux (interactive bash under tmux,
# Tab and Enter pressed), zsh (interactive, on a pseudo-terminal), fish
# (complete -C) or fish-tmux (interactive fish under tmux, as bash-tmux).
# Exits 77 (skipped) when SHELL is not installed.
set -euo pipefail
shell=$1 bindir=$(cd "$2" && pwd) scripts=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The shells run here keep history and state below HOME and the XDG
# directories: the test's own, never the user's (bash -i sets HISTFILE
# from HOME again, fish keeps its history below XDG_DATA_HOME).
mkdir -p "$work/home/.config" "$work/home/.local/share" "$work/home/.local/state" \
  "$work/home/.cache" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_DATA_HOME="$work/home/.local/share" XDG_STATE_HOME="$work/home/.local/state" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/run"
unset HISTFILE ZDOTDIR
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
# Names that end in the quote the user may have opened, for bash and fish
# (zsh's own file-name completion leaves such lines open too).
if [[ $shell != zsh ]]; then
  # shellcheck disable=SC2016
  hostile+=(
    "'\$(touch \${MARK})'" "'"
    "q''" "q'"
    "\$'\\x41'" '$'
    '"$(touch ${MARK})"' '"'
  )
fi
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

# The lines typed for one hostile name in SHELL's syntax: plain (what the
# shell gives a meaning escaped, as the user must type it), in bash and
# zsh with its first letter escaped too, and in single and in double
# quotes.
typed_lines() { # shell prefix
  local p=$2 q s d a
  printf -v q '%q' "$p"
  printf '%s\0' "osfile -0 file H:$q"
  if [[ $1 == fish* ]]; then
    s=${p//\\/\\\\} d=$s
    s=${s//\'/\\\'}
    d=${d//\$/\\\$} d=${d//\"/\\\"}
  else
    [[ $p == [a-z]* ]] && printf '%s\0' "osfile -0 file H:\\$q"
    s=${p//\'/\'\\\'\'}
    d=${p//\\/\\\\} d=${d//\$/\\\$} d=${d//\`/\\\`} d=${d//\"/\\\"}
  fi
  printf '%s\0' "osfile -0 file 'H:$s" "osfile -0 file \"H:$d"
  # And in bash, in $'...', with \\, \' and \n for what it escapes.
  if [[ $1 == bash ]]; then
    a=${p//\\/\\\\} a=${a//\'/\\\'} a=${a//$'\n'/\\n}
    printf '%s\0' "osfile -0 file \$'H:$a"
  fi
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
  # Where an answer globbed on the way ("H:[ab]") would become another.
  cd "$work"
  touch "$work/H:a"
  # shellcheck disable=SC1091
  source /usr/share/bash-completion/bash_completion
  # shellcheck disable=SC1091
  source "$scripts/osfile.bash"
  # Completes LINE as readline does with the function's one answer:
  # replaces the text after the open quote or else after the last blank or
  # ':' (the lines typed here hold no other break character), after the
  # open quote itself when the answer begins with it, closes an open quote
  # unless the line then ends in it, and adds a blank unless
  # nospace was asked. Prints the line as it then reads; several answers
  # print none.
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
    # The function leaves the shell's options as they were.
    local options
    options=$(builtin shopt -p patsub_replacement 2>/dev/null || true)
    _osfile osfile "" ""
    unset -f compopt
    if [[ $(builtin shopt -p patsub_replacement 2>/dev/null || true) != "$options" ]]; then
      printf '%s\n' "changed: $options"
      return 0
    fi
    ((${#COMPREPLY[@]} == 1)) || return 0
    # (An escaped character is masked first, as it breaks nothing.)
    local masked=${line//\\?/__} before quote=""
    # A word typed in single quotes reopens them after each quote it
    # holds; one in double quotes or in $'...' holds no other.
    if [[ $line == *" \$'"* ]]; then
      before=${line%%\$\'*}\$ quote="'"
    elif [[ $line == *" '"* ]]; then
      before=${line%\'*} quote="'"
    elif [[ $line == *' "'* ]]; then
      before=${line%%\"*} quote='"'
    else
      before=${masked%[ :]*}
    fi
    line=${line:0:${#before}+1}
    # (An answer that begins with the open quote brings its own.)
    [[ -n $quote && ${COMPREPLY[0]} == "$quote"* ]] && line=${line%?}
    line+=${COMPREPLY[0]}
    [[ -n $quote && $line != *"$quote" ]] && line+=$quote
    ((nospace)) || line+=" "
    printf '%s\n' "$line"
  }
  # The scan of a line, as bash will parse it: its words (joined by '|'
  # here), the quote left open, and where readline's text begins and how
  # much of the word comes before it.
  # shellcheck disable=SC2154 # (set by _osfile_scan)
  scan_is() { # line words quote region kept
    _osfile_scan "$1"
    local IFS='|'
    check "scan of $(printf %q "$1")" \
      "${_osfile_words[*]} q=$_osfile_quote at $_osfile_region,$_osfile_kept" "$2 q=$3 at $4,$5"
  }
  # (The lines are typed as they stand: nothing in them is expanded.)
  # shellcheck disable=SC1003,SC2016
  scan_cases() {
    scan_is 'osfile' 'osfile' '' 0 0
    scan_is "'osfile' x" 'osfile|x' '' 9 0
    scan_is 'osfile file DO' 'osfile|file|DO' '' 12 0
    scan_is ' osfile  file DO' 'osfile|file|DO' '' 14 0
    scan_is $'osfile\tfile\nDO' 'osfile|file|DO' '' 12 0
    scan_is 'osfile file DOCS:a' 'osfile|file|DOCS:a' '' 17 5
    scan_is 'osfile \a b' 'osfile|a|b' '' 10 0
    scan_is 'osfile file a\ b' 'osfile|file|a b' '' 12 0
    scan_is 'osfile file\' 'osfile|file' '' 7 0
    scan_is 'osfile a$b' 'osfile|a$b' '' 7 0
    scan_is "osfile '' x" 'osfile||x' '' 10 0
    scan_is "osfile \$'' x" 'osfile||x' '' 11 0
    scan_is "osfile file 'H:a b" 'osfile|file|H:a b' "'" 13 0
    scan_is "osfile file x'H:a" 'osfile|file|xH:a' "'" 14 1
    scan_is 'osfile file "H:\$x\\y' 'osfile|file|H:$x\y' '"' 13 0
    scan_is 'osfile file "a\b' 'osfile|file|a\b' '"' 13 0
    scan_is "osfile file \$'H:\\x41\\n\\'q" $'osfile|file|H:A\n\'q' "\$'" 14 0
    scan_is "osfile file \$'\\x30\\x09\\x4aBC" $'osfile|file|0\tJBC' "\$'" 14 0
    scan_is "osfile file \$'a\\tb\\\\c" $'osfile|file|a\tb\\c' "\$'" 14 0
    scan_is "osfile file \$'\\x4" 'osfile|file|\x4' "\$'" 14 0
    scan_is "osfile file \$'\\xzz" 'osfile|file|\xzz' "\$'" 14 0
  }
  scan_cases
  check "quoted command" "$(complete_line "'osfile' file DO")" "'osfile' file DOCS:"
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
      done < <(typed_lines "$shell" "${hostile[i + 1]}")
    done
  }
  hostile_lines ""
  if builtin shopt -q patsub_replacement 2>/dev/null; then
    # Again with patsub_replacement turned off by the user, as bash 5.2
    # allows; and as a bash before 5.2 would run it, which has no such
    # option: the replacement's '&' is a plain '&' there, and shopt refuses
    # the name.
    builtin shopt -u patsub_replacement
    hostile_lines "(patsub_replacement off) "
    # shellcheck disable=SC2317
    shopt() { [[ $* == *patsub_replacement* ]] && return 1; builtin shopt "$@"; }
    hostile_lines "(no patsub_replacement) "
    unset -f shopt
    builtin shopt -s patsub_replacement
  fi
  ;;
bash-tmux | fish-tmux)
  command -v tmux >/dev/null || exit 77
  sock="$work/tmux.sock"
  if [[ $shell == bash-tmux ]]; then
    [ -f /usr/share/bash-completion/bash_completion ] || exit 77
    cat >"$work/rc" <<EOF
source /usr/share/bash-completion/bash_completion
source '$scripts/osfile.bash'
PS1='$ '
cd '$work'
EOF
    start="env -u HISTFILE bash --noprofile --rcfile '$work/rc' -i"
  else
    command -v fish >/dev/null || exit 77
    start="fish --no-config -C \"source '$scripts/osfile.fish'; cd '$work'\""
  fi
  # A private server; each typed line is completed with Tab and run with
  # Enter, its output to a file of its own and then a mark that it ran.
  # A line left unusable (a quote still open) never marks, and is ended
  # with C-c.
  tmux -S "$sock" -f /dev/null new-session -d -x 250 -y 50 "$start"
  trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
  ran() { # file [tenths]: waits for it, up to 5 s or the tenths given
    local _
    for _ in $(seq $((${2:-50} * 2))); do
      [ -e "$1" ] && return 0
      sleep 0.05
    done
    return 1
  }
  # settle: ends the line with C-c, then runs a line of its own to see the
  # shell back at an empty prompt. A C-c that lands while the shell is still
  # busy with earlier keys (a slow Tab) can cost the keys after it, so the
  # pair is sent again until the mark appears.
  settle() {
    local k
    for k in 1 2 3 4 5; do
      tmux -S "$sock" send-keys C-c
      tmux -S "$sock" send-keys -l "touch '$work/s$n.$k'"
      tmux -S "$sock" send-keys Enter
      ran "$work/s$n.$k" && return 0
    done
    echo "$shell: the shell did not come back to its prompt" >&2
    exit 1
  }
  tmux -S "$sock" send-keys -l "touch '$work/ready'"
  tmux -S "$sock" send-keys Enter
  ran "$work/ready" || { echo "$shell: the shell did not start" >&2; exit 1; }
  n=0
  for ((i = 0; i < ${#hostile[@]}; i += 2)); do
    name=${hostile[i]}
    while IFS= read -r -d '' line; do
      n=$((n + 1)) want=$(printf '%s/' "$work/h/$name")
      # fish offers no name that holds a TAB: the line stays as typed,
      # and a quote typed stays open.
      if [[ $shell == fish-tmux && $name == *$'\t'* ]]; then
        want="" && [[ $line == *file\ [\'\"]* ]] && want="(left open)"
      fi
      tmux -S "$sock" send-keys -l "$line"
      tmux -S "$sock" send-keys Tab
      tmux -S "$sock" send-keys -l ">'$work/o$n'; touch '$work/d$n'"
      tmux -S "$sock" send-keys Enter
      got="(left open)"
      # (A line meant to stay open is given two seconds, any other twenty.)
      if ! ran "$work/d$n" "$([ "$want" = "(left open)" ] && echo 20 || echo 200)"; then
        settle
      fi
      # After settle the shell has read every key sent before: a line that
      # ran late has marked by now.
      [ -e "$work/d$n" ] && got=$(tr '\0' '/' <"$work/o$n")
      check "$name: '$line' and Tab, run" "$got" "$want"
    done < <(typed_lines "$shell" "${hostile[i + 1]}")
  done
  if [ -e "$MARK" ]; then
    echo "$shell: a completed line ran a command hidden in a name" >&2
    failures=$((failures + 1))
  fi
  ;;
zsh-tmux)
  # zsh's listing of an ambiguous word, as a user sees it in the terminal:
  # each command and option beside its description.
  command -v tmux >/dev/null || exit 77
  command -v zsh >/dev/null || exit 77
  sock="$work/tmux.sock"
  tmux -S "$sock" -f /dev/null new-session -d -x 200 -y 50 "zsh -f -i"
  trap 'tmux -S "$sock" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
  tmux -S "$sock" send-keys -l "PS1='> '; fpath=('$scripts' \$fpath); autoload -Uz compinit; \
compinit -u -D; cd '$work'; touch '$work/ready'"
  tmux -S "$sock" send-keys Enter
  for _ in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.05; done
  # shown LINE LISTED: with LINE typed and Tab pressed, the screen's lines
  # below the prompt once they hold LISTED's last line (or after 5 s); the
  # line is then cleared.
  shown() {
    local _ screen=""
    tmux -S "$sock" send-keys -l "$1"
    tmux -S "$sock" send-keys Tab
    for _ in $(seq 100); do
      screen=$(tmux -S "$sock" capture-pane -p | sed -n '/^> osfile/,$p' | sed '1d;/^$/d')
      [[ $screen == *"${2##*$'\n'}"* ]] && break
      sleep 0.05
    done
    tmux -S "$sock" send-keys C-u
    tmux -S "$sock" send-keys -l "clear"
    tmux -S "$sock" send-keys Enter
    sleep 0.2
    printf '%s' "$screen"
  }
  want="expand   -- every candidate of each SPEC, with --check its state
explain  -- how each SPEC resolves, and why
file     -- the first candidate that exists
glob     -- plain pattern match, no logicals
help     -- help on one command, or on every one
logicals -- the logicals that work here
name     -- the first candidate of each SPEC
search   -- every match across the logical's directories"
  check "commands described" "$(shown "osfile " "$want")" "$want"
  got=$(shown "osfile search --" "--version       -- the version, and the library's where it differs")
  check "an option described" "$(grep -F -- '--sort ' <<<"$got")" \
    "--sort          -- sort the matches of each candidate"
  ;;
zsh)
  command -v zsh >/dev/null || exit 77
  lines=("osfile sea" "osfile expand --ch" "osfile file DO" "osfile file DOCS:a" "osfile file DOCS:b")
  for ((i = 0; i < ${#hostile[@]}; i += 2)); do
    while IFS= read -r -d '' line; do lines+=("$line"); done < <(typed_lines "$shell" "${hostile[i + 1]}")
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
    done < <(typed_lines "$shell" "${hostile[i + 1]}")
  done
  ;;
fish)
  command -v fish >/dev/null || exit 77
  # The answers fish would insert (it escapes them itself), NUL-ended.
  complete_fish() {
    fish --no-config -c "source '$scripts/osfile.fish'; complete -C \$argv[1]" "$1"
  }
  # A command and an option come with their descriptions (after a TAB), as
  # the command's table gives them.
  check command "$(complete_fish 'osfile sea')" \
    "search"$'\t'"every match across the logical's directories"
  check option "$(complete_fish 'osfile expand --ch')" \
    "--check"$'\t'"each candidate's state, or whether each logical works"
  check logical "$(complete_fish 'osfile file DO')" "DOCS:"
  check "first directory" "$(complete_fish 'osfile file DOCS:a')" "DOCS:alpha.txt"
  check "second directory" "$(complete_fish 'osfile file DOCS:b')" "DOCS:beta/"
  # A word that string unescape cannot read (an escape cut short) is given
  # as typed: the backslash typed last is the name's own.
  check "escape cut short" "$(complete_fish "osfile -0 file H:back\\")" 'H:back\slash.txt'
  # Beside a name that holds a TAB the others are offered, and a variable
  # of the user's own, named as the script's own, is left as it was.
  mkdir "$work/t" && touch "$work/t/one"$'\t'"x" "$work/t/two"
  export T="$work/t"
  check "beside a TAB" "$(complete_fish 'osfile -0 file T:')" "T:two"
  check "the user's own variable" "$(fish --no-config -c "set -g offered stale; \
    source '$scripts/osfile.fish'; complete -C \$argv[1]; echo \$offered" 'osfile -0 file T:')" \
    $'T:two\nstale'
  # complete -C prints each answer and, after a TAB, its description:
  # the answers here have none. fish's answers cannot hold a TAB (it
  # would begin the description), so a name that holds one is not offered.
  for ((i = 0; i < ${#hostile[@]}; i += 2)); do
    name=${hostile[i]} want=H:${hostile[i]}
    [[ $name == *$'\t'* ]] && want=""
    while IFS= read -r -d '' line; do
      check "$line" "$(complete_fish "$line")" "$want"
    done < <(typed_lines fish "${hostile[i + 1]}")
  done
  [ ! -e "$MARK" ] || { echo "fish: a command hidden in a name ran" >&2; exit 1; }
  ;;
*)
  echo "unknown shell $shell" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ]
