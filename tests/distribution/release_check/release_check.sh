#!/usr/bin/env bash
# The steps of the release check (see CMakeLists.txt beside this file), one per command:
#   machine WINE_PREFIX_SCRIPT SAMPLE_MACHINE   makes the Wine prefix and lays out the sample machine in it
#   unpack ZIP TREE_PARENT                 unpacks the release; the tree is TREE_PARENT/<zip name>
#   import-libraries TREE DEF              the MSVC import libraries name every export, decorated as MSVC expects
#   build-consumer SOURCE BUILD TOOLCHAIN TREE
#   config-refusals SOURCE WORK TOOLCHAIN32 TREE   the package config refuses what it cannot serve, saying why
#   run-consumer TREE CONSUMER_EXE ARCH WORK
#   msvc-consumer SOURCE TREE ARCH WORK     a consumer linked by lld-link against vantoenum.lib, run under Wine
#   register-com TREE WORK CONSUMER64 CONSUMER32 RECORDER64 RECORDER32
#   version-resources TREE READER VERSION
# Windows programs run under Wine in the prefix that WINEPREFIX names.
set -euo pipefail

fail() { echo "FAIL: $*"; exit 1; }

# A fresh copy of the release tree at $2, so that a step may add to it without touching the unpacked release.
copy_tree() {
  rm -rf "$2"; mkdir -p "$(dirname "$2")"; cp -r "$1" "$2"
}

# The recording stand-in's log (UTF-16) as UTF-8 lines; nothing when it never ran.
recorded() {
  [ -f "$1.log" ] && iconv -f UTF-16LE -t UTF-8 "$1.log" || true
}

machine() {
  "$1" init
  wine "$2" </dev/null
}

unpack() {
  local zip=$1 parent=$2
  rm -rf "$parent"; mkdir -p "$parent"
  local zip_path
  zip_path=$(realpath "$zip")
  (cd "$parent" && cmake -E tar xf "$zip_path")
  echo "unpacked into $parent/$(basename "$zip" .zip)"
}

import_libraries() {
  local tree=$1 def=$2 arch prefix nm names symbols members status=0
  names=$(sed -n '/^EXPORTS/,$p' "$def" | tail -n +2 | awk 'NF {print $1}')
  for arch in x64 x86; do
    # x86 C names carry a leading underscore; x64 names are plain.
    if [ $arch = x64 ]; then nm=x86_64-w64-mingw32-nm prefix=__imp_; else nm=i686-w64-mingw32-nm prefix=__imp__; fi
    symbols=$("$nm" "$tree/lib/$arch/vantoenum.lib")
    for name in $names; do
      grep -qE " I $prefix$name\$" <<<"$symbols" || { echo "lib/$arch/vantoenum.lib lacks $prefix$name"; status=1; }
    done
  done
  # A shipped file does not tell where it was built: every member is named after the DLL, as Microsoft's lib
  # tool names them.
  for arch in x64 x86; do
    members=$(llvm-ar t "$tree/lib/$arch/vantoenum.lib" | sort -u)
    [ "$members" = vantoenum.dll ] ||
      { echo "lib/$arch/vantoenum.lib has members named $(tr '\n' ' ' <<<"$members")"; status=1; }
  done
  [ $status -eq 0 ] && echo "both vantoenum.lib name all $(wc -w <<<"$names") exports, in members named vantoenum.dll"
  return $status
}

build_consumer() {
  local source=$1 build=$2 toolchain=$3 tree=$4
  rm -rf "$build"
  # The project's cross toolchains keep find_package inside the MinGW sysroot; naming the package folder is how
  # a consumer with such a toolchain points at the release.
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -Dvantoenum_DIR="$tree/lib/cmake/vantoenum" >"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
  cmake --build "$build" >>"$build.log" 2>&1 || { cat "$build.log"; exit 1; }
  echo "built $build/consumer.exe"
}

# The package config refuses a Linux consumer, and an x86 consumer of a tree that holds only the x64 build.
config_refusals() {
  local source=$1 work=$2 toolchain32=$3 tree=$4 log
  rm -rf "$work"; mkdir -p "$work"
  log=$work/native.log
  if cmake -S "$source" -B "$work/native" -Dvantoenum_DIR="$tree/lib/cmake/vantoenum" >"$log" 2>&1; then
    fail "a Linux consumer found the Windows package"
  fi
  grep -q 'this vantoenum release is for Windows' "$log" || { cat "$log"; fail "no reason given to a Linux consumer"; }
  copy_tree "$tree" "$work/x64-only"
  rm -rf "$work/x64-only/bin/x86" "$work/x64-only/lib/x86"
  log=$work/x86.log
  if cmake -S "$source" -B "$work/x86" -DCMAKE_TOOLCHAIN_FILE="$toolchain32" \
           -Dvantoenum_DIR="$work/x64-only/lib/cmake/vantoenum" >"$log" 2>&1; then
    fail "an x86 consumer found a tree without x86"
  fi
  grep -q 'this release tree has no x86 build' "$log" || { cat "$log"; fail "no reason given to an x86 consumer"; }
  echo "refused, with the reason: a Linux consumer, and an x86 consumer of an x64-only tree"
}

# The consumer, run from bin/<arch> of a copy of the release, on the sample machine of the prefix.
run_consumer() {
  local tree=$1 consumer=$2 arch=$3 work=$4 output
  copy_tree "$tree" "$work/tree"
  cp "$consumer" "$work/tree/bin/$arch/"
  printf '[Project]\r\nVANTO_Version = "4.7.0.3 x64"\r\n' >"$work/project.vanto"
  output=$(wine "$work/tree/bin/$arch/consumer.exe" list </dev/null
           wine "$work/tree/bin/$arch/consumer.exe" start "$(winepath -w "$work/project.vanto")" </dev/null)
  output=${output//$'\r'/}
  echo "$output"
  grep -qx 'installations: 5' <<<"$output" || fail "the sample machine has 5 installations"
  grep -qxF '4 7 Unicode x64 C:\Program Files\Quorvex\Vanto 4.7' <<<"$output" || fail "4.7 x64 is not listed"
  grep -qxF 'start: C:\Program Files\Quorvex\Vanto 4.7' <<<"$output" || fail "the 4.7 project does not start 4.7"
}

# A consumer as a Visual Studio user links it, with the MSVC-compatible lld-link instead: the release's
# vantoenum.lib and a kernel32.lib that llvm-dlltool makes from a .def, no C runtime, so that no Microsoft library
# is needed; x86 with /safeseh, which Visual Studio's x86 projects use by default. mingw-w64's C headers stand in
# for the Windows SDK's (vantoenum.h includes <wchar.h>). Run from bin/<arch> of a copy of the release, on the
# sample machine of the prefix.
msvc_consumer() {
  local source=$1 tree=$2 arch=$3 work=$4 target machine headers safeseh=() output
  rm -rf "$work"; mkdir -p "$work"
  if [ "$arch" = x64 ]; then
    target=x86_64-pc-windows-msvc machine=x64 headers=/usr/x86_64-w64-mingw32/include
    sed 's/@[0-9]*$//' "$source/kernel32.def" >"$work/kernel32.def"
    llvm-dlltool -m i386:x86-64 -d "$work/kernel32.def" -l "$work/kernel32.lib"
  else
    target=i686-pc-windows-msvc machine=x86 headers=/usr/i686-w64-mingw32/include safeseh=(/safeseh)
    llvm-dlltool -m i386 -k -d "$source/kernel32.def" -l "$work/kernel32.lib"
  fi
  clang --target=$target -O1 -c -isystem "$headers" -I "$tree/include" "$source/msvc_consumer.c" \
        -o "$work/msvc_consumer.obj"
  copy_tree "$tree" "$work/tree"
  lld-link /nologo /nodefaultlib /entry:start /subsystem:console /machine:$machine "${safeseh[@]}" \
           "$work/msvc_consumer.obj" "$tree/lib/$arch/vantoenum.lib" "$work/kernel32.lib" \
           /out:"$work/tree/bin/$arch/msvc_consumer.exe"
  echo "linked by lld-link /machine:$machine ${safeseh[*]}"
  printf '[Project]\r\nVANTO_Version = "4.7.0.3 x64"\r\n' >"$work/project.vanto"
  output=$(wine "$work/tree/bin/$arch/msvc_consumer.exe" "$(winepath -w "$work/project.vanto")" </dev/null)
  output=${output//$'\r'/}
  echo "$output"
  grep -qx 'installations: 5' <<<"$output" || fail "the sample machine has 5 installations"
  grep -qxF 'start: C:\Program Files\Quorvex\Vanto 4.7' <<<"$output" || fail "the 4.7 project does not start 4.7"
}

# registerCOM in the release layout: the x64 library runs bin\x86\Enlister.exe for a 32-bit image and
# bin\x64\Enlister.exe for a 64-bit one; the x86 library runs the tool beside itself for both. Recording
# stand-ins take the place of the tools.
register_com() {
  local tree=$1 work=$2 consumer64=$3 consumer32=$4 recorder64=$5 recorder32=$6
  copy_tree "$tree" "$work/tree"
  cp "$recorder64" "$work/tree/bin/x64/Enlister.exe"
  cp "$recorder32" "$work/tree/bin/x86/Enlister.exe"
  cp "$consumer64" "$work/tree/bin/x64/"
  cp "$consumer32" "$work/tree/bin/x86/"
  mkdir -p "$work/images"
  cp "$tree/bin/x86/vantoenum.dll" "$work/images/image32.dll"
  cp "$tree/bin/x64/vantoenum.dll" "$work/images/image64.dll"
  local tool64 tool32
  tool64=$(winepath -w "$work/tree/bin/x64/Enlister.exe")
  tool32=$(winepath -w "$work/tree/bin/x86/Enlister.exe")

  local cases=(
    "x64 image32.dll x86"
    "x64 image64.dll x64"
    "x86 image32.dll x86"
    "x86 image64.dll x86"
  )
  local c library image expected_arch image_path expected other result
  for c in "${cases[@]}"; do
    read -r library image expected_arch <<<"$c"
    rm -f "$work/tree/bin/x64/Enlister.exe.log" "$work/tree/bin/x86/Enlister.exe.log"
    image_path=$(winepath -w "$work/images/$image")
    result=$(wine "$work/tree/bin/$library/consumer.exe" register "$image_path" </dev/null)
    [ "${result//$'\r'/}" = "registerCOM: true" ] || fail "$library library, $image: $result"
    if [ "$expected_arch" = x64 ]; then expected="$tool64" other=x86; else expected="$tool32" other=x64; fi
    expected="$expected \"$image_path\""
    [ "$(recorded "$work/tree/bin/$expected_arch/Enlister.exe")" = "$expected" ] ||
      fail "$library library, $image: bin\\$expected_arch\\Enlister.exe recorded '$(recorded "$work/tree/bin/$expected_arch/Enlister.exe")', expected '$expected'"
    [ -z "$(recorded "$work/tree/bin/$other/Enlister.exe")" ] ||
      fail "$library library, $image: bin\\$other\\Enlister.exe ran too"
    echo "$library library, $image: bin\\$expected_arch\\Enlister.exe ran"
  done
}

# Every shipped image's version resource, read through the version API. VantoSelector.dll keeps the version
# block of its own (2.0.1.1); every other image carries the project's version and names.
version_resources() {
  local tree=$1 reader=$2 version=$3 file name report status=0 expect numbers
  numbers=$version
  while [ "$(tr -cd . <<<"$numbers" | wc -c)" -lt 3 ]; do numbers=$numbers.0; done
  for file in "$tree"/bin/*/*.dll "$tree"/bin/*/*.exe; do
    name=$(basename "$file")
    report=$(wine "$reader" "$(winepath -w "$file")" </dev/null) || { echo "$file: no version resource"; status=1; continue; }
    report=${report//$'\r'/}
    if [ "$name" = VantoSelector.dll ]; then
      expect=("FixedFileVersion=2.0.1.1" "FileVersion=2.0.1.1" "ProductVersion=2.0.1.1"
              "ProductName=VantoSelector Dynamic Link Library" "OriginalFilename=VantoSelector.dll")
    else
      local type=app
      [[ $name == *.dll ]] && type=dll
      expect=("FixedFileVersion=$numbers" "FixedProductVersion=$numbers" "FileType=$type"
              "FileVersion=$version" "ProductVersion=$version" "OriginalFilename=$name"
              "CompanyName=The vantoenum developers" "ProductName=vantoenum")
    fi
    local line
    for line in "${expect[@]}"; do
      grep -qxF "$line" <<<"$report" || { echo "${file#$tree/}: no $line in"; echo "$report"; status=1; }
    done
    grep -qE '^FileDescription=.+' <<<"$report" || { echo "${file#$tree/}: no description"; status=1; }
    echo "${file#$tree/}: $(grep -E '^(FileVersion|FileDescription)=' <<<"$report" | tr '\n' ' ')"
  done
  return $status
}

command=$1; shift
case "$command" in
  machine) machine "$@" ;;
  unpack) unpack "$@" ;;
  import-libraries) import_libraries "$@" ;;
  build-consumer) build_consumer "$@" ;;
  config-refusals) config_refusals "$@" ;;
  run-consumer) run_consumer "$@" ;;
  msvc-consumer) msvc_consumer "$@" ;;
  register-com) register_com "$@" ;;
  version-resources) version_resources "$@" ;;
  *) echo "release_check.sh: unknown step $command" >&2; exit 2 ;;
esac
