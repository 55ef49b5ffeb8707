#!/bin/sh
# The README's broadcast through the built tool: qarmsg build, then build | parse.
set -eu
qarmsg=$1
record='{"type":"bcst","data":"hello"}'

echo "\$ echo '$record' | qarmsg build"
echo "$record" | "$qarmsg" build
echo
echo "\$ echo '$record' | qarmsg build | qarmsg parse"
echo "$record" | "$qarmsg" build | "$qarmsg" parse
