#!/usr/bin/env bash
# Sets up the machine, builds (any compiler warning fails it), and runs every
# test: the packages first (as root: installed, served from, upgraded and
# purged), then the test suites.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh -DHOST_WARNINGS_AS_ERRORS=ON
scripts/package-test.sh build
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)" --timeout 300
