#!/usr/bin/env bash
# Builds the project twice more with clang and runs every test there: with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/) and with
# ThreadSanitizer (build-tsan/). Any sanitizer report fails the run, and so
# does any compiler warning: the main build uses gcc, so clang's warnings are
# caught here. Light optimisation and line tables only keep the builds quick;
# assertions stay on. Benchmarks are left out of both.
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

for kind in "${kinds[@]}"; do
  case $kind in
  asan) option=-DHOST_ENABLE_ASAN=ON ;;
  tsan) option=-DHOST_ENABLE_TSAN=ON ;;
  *)
    echo "unknown sanitizer build: $kind (asan or tsan)" >&2
    exit 2
    ;;
  esac
  flags="-O1 -gline-tables-only"
  CC=clang CXX=clang++ cmake -S . -B "build-$kind" "$option" -DHOST_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=$flags" "-DCMAKE_CXX_FLAGS_DEBUG=$flags" \
    -DHOST_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build "build-$kind" -j"$(nproc)"
  (cd "build-$kind" && ctest --output-on-failure -j"$(nproc)" --timeout 600)
done
