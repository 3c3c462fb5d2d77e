#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) into build-fuzz/ and runs each one on its seed
# corpus with its dictionary for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 30] [target...]
# What a run finds beyond the seeds is kept in build-fuzz/corpus/<target>,
# so longer runs build on earlier ones; an input that breaks a target is
# saved as build-fuzz/artifacts/<target>-crash-... and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHOST_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=($(sed -n '/^set(FUZZ_TARGETS/,/)/{s/set(FUZZ_TARGETS//;s/)//;p}' fuzz/CMakeLists.txt))
fi
# The targets' files (logs, Client.db, Option.ini) go to memory when it can
# be had: disk syncs would slow the runs tenfold.
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p build-fuzz/artifacts build-fuzz/logs

passed=0
failed=0
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target"
  options=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1
           -dict="fuzz/dict/$target.dict" -artifact_prefix="build-fuzz/artifacts/$target-")
  # Requests reach the 16384-byte limit and beyond.
  if [[ $target == RequestFramingFuzz ]]; then options+=(-max_len=17000); fi
  log=build-fuzz/logs/$target.log
  if "build-fuzz/bin/$target" "${options[@]}" "build-fuzz/corpus/$target" "fuzz/corpus/$target" \
      >"$log" 2>&1; then
    echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') inputs, nothing found"
    passed=$((passed + 1))
  else
    echo "$target: FAILED (log: $log)"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz targets: $passed passed, $failed failed"
((failed == 0))
