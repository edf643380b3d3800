# fish completion for osfile. `osfile complete` knows the commands, their
# options and the logicals; this passes it the words and shows its answers.
function __osfile_complete
    set -l words (commandline -opc)
    command $words[1] complete -- $words[2..-1] (commandline -ct) 2>/dev/null
end

complete -c osfile -f -a '(__osfile_complete)'
