#!/usr/bin/env bash
# bench/completion_speed.sh [ROUNDS] [BINDIR] - one Tab on a 50,000-entry
# directory in each shell: `osfile file BIG:` through osfile's completion
# against the shell's own file-name completion of the same directory
# (`ls big/`), ROUNDS times each (default 5); prints medians in
# milliseconds and their ratio. bash: the completion function, timed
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
bash_round() { # what: own or ours
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1/osfile.bash"
    start=$(date +%s%3N)
    if [ "$2" = own ]; then
      mapfile -t COMPREPLY < <(compgen -f -- big/)
    else
      COMP_LINE="osfile file BIG:" COMP_POINT=16
      _osfile osfile "" ""
    fi
    echo $(($(date +%s%3N) - start)) "${#COMPREPLY[@]}"' _ "$scripts" "$1"
}

# zsh: the time from Tab to the widget that reads the line back.
zsh_round() { # line
  zsh -f -c '
    zmodload zsh/zpty zsh/datetime
    out=$(mktemp)
    zpty -b z zsh -f -i
    zpty -w z "PS1=\"> \"; unsetopt AUTO_LIST; fpath=($2 \$fpath); autoload -Uz compinit; compinit -u -D"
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

if [ -f /usr/share/bash-completion/bash_completion ]; then
  own=$(for _ in $(seq "$rounds"); do bash_round own | cut -d' ' -f1; done | median)
  ours=$(for _ in $(seq "$rounds"); do bash_round ours | cut -d' ' -f1; done | median)
  report bash "$own" "$ours"
fi
if command -v zsh >/dev/null; then
  own=$(for _ in $(seq "$rounds"); do zsh_round "ls big/" | cut -d. -f1; done | median)
  ours=$(for _ in $(seq "$rounds"); do zsh_round "osfile file BIG:" | cut -d. -f1; done | median)
  report zsh "$own" "$ours"
fi
if command -v fish >/dev/null; then
  own=$(for _ in $(seq "$rounds"); do fish_round "ls big/"; done | median)
  ours=$(for _ in $(seq "$rounds"); do fish_round "osfile file BIG:"; done | median)
  report fish "$own" "$ours"
fi
