#!/usr/bin/env bash
# run-fuzzer.sh PROGRAM WORKDIR SEED_CORPUS --seconds S | --runs N
# A bounded libFuzzer run that starts from the seeds. --seconds runs for a time (scripts/fuzz: what is found
# depends on the machine's speed); --runs runs a fixed number of inputs from a fixed seed over the seed corpus, so
# that the same build finds the same inputs on every machine (the test command: it passes or fails the same way
# every time, and a new finding shows up in a long run of scripts/fuzz).
set -eu
program=$1 work=$2 seeds=$3 mode=$4 amount=$5
case $mode in
  --seconds) bound=(-max_total_time="$amount") ;;
  # The time limit only guards against a run that hangs; the runs end it long before.
  --runs) bound=(-runs="$amount" -seed=1 -max_total_time=900) ;;
  *) echo "run-fuzzer.sh: $mode: expected --seconds or --runs" >&2; exit 2 ;;
esac
rm -rf "$work"; mkdir -p "$work/corpus"
dirs=("$work/corpus")
[ -d "$seeds" ] && dirs+=("$seeds")
cd "$work"
exec "$program" "${bound[@]}" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 "${dirs[@]}"
