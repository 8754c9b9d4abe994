#!/usr/bin/env bash
# A long fuzzing campaign of one target, outside CI.
#
#   fuzz/campaign.sh TARGET SECONDS [WORKERS] [BUILD_DIR]
#
# Runs WORKERS processes of build-fuzz/bin/TARGET (default 1) for SECONDS
# each, from the target's corpus, at a low priority. Every worker writes its
# log and artifacts (crash-, leak-, timeout-, oom- files) under
# BUILD_DIR/campaign/TARGET (default build-fuzz); an input that runs longer
# than 10 seconds is reported as a hang. At the end the inputs that cover
# something new are merged into fuzz/corpus/TARGET, and a line gives the
# figures: runs, CPU seconds, artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:?target}
seconds=${2:?seconds}
workers=${3:-1}
build=${4:-build-fuzz}
binary="$build/bin/$target"
[ -x "$binary" ] || { echo "no $binary: build with -DZENTORIX_FUZZ=ON" >&2; exit 2; }

out="$build/campaign/$target"
mkdir -p "$out/corpus" "$out/artifacts" "fuzz/corpus/$target"
cp -r "fuzz/corpus/$target/." "$out/corpus/"

start=$(date +%s)
pids=()
# A worker that stops at a finding starts again for the time that is left,
# so one crash does not end a worker's share of the campaign.
for w in $(seq 1 "$workers"); do
  (
    status=0
    : > "$out/worker-$w.log"
    while left=$((start + seconds - $(date +%s))) && [ "$left" -gt 0 ]; do
      nice -n 10 "$binary" -max_total_time="$left" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/" \
        "$out/corpus" >> "$out/worker-$w.log" 2>&1 || status=1
    done
    exit "$status"
  ) &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
end=$(date +%s)
# The CPU time of the workers (user and system), from the shell's children.
times > "$out/times"
cpu=$(tail -1 "$out/times" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/);
  printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')

runs=0
for w in $(seq 1 "$workers"); do
  for r in $(sed -n 's/^stat::number_of_executed_units: *//p' "$out/worker-$w.log"); do
    runs=$((runs + r))
  done
done
"$binary" -merge=1 "fuzz/corpus/$target" "$out/corpus" > "$out/merge.log" 2>&1 || true
artifacts=$(ls "$out/artifacts" | wc -l)
echo "$target: $workers workers, $((end - start)) s, $cpu CPU s, $runs runs," \
  "$artifacts artifacts, status $status"
