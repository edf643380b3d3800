#!/usr/bin/env bash
# bench/completion_speed.sh [ROUNDS] [BINDIR] - one Tab in each shell
# through osfile's completion against the shell's own file-name completion
# of the same directory, ROUNDS times each (default 5); prints medians in
# milliseconds and their ratio: `osfile file BIG:` against `ls big/` on a
# 50,000-entry directory, and under a fan-out environment (a logical of
# 65,536 candidates and 100 more variables) the logicals' names against
# `ls ` and `osfile file A:py` against `ls /usr/bin/py`. bash: the completion function, timed
# against compgen -f (readline's own file-name generator); zsh: an
# interactive shell on a pseudo-terminal, from Tab to the line being read
# back, listing off in both; fish: complete -C. BINDIR holds the osfile to
# time (default build/dev/bin). The directory goes to $OSFILE_BENCH_DIR or
# /tmp/osfile-bench-fixtures.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
bindir=$(cd "${2:-build/dev/bin}" && pwd)
scripts=$PWD/src/tools/completions
base=${OSFILE_BENCH_DIR:-/tmp/osfile-bench-fixtures}/complete
if [ ! -f "$base/done" ]; then
  rm -rf "$base" && mkdir -p "$base/big"
  (cd "$base/big" && seq -f 'entry%06g.txt' 0 49999 | xargs touch)
  touch "$base/done"
fi
export BIG="$base/big" PATH="$bindir:$PATH"
cd "$base"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now_ms() { date +%s%3N; }
report() { # shell own ours
  awk -v s="$1" -v o="$2" -v u="$3" 'BEGIN { printf "%-5s own %6d ms  osfile %6d ms  ratio %.2f\n", s, o, u, u / o }'
}

# bash: each completion run in a fresh shell, once the scripts are loaded.
bash_round() { # own WORD | ours LINE
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1/osfile.bash"
    start=$(date +%s%3N)
    if [ "$2" = own ]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$3")
    else
      COMP_LINE=$3 COMP_POINT=${#3}
      _osfile osfile "" ""
    fi
    echo $(($(date +%s%3N) - start)) "${#COMPREPLY[@]}"' _ "$scripts" "$1" "$2"
}

# zsh: the time from Tab to the widget that reads the line back.
zsh_round() { # line
  zsh -f -c '
    zmodload zsh/zpty zsh/datetime
    out=$(mktemp)
    zpty -b z zsh -f -i
    zpty -w z "PS1=\"> \"; KEYTIMEOUT=1; unsetopt AUTO_LIST; fpath=($2 \$fpath); autoload -Uz compinit; compinit -u -D"
    zpty -w z "dump() { print -r -- \$BUFFER >> $out; }; zle -N dump; bindkey \"^X\" dump"
    zpty -w z "print -r -- ready >> $out"
    while [[ $(wc -l < $out) -lt 1 ]]; do sleep 0.05; done
    start=$EPOCHREALTIME
    zpty -w -n z "$1"$'\''\t\x18'\''
    while [[ $(wc -l < $out) -lt 2 ]]; do sleep 0.005; done
    print $(( (EPOCHREALTIME - start) * 1000 ))
    zpty -d z; rm -f $out' _ "$1" "$scripts"
}

fish_round() { # line
  local start end
  start=$(now_ms)
  fish --no-config -c "source '$scripts/osfile.fish'; complete -C \$argv[1] >/dev/null" "$1"
  end=$(now_ms)
  echo $((end - start))
}

# compare LABEL OWN_DIR_WORD OUR_LINE: one Tab that completes OWN_DIR_WORD
# as a file name (after `ls `) against one that completes OUR_LINE.
compare() {
  local own ours
  echo "$1:"
  if [ -f /usr/share/bash-completion/bash_completion ]; then
    own=$(for _ in $(seq "$rounds"); do bash_round own "$2" | cut -d' ' -f1; done | median)
    ours=$(for _ in $(seq "$rounds"); do bash_round ours "$3" | cut -d' ' -f1; done | median)
    report bash "$own" "$ours"
  fi
  if command -v zsh >/dev/null; then
    own=$(for _ in $(seq "$rounds"); do zsh_round "ls $2" | cut -d. -f1; done | median)
    ours=$(for _ in $(seq "$rounds"); do zsh_round "$3" | cut -d. -f1; done | median)
    report zsh "$own" "$ours"
  fi
  if command -v fish >/dev/null; then
    own=$(for _ in $(seq "$rounds"); do fish_round "ls $2"; done | median)
    ours=$(for _ in $(seq "$rounds"); do fish_round "$3"; done | median)
    report fish "$own" "$ours"
  fi
}

compare "50,000 entries" big/ "osfile file BIG:"

# The fan-out environment: A's 64 words are B:, B's 64 are C:, C's 16 are
# /usr/bin (65,536 candidates, one directory), and 100 more variables that
# name A; the names of the logicals, and NAME: entries against the same
# directory's own.
C=$(printf '/usr/bin %.0s' $(seq 16)) B=$(printf 'C: %.0s' $(seq 64))
A=$(printf 'B: %.0s' $(seq 64))
export A B C
for i in $(seq 100); do export "V$i=A:"; done
compare "fan-out, logical names" "" "osfile file "
compare "fan-out, A:py" /usr/bin/py "osfile file A:py"
