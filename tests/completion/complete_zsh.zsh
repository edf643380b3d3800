#!/usr/bin/env zsh
# complete_zsh.zsh SCRIPTDIR OUT - types osfile command lines into an
# interactive zsh on a pseudo-terminal (zpty), presses Tab on each, and
# appends the line as it then reads to OUT, one line each.
scripts=$1 out=$2
zmodload zsh/zpty || exit 77
: > $out
zpty -b z zsh -f -i
zpty -w z "PS1='> '; fpath=($scripts \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "dump() { print -r -- \"\$BUFFER\" >> $out; BUFFER=; }; zle -N dump; bindkey '^X' dump"
lines=("osfile sea" "osfile expand --ch" "osfile file DO" "osfile file DOCS:a" "osfile file DOCS:b")
n=0
for line in $lines; do
  zpty -w -n z "$line"$'\t'
  sleep 0.3
  zpty -w -n z $'\x18'
  (( n++ ))
  # Wait for the widget to have written this line.
  for i in {1..50}; do
    (( $(wc -l < $out) >= n )) && break
    sleep 0.1
  done
done
zpty -d z
(( $(wc -l < $out) == $#lines ))
