#!/usr/bin/env bash
# check-release-layout.sh ZIP LAYOUT BUILD_TREE: fails unless the zip holds exactly the files LAYOUT lists, below one
# top folder named after the zip. A LAYOUT line "path [name]" counts only when BUILD_TREE ships the tool name
# (package/shipped_tools.txt, written when the tree is configured). A line with a "*" (docs/*.md) stands for one
# or more files of a folder that grows: it must match at least one, and the files it matches are not listed.
set -euo pipefail
zip=$1 layout=$2 build=$3
top=$(basename "$zip" .zip)
patterns=$(grep -vE '^(#|$)' "$layout" | awk '$1 ~ /\*/ {print $1}')
expected=$(grep -vE '^(#|$)' "$layout" | awk '$1 !~ /\*/' | while read -r path tag; do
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
actual=$(sed "s|^$top/||" <<<"$actual")
while read -r pattern; do
  [ -n "$pattern" ] || continue
  # shellcheck disable=SC2053  # the pattern is meant as a glob
  matched=$(while read -r f; do if [[ $f == $pattern ]]; then echo "$f"; fi; done <<<"$actual")
  [ -n "$matched" ] || { echo "no file of the zip matches $pattern"; exit 1; }
  actual=$(grep -vxF -f <(echo "$matched") <<<"$actual" || true)
done <<<"$patterns"
if ! difference=$(diff <(echo "$expected") <(echo "$actual")); then
  echo "the zip's files differ from $layout (< expected, > in the zip):"; echo "$difference"; exit 1
fi
echo "$(wc -l <<<"$expected") files as listed in $layout"
