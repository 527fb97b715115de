#!/bin/sh
# Compiler launcher of the header checks: the compile is only parsed, and its object file is an
# empty stamp, so that the build does not check the header again until it changes.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit $?
[ -z "$out" ] || : > "$out"
