# fish completion for osfile. `osfile complete` knows the commands, their
# options and the logicals, and gives each answer unquoted, NUL-separated;
# this passes it the words, unescaped as fish will parse them, and fish
# escapes each answer for the line. An answer cannot hold a TAB (fish reads
# what follows as its description, and would insert the name cut short, a
# different name): such a name is not offered.
function __osfile_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct | string unescape)
    or set current (commandline -ct)
    set -l answers (command $words[1] -0 complete -- $words[2..-1] "$current" 2>/dev/null | string split0)
    # Each answer is looked at only when one holds a TAB.
    if string match -q -- '*'\t'*' $answers
        set -l offered
        for answer in $answers
            string match -q -- '*'\t'*' $answer
            or set -a offered $answer
        end
        set answers $offered
    end
    # (split0 last, so that fish keeps the newlines in a name.)
    string join0 -- $answers | string split0
end

complete -c osfile -f -a '(__osfile_complete)'
