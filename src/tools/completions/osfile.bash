# bash completion for osfile. `osfile complete` knows the commands, their
# options and the logicals; this passes it the words and shows its answers.
# bash splits words at ':', so DOCS:a arrives as DOCS, :, a: the words are
# joined again, and the answers lose the part before the last ':' that bash
# keeps on the line, so that it becomes DOCS:alpha, never DOCS:DOCS:alpha.

_osfile() {
  local cur words cword
  if declare -F _get_comp_words_by_ref >/dev/null; then
    _get_comp_words_by_ref -n : cur words cword
  else
    local i
    words=("${COMP_WORDS[0]}")
    for ((i = 1; i <= COMP_CWORD; i++)); do
      local w=${COMP_WORDS[i]}
      if ((${#words[@]} > 1)) && [[ $w == :* || ${words[-1]} == *: ]]; then
        words[-1]+=$w
      else
        words+=("$w")
      fi
    done
    cword=$((${#words[@]} - 1))
    cur=${words[cword]}
  fi

  local IFS=$'\n'
  # shellcheck disable=SC2207
  COMPREPLY=($("$1" complete -- "${words[@]:1:cword}" 2>/dev/null))

  if declare -F __ltrim_colon_completions >/dev/null; then
    __ltrim_colon_completions "$cur"
  elif [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
    local lead=${cur%"${cur##*:}"} j
    for j in "${!COMPREPLY[@]}"; do
      COMPREPLY[j]=${COMPREPLY[j]#"$lead"}
    done
  fi
  # A directory or a logical name goes on; anything else is a whole word.
  if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == */ || ${COMPREPLY[0]} == *: ]]; then
    compopt -o nospace 2>/dev/null
  fi
  return 0
}

complete -F _osfile osfile
