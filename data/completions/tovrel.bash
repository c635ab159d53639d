# bash completion for tovrel                               -*- shell-script -*-

# The names --from and --to take: every name iconv knows, and "locale"; --from
# also "auto".
_tovrel_encodings() {
    [[ $1 == --from ]] && echo auto
    iconv -l 2>/dev/null | tr ',' '\n' | sed -e 's|//.*||' -e 's/^[[:space:]]*//' \
        -e 's/[[:space:]]*$//' | grep -E '^[[:alnum:]][[:alnum:]_.:+()-]*$'
    echo locale
}

_tovrel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} option=
    # Bash splits "--line-breaks=c" into "--line-breaks", "=" and "c".
    if [[ $cur == = ]]; then
        option=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
    elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $prev == -* ]]; then
        option=$prev
    fi
    COMPREPLY=()

    case $option in
    -o | --output | --files0-from)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --from | --to)
        local names
        names=$(_tovrel_encodings "$option")
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
        # Code page names are upper case; "big" finds BIG5 too.
        ((${#COMPREPLY[@]})) || COMPREPLY=($(compgen -W "$names" -- "${cur^^}"))
        return
        ;;
    --line-breaks)
        COMPREPLY=($(compgen -W "crlf lf keep" -- "$cur"))
        return
        ;;
    --unwritable)
        COMPREPLY=($(compgen -W "refuse question-mark" -- "$cur"))
        return
        ;;
    --color)
        COMPREPLY=($(compgen -W "always auto never" -- "$cur"))
        return
        ;;
    --latin)
        COMPREPLY=($(compgen -W "keep remove one" -- "$cur"))
        return
        ;;
    --separator)
        COMPREPLY=($(compgen -W "space thin hair" -- "$cur"))
        return
        ;;
    --include | --jobs)
        return
        ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "-o --output -i --in-place --check --diff -q --quiet
            --color= --from --to --line-breaks --unwritable= -r --recursive --include
            --verbose --files0-from= --jobs --separator --latin --lines -h --help
            --version" -- "$cur"))
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    # The first word that is no option nor an option's value is the command.
    local i word command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        add-space | remove-space | join)
            command=$word
            break
            ;;
        esac
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "add-space remove-space join" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
} && complete -F _tovrel tovrel

# ex: filetype=sh
