#!/usr/bin/env zsh
# complete_zsh.zsh SCRIPTDIR OUT LINE... - types each LINE into an
# interactive zsh on a pseudo-terminal (zpty), presses Tab, and appends the
# line as it then reads to OUT, each ended by a NUL.
scripts=$1 out=$2
shift 2
zmodload zsh/zpty || exit 77
: > $out
zpty -b z zsh -f -i
# KEYTIMEOUT=1: zle would wait 0.4 s after ^X for a longer key sequence.
zpty -w z "PS1='> '; KEYTIMEOUT=1; fpath=(${(q)scripts} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "dump() { print -rn -- \"\$BUFFER\" >> ${(q)out}; print -n '\\0' >> ${(q)out}; BUFFER=; }"
zpty -w z "zle -N dump; bindkey '^X' dump"
n=0
for line in "$@"; do
  # zle reads the keys in turn: the widget runs once completion is done.
  zpty -w -n z "$line"$'\t'$'\x18'
  (( n++ ))
  # Wait for the widget to have written this line.
  for i in {1..250}; do
    (( $(tr -cd '\0' < $out | wc -c) >= n )) && break
    sleep 0.02
  done
done
zpty -d z
(( $(tr -cd '\0' < $out | wc -c) == $# ))
