#!/usr/bin/env bash
# check-static-runtime.sh OBJDUMP FILE...: fails when a shipped image imports a compiler runtime DLL.
set -eu
objdump=$1; shift
status=0
for f in "$@"; do
  [ -f "$f" ] || continue
  if "$objdump" -p "$f" | grep -iE 'DLL Name: *(libgcc|libstdc\+\+|libwinpthread)' >/dev/null; then
    echo "$f imports a compiler runtime DLL:"; "$objdump" -p "$f" | grep -i 'DLL Name'; status=1
  fi
done
[ $status -eq 0 ] && echo "no compiler runtime DLLs imported by: $*"
exit $status
