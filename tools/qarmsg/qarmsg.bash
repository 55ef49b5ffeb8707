# bash completion for qarmsg: the subcommands, their options, the --bytes
# modes and file names for FILE. Plain bash builtins only, so it works without
# the bash-completion package too.

_qarmsg() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev='' command='' i
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash hands --bytes=l over as three words: --bytes, = and l
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()

    if [[ $prev == --bytes ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'utf8 latin1' -- "$cur")
        return 0
    fi
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        build | parse | read)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    if [[ -z $command ]]; then
        # the other options only work after the subcommand
        mapfile -t COMPREPLY < <(compgen -W 'build parse read --help --version' -- "$cur")
    elif [[ $cur == -* ]]; then
        local options='--each --trace --bytes --help --version'
        [[ $command != build ]] && options+=' --index'
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        # quote the names and add a slash to directories, for these words only
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}
complete -F _qarmsg qarmsg
