#!/usr/bin/env bash
# Checks that every C and C++ source of the project is formatted as
# .clang-format says; lists the files that are not. `cmake --build build
# --target format` (or clang-format -i on the files) fixes them.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
