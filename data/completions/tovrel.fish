# fish completion for tovrel

# The names --from and --to take: every name iconv knows, and "locale"; --from
# also "auto".
function __tovrel_encodings
    printf '%s\n' $argv
    echo locale
    iconv -l 2>/dev/null | string split , | string replace -r '//.*' '' | string trim \
        | string match -r '^[[:alnum:]][[:alnum:]_.:+()-]*$'
end

set -l commands add-space remove-space join
complete -c tovrel -f
complete -c tovrel -n "not __fish_seen_subcommand_from $commands" -a add-space \
    -d 'Put a blank after each character that is not printable ASCII'
complete -c tovrel -n "not __fish_seen_subcommand_from $commands" -a remove-space \
    -d 'Take those blanks away'
complete -c tovrel -n "not __fish_seen_subcommand_from $commands" -a join \
    -d 'Take away the blanks between Chinese and Japanese characters'
complete -c tovrel -n "__fish_seen_subcommand_from $commands" -F

complete -c tovrel -s o -l output -r -F -d 'Write the results to FILE'
complete -c tovrel -s i -l in-place -d 'Rewrite each FILE with its result'
complete -c tovrel -l check -d 'Name each file not as the transform would leave it'
complete -c tovrel -l diff -d 'Show what the transform would change as a unified diff'
complete -c tovrel -s q -l quiet -d 'With --check or --diff: say nothing, only exit'
complete -c tovrel -l color -x -a 'always auto never' -d 'Colour the diff'
complete -c tovrel -l from -x -a '(__tovrel_encodings auto)' -d 'Read the input in ENCODING'
complete -c tovrel -l to -x -a '(__tovrel_encodings)' -d 'Write in ENCODING'
complete -c tovrel -l line-breaks -x -a 'crlf lf keep' \
    -d 'Write line breaks as CR LF or LF, or as they are'
complete -c tovrel -l unwritable -x -a 'refuse question-mark' \
    -d 'What to do with characters the output encoding cannot write'
complete -c tovrel -s r -l recursive -d 'Walk the folders among the files'
complete -c tovrel -l include -x -d 'Take the files of folders that match GLOB'
complete -c tovrel -l verbose -d 'Name each file a walk skips'
complete -c tovrel -l files0-from -r -F -d 'Take NUL-separated file names from FILE'
complete -c tovrel -l jobs -x -d 'Work on up to N files at once'
complete -c tovrel -l separator -x -a 'space thin hair' \
    -d 'What add-space puts and remove-space takes'
complete -c tovrel -l latin -x -a 'keep remove one' \
    -d 'Join: blanks between Chinese or Japanese and Latin'
complete -c tovrel -l lines \
    -d 'Join: a single line break between two Chinese or Japanese characters goes too'
complete -c tovrel -s h -l help -d 'Show the help'
complete -c tovrel -l version -d 'Show the version'
