#!/usr/bin/env bash
# Checks that every C and C++ source of the project is formatted as
# .clang-format says and lists the files that are not; with --fix, formats
# them in place (`cmake --build build --target format` does the same).
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${1-} == --fix ]]; then
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format -i
else
  git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
fi
