#!/usr/bin/env bash
# A bounded fuzz campaign: builds the libFuzzer target with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer, makes the seed streams, and fuzzes for a fixed time
# starting from the seeds (builder-made streams and windows of real ones) and fuzz/corpus.
#
# Usage: fuzz/campaign.sh [-m MINUTES] [-j JOBS] [-b BUILD_DIR] [--merge]
#   -m  minutes of fuzzing (default 5)          -j  fuzzing processes (default: cores)
#   -b  build directory (default build-fuzz)    --merge  replace fuzz/corpus afterwards by
#                                                 the smallest set of inputs that reaches
#                                                 every edge reached
# Crashes, hangs and leaks are written to BUILD_DIR/findings/; the script fails when
# there are any. Replay one with: BUILD_DIR/fuzz/psinspect_fuzz FILE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=5
jobs=$(nproc)
build_dir=build-fuzz
merge=0
while [ $# -gt 0 ]; do
  case $1 in
    -m) minutes=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    -b) build_dir=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    *) sed -n '2,13p' "$0" >&2; exit 2 ;;
  esac
done
case $build_dir in /*) ;; *) build_dir=$root/$build_dir ;; esac

CXX=${CXX:-clang++} cmake -S "$root" -B "$build_dir" -DPSINSPECT_FUZZ=ON -DPSINSPECT_SANITIZE=ON \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs" --target psinspect_fuzz psinspect_fuzz_seeds

fuzzer=$build_dir/fuzz/psinspect_fuzz
work=$build_dir/campaign
seeds=$build_dir/seeds
findings=$build_dir/findings
rm -rf "$work" "$seeds"
mkdir -p "$work" "$seeds" "$findings"
"$build_dir/fuzz/psinspect_fuzz_seeds" "$seeds"
# Real streams: the committed sample and, when ffmpeg and mplex are there, the streams
# the real-stream suite makes. Inputs are at most 4 KiB, so each stream gives four
# windows of that size, at its start and at a quarter, half and three quarters of it.
real=$build_dir/realstreams
rm -rf "$real"
mkdir -p "$real"
cp "$root"/tests/data/*.mpg "$real/" 2>/dev/null || true
if command -v ffmpeg >/dev/null && command -v mplex >/dev/null; then
  bash "$root/tests/realstreams/make_fixtures.sh" "$real" >/dev/null 2>&1 || echo "real-stream fixtures not made" >&2
fi
for file in "$real"/*; do
  [ -f "$file" ] || continue
  size=$(stat -c %s "$file")
  for quarter in 0 1 2 3; do
    dd if="$file" of="$seeds/real-$(basename "$file")-$quarter" bs=2048 skip=$((size * quarter / 4 / 2048)) count=2 \
      status=none
  done
done
echo "seeds: $(find "$seeds" -type f | wc -l)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
echo "fuzzing for $minutes min with $jobs processes"
"$fuzzer" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -dict="$root/fuzz/stream.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
  "$work" "$seeds" "$root/fuzz/corpus" 2>&1 | tee "$build_dir/campaign.log" | grep --line-buffered -E '^#[0-9]+: |stat::' || true

if [ "$merge" -eq 1 ]; then
  # The smallest set that reaches every edge reached so far replaces fuzz/corpus.
  merged=$build_dir/merged
  rm -rf "$merged"
  mkdir -p "$merged"
  "$fuzzer" -merge=1 -use_counters=0 -max_len=4096 "$merged" "$root/fuzz/corpus" "$work" "$seeds" 2>&1 |
    grep -E 'MERGE-OUTER: [0-9]+ new files' || true
  rm -f "$root"/fuzz/corpus/*
  cp "$merged"/* "$root/fuzz/corpus/"
  echo "fuzz/corpus: $(find "$root/fuzz/corpus" -type f | wc -l) inputs"
fi
if compgen -G "$findings/*" >/dev/null; then
  echo "findings:" >&2
  ls -l "$findings" >&2
  exit 1
fi
