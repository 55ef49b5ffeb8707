#!/bin/sh
# The README's broadcast through the built tool: qarmsg build, then build | parse.
# quickstart.sh QARMSG [EMULATOR...]: the emulator, if any, runs the tool.
set -eu
qarmsg=$1
shift
set -- "$@" "$qarmsg"
record='{"type":"bcst","data":"hello"}'

echo "\$ echo '$record' | qarmsg build"
echo "$record" | "$@" build
echo
echo "\$ echo '$record' | qarmsg build | qarmsg parse"
echo "$record" | "$@" build | "$@" parse
