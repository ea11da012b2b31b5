#!/usr/bin/env bash
# run-fuzzer.sh PROGRAM WORKDIR SEED_CORPUS SECONDS: a bounded libFuzzer run that starts from the seeds.
set -eu
program=$1 work=$2 seeds=$3 seconds=$4
rm -rf "$work"; mkdir -p "$work/corpus"
dirs=("$work/corpus")
[ -d "$seeds" ] && dirs+=("$seeds")
cd "$work"
exec "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -print_final_stats=1 "${dirs[@]}"
