#!/bin/sh
# Stands in for the plugin in tarnsim sessions: runs $E2E_PLUGIN on the same standard input and
# output, keeps its standard error in $E2E_STDERR and its exit code in $E2E_EXIT.
#
# The plugin runs in a subshell of its own: when tarnsim hangs up and kills this shell, the
# subshell still sees the plugin end and writes its exit code (whole, by a rename).
(
  "$E2E_PLUGIN" "$@" 2>"$E2E_STDERR"
  echo $? >"$E2E_EXIT.part"
  mv "$E2E_EXIT.part" "$E2E_EXIT"
)
exit "$(cat "$E2E_EXIT")"
