#!/usr/bin/env bash
# Builds the project twice more and runs the tests there: with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/, every test)
# and with ThreadSanitizer (build-tsan/, the test programs whose code under
# test runs threads: the listener, the log, the record store, the scanner
# reader and the request roads). Any sanitizer report fails the run.
# Benchmarks are left out of both.
#   scripts/test-sanitizers.sh [asan|tsan]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
kinds=("$@")
if ((${#kinds[@]} == 0)); then kinds=(asan tsan); fi
scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
symbolizer=$(command -v llvm-symbolizer || true)
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1${symbolizer:+:external_symbolizer_path=$symbolizer}
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/sanitizers/tsan.supp${symbolizer:+:external_symbolizer_path=$symbolizer}
thread_tests=(host_tests doorlock_tests member_tests police_tests log_tests device_tests)

for kind in "${kinds[@]}"; do
  case $kind in
  asan) option=-DHOST_ENABLE_ASAN=ON ;;
  tsan) option=-DHOST_ENABLE_TSAN=ON ;;
  *)
    echo "unknown sanitizer build: $kind (asan or tsan)" >&2
    exit 2
    ;;
  esac
  cmake -S . -B "build-$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$option" -DHOST_BUILD_BENCH=OFF \
    >/dev/null
  if [[ $kind == asan ]]; then
    cmake --build "build-$kind" -j"$(nproc)"
    (cd "build-$kind" && ctest --output-on-failure -j"$(nproc)" --timeout 600)
  else
    cmake --build "build-$kind" -j"$(nproc)" --target "${thread_tests[@]}"
    for program in "${thread_tests[@]}"; do
      echo "--- $program under ThreadSanitizer"
      (cd "build-$kind" && "bin/$program" --gtest_brief=1)
    done
  fi
done
