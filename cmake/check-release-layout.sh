#!/usr/bin/env bash
# check-release-layout.sh ZIP LAYOUT BUILD_TREE: fails unless the zip holds exactly the files LAYOUT lists, below one
# top folder named after the zip. A LAYOUT line "path [name]" counts only when BUILD_TREE ships the tool name
# (package/shipped_tools.txt, written when the tree is configured).
set -euo pipefail
zip=$1 layout=$2 build=$3
top=$(basename "$zip" .zip)
expected=$(grep -vE '^(#|$)' "$layout" | while read -r path tag; do
  if [ -n "$tag" ]; then
    name=${tag#[}; name=${name%]}
    grep -qx "$name" "$build/package/shipped_tools.txt" || continue
  fi
  echo "$path"
done | sort)
# CMake reads zips itself, so no unzip program is needed.
actual=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
unexpected=$(grep -v "^$top/" <<<"$actual" || true)
[ -z "$unexpected" ] || { echo "outside the top folder $top/:"; echo "$unexpected"; exit 1; }
if ! difference=$(diff <(echo "$expected") <(sed "s|^$top/||" <<<"$actual")); then
  echo "the zip's files differ from $layout (< expected, > in the zip):"; echo "$difference"; exit 1
fi
echo "$(wc -l <<<"$expected") files as listed in $layout"
