#!/bin/sh
# Renders the main window and every dialog to PNG files in docs/screenshots,
# without a display (Qt's offscreen platform).
#   scripts/screenshots.sh [build folder]      (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build=$root/$build ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DHOST_BUILD_BENCH=OFF
fi
cmake --build "$build" --target screenshots -j2
mkdir -p "$root/docs/screenshots"
QT_QPA_PLATFORM=offscreen "$build/bin/screenshots" "$root/docs/screenshots"
