#!/usr/bin/env bash
# `vantoinfo container convert` of a folder of MiB in 1000 streams (files of 0.5 to 1.5 times the mean size) to a
# portable container with 32-bit offsets, and of that container back to a folder, against `cp -r` of the folder,
# in one run (best of the rounds, which alternate between the three). Every source is written out, dropped from the
# page cache and read once before the timing (as page_cache.h does for the read benchmark), so each sits in the
# cache as read-ahead puts it; every target is new (removed before each round) and written into the page cache.
# The container's close forces it to disk; cp and the folder target do not force theirs.
#
# usage: container_convert_bench.sh VANTOINFO [MiB] [rounds]
set -euo pipefail
tool=$1
mib=${2:-256}
rounds=${3:-3}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vanto_convert_XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Drops a file's clean pages from the page cache, then reads it once.
cache_as_read_ahead() {
  sync "$@"
  for f in "$@"; do dd if="$f" iflag=nocache count=0 status=none; done
  cat "$@" >/dev/null
}

mean=$((mib * 1048576 / 1000))
head -c $((mib * 1048576 * 3 / 2 + 1048576)) /dev/urandom >"$scratch/pool"
mkdir "$scratch/folder"
for i in $(seq 0 999); do
  size=$((mean / 2 + mean * ((i * 7919) % 1000) / 1000))
  dd if="$scratch/pool" of="$scratch/folder/s$i.bin" iflag=skip_bytes,count_bytes skip=$((i * 1024)) count=$size \
    status=none
done
rm "$scratch/pool"
"$tool" container convert "$scratch/folder" "$scratch/source.db" --to portable32 >/dev/null
cache_as_read_ahead "$scratch"/folder/* "$scratch/source.db"

now() { date +%s%N; }
best_cp=0 best_to=0 best_back=0
keep_best() {  # name start
  local took=$(($(now) - $2))
  local current=${!1}
  if [ "$current" -eq 0 ] || [ "$took" -lt "$current" ]; then printf -v "$1" %d "$took"; fi
}
for round in $(seq 1 "$rounds"); do
  rm -rf "$scratch/copy" "$scratch/target.db" "$scratch/back"
  start=$(now); cp -r "$scratch/folder" "$scratch/copy"; keep_best best_cp "$start"
  start=$(now); "$tool" container convert "$scratch/folder" "$scratch/target.db" --to portable32 >/dev/null
  keep_best best_to "$start"
  start=$(now); "$tool" container convert "$scratch/source.db" "$scratch/back" --to folder >/dev/null
  keep_best best_back "$start"
done

echo "Container conversion, a folder of $mib MiB in 1000 streams (best of $rounds):"
printf '%-36s %10s %8s\n' "command" "seconds" "x cp -r"
row() { printf '%-36s %10.3f %8.2f\n' "$1" "$(echo "$2 / 1000000000" | bc -l)" "$(echo "$2 / $best_cp" | bc -l)"; }
row "cp -r folder" "$best_cp"
row "convert folder -> portable32" "$best_to"
row "convert portable32 -> folder" "$best_back"
