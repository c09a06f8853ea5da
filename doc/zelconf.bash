# Bash completion of zelconf: command words, subcommands, options and kind
# words, file and directory arguments, and the names of regions, lockdown
# profiles, default sections and keys, which the tool itself lists from the
# registry.
#
# The tool runs in an empty directory of its own, so that completing a name
# never installs a configuration from the INI files of the current
# directory; a listing that fails completes nothing.

# Prints the lines of "TOOL ARGUMENT..." that are names, each once.
_zelconf_list() {
    local tool=${1/#\~/$HOME} directory output
    shift
    # The tool as typed, found from here: it runs from elsewhere.
    tool=$(type -P "$tool") || return 0
    [[ $tool == /* ]] || tool=$PWD/$tool
    directory=$(mktemp -d 2>/dev/null) || return 0
    output=$(cd "$directory" && "$tool" "$@" </dev/null 2>/dev/null)
    local status=$?
    rmdir "$directory" 2>/dev/null
    [ "$status" = 0 ] || return 0
    case $output in
        Error* | Could\ not* | Usage* | "Section "*" not found") return 0 ;;
    esac
    printf '%s\n' "$output" | awk 'length($0) > 0 && !seen[$0]++'
}

# Adds each of the given words that begins with the word being completed.
_zelconf_words() {
    local word
    for word in "$@"; do
        [[ $word == "$_zelconf_current"* ]] && COMPREPLY+=("$word")
    done
}

# Adds each name read from standard input (not a pipe: COMPREPLY must be
# this shell's) that begins with the word being
# completed, quoted for the command line; a word begun with a quote gets
# the name inside that quote.
_zelconf_names() {
    local name quote= typed=$_zelconf_current
    case $typed in
        \"* | \'*) quote=${typed:0:1} typed=${typed:1} ;;
    esac
    while IFS= read -r name; do
        if [ -n "$quote" ]; then
            [[ $name == "$typed"* ]] && COMPREPLY+=("$quote$name$quote")
        else
            local escaped
            printf -v escaped '%q' "$name"
            [[ $name == "$typed"* || $escaped == "$typed"* ]] && COMPREPLY+=("$escaped")
        fi
    done
}

_zelconf_files() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen -f -- "$_zelconf_current"))
}

_zelconf_directories() {
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY+=($(compgen -d -- "$_zelconf_current"))
}

_zelconf_regions() {
    _zelconf_names < <(_zelconf_list "$1" region --list)
}

# The profiles of one kind (admin, user, grouppolicy_machine,
# grouppolicy_user); another word is no kind, and the tool is not run.
_zelconf_profiles() {
    case $2 in
        admin | user | grouppolicy_machine | grouppolicy_user) ;;
        *) return 0 ;;
    esac
    _zelconf_names < <(_zelconf_list "$1" lockdownprofile --list "$2")
}

_zelconf() {
    local tool=${COMP_WORDS[0]} _zelconf_current=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    # --RunAsAdmin may stand anywhere and takes no place of its own.
    local words=() cword=0 i
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        if [ "$i" = "$COMP_CWORD" ]; then
            cword=$((${#words[@]} + 1))
            words+=("${COMP_WORDS[i]}")
        elif [ "${COMP_WORDS[i]}" != --RunAsAdmin ]; then
            words+=("${COMP_WORDS[i]}")
        fi
    done
    [ "$cword" -gt 0 ] || return 0
    # words[0] is the command word, words[1] the subcommand; cword counts
    # from 1 for the command word.
    local command=${words[0]} subcommand=${words[1]-}

    if [ "$cword" = 1 ]; then
        _zelconf_words region lockdownprofile defaults import export --help --version --RunAsAdmin
        return 0
    fi
    if [ "$cword" = 2 ]; then
        case $command in
            region | lockdownprofile) _zelconf_words --list --import --export --remove --help ;;
            defaults) _zelconf_words --list --import --export --help ;;
            import) _zelconf_words --replace --check --remove --help ;;
            export)
                _zelconf_words --help
                _zelconf_directories
                ;;
        esac
        return 0
    fi

    local position=$((cword - 2)) kinds=(admin user grouppolicy_machine grouppolicy_user)
    case "$command $subcommand" in
        "region --list")
            _zelconf_words --details --evidence --help
            _zelconf_regions "$tool"
            ;;
        "region --export" | "region --remove")
            if [ "$position" = 1 ]; then
                _zelconf_words --help
                _zelconf_regions "$tool"
            fi
            ;;
        "region --import")
            [ "$position" = 1 ] && _zelconf_files
            ;;
        "lockdownprofile --list")
            _zelconf_words "${kinds[@]}" --all --toplevel --lockdown --preferences --help
            # The names of the first kind given, as the listing shows them.
            local kind=admin word
            for word in "${words[@]:2:cword-3}"; do
                case " ${kinds[*]} " in *" $word "*) kind=$word && break ;; esac
            done
            _zelconf_profiles "$tool" "$kind"
            ;;
        "lockdownprofile --export")
            case $position in
                1) _zelconf_words "${kinds[@]}" builtin --help ;;
                2) _zelconf_profiles "$tool" "${words[2]}" ;;
            esac
            ;;
        "lockdownprofile --import")
            case $position in
                1) _zelconf_words admin user ;;
                2) _zelconf_profiles "$tool" "${words[2]}" ;;
                3)
                    _zelconf_words --replace
                    _zelconf_files
                    ;;
                4) [ "${words[4]}" = --replace ] && _zelconf_files ;;
            esac
            ;;
        "lockdownprofile --remove")
            case $position in
                1) _zelconf_words admin user ;;
                2) _zelconf_profiles "$tool" "${words[2]}" ;;
            esac
            ;;
        "defaults --list" | "defaults --export")
            case $position in
                1)
                    _zelconf_words --help
                    _zelconf_names < <(_zelconf_list "$tool" defaults --list | sed -n 's/^\[\(.*\)\]$/\1/p')
                    ;;
                2)
                    _zelconf_words --help
                    _zelconf_names < <(_zelconf_list "$tool" defaults --list "${words[2]}" | sed -n '2,$s/=.*//p')
                    ;;
            esac
            ;;
        "import --replace")
            local flag given=" ${words[*]:2:cword-3} "
            for flag in -f -all -user; do
                [[ $given == *" $flag "* ]] || _zelconf_words "$flag"
            done
            _zelconf_words --help
            _zelconf_directories
            ;;
        "import --check")
            [ "$position" = 1 ] && _zelconf_directories
            ;;
    esac
    return 0
}

complete -F _zelconf zelconf
