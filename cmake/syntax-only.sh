#!/bin/sh
# Compiler launcher of the core's check for the target (QueltCoreCheck.cmake): runs the compile
# command as a syntax pass and leaves an empty object file, so that the build redoes the step
# only when the source or a header it reads changes.
set -e
object=
previous=
for argument in "$@"; do
  if [ "$previous" = "-o" ]; then object=$argument; fi
  previous=$argument
done
"$@" -fsyntax-only
: > "$object"
