#!/usr/bin/env bash
# native_install_check.sh BUILD_TREE WORK PROJECT_FILE EXPECTED VERSION: installs the native build into WORK/stage,
# builds the consumer beside this script against it with find_package, and checks what the consumer reads from
# PROJECT_FILE and what the installed vantoinfo says its version is.
set -euo pipefail
build=$1 work=$2 project=$3 expected=$4 version=$5
here=$(dirname "$(realpath "$0")")
rm -rf "$work"; mkdir -p "$work"
cmake --install "$build" --prefix "$work/stage" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
cmake -S "$here/native_consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/stage" >"$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; exit 1; }
actual=$("$work/consumer/project_release" "$project")
[ "$actual" = "$expected" ] || { echo "FAIL: the consumer read '$actual' from $project, expected '$expected'"; exit 1; }
actual=$("$work/stage/bin/vantoinfo" --version)
[ "$actual" = "vantoinfo $version" ] || { echo "FAIL: installed vantoinfo --version says '$actual'"; exit 1; }
echo "the installed core reads $project as $expected; $actual"
