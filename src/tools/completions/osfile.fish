# fish completion for osfile. `osfile complete --described` knows the
# commands, their options and the logicals, and gives each answer unquoted,
# then its description (a command's or an option's; else empty), each
# NUL-ended; this passes it the words, unescaped as fish will parse them,
# and fish escapes each answer for the line and shows its description
# beside it. An answer cannot hold a TAB (fish reads what follows as its
# description, and would insert the name cut short, a different name):
# such a name is not offered.
function __osfile_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct | string unescape)
    or set current (commandline -ct)
    set -l reply (command $words[1] -0 complete --described -- $words[2..-1] "$current" 2>/dev/null | string split0)
    set -l answers
    for i in (seq 1 2 (count $reply))
        set -l answer $reply[$i]
        string match -q -- '*'\t'*' $answer
        and continue
        set -l description $reply[(math $i + 1)]
        if test -n "$description"
            set -a answers $answer\t$description
        else
            set -a answers $answer
        end
    end
    # (split0 last, so that fish keeps the newlines in a name.)
    string join0 -- $answers | string split0
end

complete -c osfile -f -a '(__osfile_complete)'
