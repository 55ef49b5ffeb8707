#!/usr/bin/env bash
# The bash completion as bash runs it: the words typed so far in COMP_WORDS,
# the cursor at the end of the last one, the candidates read from COMPREPLY.
set -uo pipefail
# shellcheck source=/dev/null
source "$1"
spec=$(complete -p qarmsg)
[[ $spec =~ -F\ ([^ ]+) ]] || { echo "qarmsg has no completion function: $spec"; exit 1; }
complete_qarmsg=${BASH_REMATCH[1]}

# file names come from the working directory: one of ours, with a name to quote
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch 'a record.json' message.txt && mkdir texts || exit 1

failed=0
# words as bash splits them (at '=' too) | the candidates, sorted, joined by ','
while IFS='|' read -r line expected; do
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$complete_qarmsg" qarmsg "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd, -)
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$line' completes to '$got', not '$expected'"
        failed=1
    fi
done <<'CASES'
qarmsg |--help,--version,build,parse,read
qarmsg b|build
qarmsg --v|--version
qarmsg parse --bytes |latin1,utf8
qarmsg build --bytes u|utf8
qarmsg parse --bytes = |latin1,utf8
qarmsg parse --bytes = l|latin1
qarmsg build --t|--trace
qarmsg r|read
qarmsg read --e|--each
qarmsg parse -|--bytes,--each,--help,--index,--trace,--version
qarmsg build -|--bytes,--each,--help,--trace,--version
qarmsg build |a record.json,message.txt,texts
qarmsg parse --trace m|message.txt
qarmsg build --bytes latin1 t|texts
qarmsg build nothing-here|
CASES
exit $failed
