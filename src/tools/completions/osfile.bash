# bash completion for osfile. `osfile complete` knows the commands, their
# options and the logicals, and gives each answer unquoted, NUL-separated.
# This reads the line as bash will parse it, passes the words, and quotes
# each answer for the line as bash's own file-name completion does, so that
# the word bash later parses is the name, byte for byte: nothing is
# evaluated or expanded on the way.

# One character c (next after it) of LINE inside $'...', for _osfile_scan,
# whose line, i, word and quote it reads and sets.
_osfile_scan_dollar_quoted() {
  local hex
  if [[ $c == "'" ]]; then
    quote=""
  elif [[ $c == "\\" && -n $next ]]; then
    ((i++))
    case $next in
    n) word+=$'\n' ;;
    t) word+=$'\t' ;;
    x)
      hex=${line:i+1:2}
      if [[ $hex == [0-9a-fA-F][0-9a-fA-F] ]]; then
        printf -v hex '%b' "\\x$hex"
        word+=$hex
        ((i += 2))
      else
        word+='\x'
      fi
      ;;
    *) word+=$next ;;
    esac
  else
    word+=$c
  fi
}

# _osfile_scan LINE: parses LINE, the command line up to the cursor, as
# bash will: _osfile_words gets its words, unquoted; for the last word,
# _osfile_quote gets the quote left open ("" when none) and _osfile_region
# the offset in LINE where the text that readline replaces begins: after
# the open quote, else after the last unquoted character of
# COMP_WORDBREAKS (a quote that opens or closes is quoted itself); and
# _osfile_kept how many characters of the unquoted word come before it.
_osfile_scan() {
  local line=$1 breaks=${COMP_WORDBREAKS-$' \t\n"\'><=;|&(:'}
  local i n=${#1} c next word="" inword=0 quote="" brk=0 open=0 wbrk=0 wopen=0
  _osfile_words=()
  for ((i = 0; i < n; i++)); do
    c=${line:i:1} next=${line:i+1:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=""; else word+=$c; fi
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=""
      elif [[ $c == "\\" && -n $next && $'$`"\\\n' == *"$next"* ]]; then
        ((i++))
        [[ $next == $'\n' ]] || word+=$next
      else
        word+=$c
      fi
    elif [[ $quote == "\$'" ]]; then
      _osfile_scan_dollar_quoted
    elif [[ $c == ' ' || $c == $'\t' || $c == $'\n' ]]; then
      ((inword)) && _osfile_words+=("$word")
      word="" inword=0 brk=$((i + 1)) wbrk=0
    elif [[ $c == "\\" ]]; then
      inword=1
      if [[ -n $next ]]; then
        ((i++))
        [[ $next == $'\n' ]] || word+=$next
      fi
    elif [[ $c == "'" || $c == '"' ]]; then
      inword=1 quote=$c open=$((i + 1)) wopen=${#word}
    elif [[ $c == '$' && $next == "'" ]]; then
      inword=1 quote="\$'" open=$((i + 2)) wopen=${#word}
      ((i++))
    else
      inword=1 word+=$c
      [[ $breaks == *"$c"* ]] && brk=$((i + 1)) wbrk=${#word}
    fi
  done
  _osfile_words+=("$word")
  _osfile_quote=$quote _osfile_region=$brk _osfile_kept=$wbrk
  [[ -z $quote ]] || _osfile_region=$open _osfile_kept=$wopen
}

# _osfile_answers OSFILE: the answers of OSFILE complete for the words
# _osfile_scan found, into _osfile's answers; false when there are none.
_osfile_answers() {
  # One answer a line, a backslash and a newline in it escaped: bash reads
  # a command substitution in blocks (a pipe given to mapfile or read, a
  # byte at a time) but drops NULs, and this takes no process but osfile's.
  # Split at newlines, no answer being empty, and not globbed: "local -"
  # gives the shell's options back on return.
  local out i
  out=$("$1" complete --escaped -- "${_osfile_words[@]:1}" 2>/dev/null)
  [[ -n $out ]] || return 1
  local -
  set -f
  local IFS=$'\n'
  # shellcheck disable=SC2206
  answers=($out)
  unset IFS
  # Every backslash begins \\ or \n, the only escapes that %b then meets.
  if [[ $out == *\\* ]]; then
    for i in "${!answers[@]}"; do
      [[ ${answers[i]} == *\\* ]] && printf -v 'answers[i]' '%b' "${answers[i]}"
    done
  fi
  return 0
}

# _osfile_quote_rest: quotes each of _osfile's rest in the way of the
# word's open quote (_osfile_quote), or with backslashes where none is.
_osfile_quote_rest() {
  case $_osfile_quote in
  "'")
    rest=("${rest[@]//\'/\'\\\'\'}")
    ;;
  '"')
    rest=("${rest[@]//\\/\\\\}")
    rest=("${rest[@]//\$/\\\$}")
    rest=("${rest[@]//\`/\\\`}")
    rest=("${rest[@]//\"/\\\"}")
    rest=("${rest[@]//!/\"\\!\"}")
    ;;
  "\$'")
    rest=("${rest[@]//\\/\\\\}")
    rest=("${rest[@]//\'/\\\'}")
    rest=("${rest[@]//$'\n'/\\n}")
    rest=("${rest[@]//$'\t'/\\t}")
    ;;
  *)
    # Each character the shell gives a meaning, after a backslash; in one
    # pass where bash can put the match in the replacement (5.2), and only
    # when some answer holds one.
    # (']' first and the backslash doubled, as a bracket expression wants.)
    local special=$']\t \'"\\\\$`;&|<>()*?[#~=!{},^' all="${rest[*]}" c had=1
    if [[ $all == *[$special]* ]]; then
      shopt -q patsub_replacement 2>/dev/null || had=0
      if ((had)) || shopt -s patsub_replacement 2>/dev/null; then
        rest=("${rest[@]//[$special]/\\&}")
        ((had)) || shopt -u patsub_replacement
      else
        rest=("${rest[@]//\\/\\\\}")
        for c in ' ' $'\t' "'" '"' '$' '`' ';' '&' '|' '<' '>' '(' ')' '*' '?' '[' ']' \
          '#' '~' '=' '!' '{' '}' ',' '^'; do
          [[ $all == *"$c"* ]] && rest=("${rest[@]//"$c"/"\\$c"}")
        done
      fi
    fi
    # A backslash before a newline would join the lines: $'\n' instead.
    [[ $all == *$'\n'* ]] && rest=("${rest[@]//$'\n'/\$\'\\n\'}")
    ;;
  esac
}

_osfile() {
  local line=${COMP_LINE:0:COMP_POINT}
  local _osfile_words _osfile_quote _osfile_region _osfile_kept
  _osfile_scan "$line"
  # The part of the word before readline's text, which stays as it is.
  local kept=${_osfile_words[-1]:0:_osfile_kept}

  local answers=() rest
  COMPREPLY=()
  _osfile_answers "$1" || return 0
  # Each answer from where readline's text begins, quoted in the word's
  # own way, as it will replace that text.
  rest=("${answers[@]#"$kept"}")
  _osfile_quote_rest
  # readline takes an answer that begins with the open quote character for
  # one that brings its own quote, and drops the one on the line: it is
  # given back. And it closes the quote after a single answer unless the
  # line then ends in that character: an answer whose quoted form ends so
  # (a name ending in the quote) is closed here.
  local q=${_osfile_quote: -1}
  if [[ -n $q ]]; then
    rest=("${rest[@]/#"$q"/"$q$q"}")
    if ((${#rest[@]} == 1)) && [[ ${rest[0]} == *"$q" ]]; then
      rest[0]+=$q
    fi
  fi
  COMPREPLY=("${rest[@]}")

  # A directory or a logical name goes on; anything else is a whole word.
  if ((${#answers[@]} == 1)) && [[ ${answers[0]} == */ || ${answers[0]} == *: ]]; then
    compopt -o nospace 2>/dev/null
  fi
  return 0
}

complete -F _osfile osfile
