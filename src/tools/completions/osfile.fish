# fish completion for osfile. `osfile complete` knows the commands, their
# options and the logicals, and gives each answer unquoted, NUL-separated;
# this passes it the words, unescaped as fish will parse them, and fish
# escapes each answer for the line.
function __osfile_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct | string unescape)
    or set current (commandline -ct)
    command $words[1] -0 complete -- $words[2..-1] "$current" 2>/dev/null | string split0
end

complete -c osfile -f -a '(__osfile_complete)'
