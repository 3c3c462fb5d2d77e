#!/usr/bin/env bash
# Builds a stand-alone copy of the reference door-lock adapter (the simulated
# encoder in sim/) against an installed device-adapter.h and nothing else of
# the project, then checks that it exports every door-lock function of that
# header and reports the header's interface version when loaded.
#   scripts/adapter-build-test.sh [include folder]      (default: /usr/include)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
include=${1:-/usr/include}
header=$include/interface-host/device-adapter.h
[[ -f $header ]] || { echo "adapter build test: no $header" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The adapter's own files, as an integrator would copy them.
mkdir "$work/trace"
cp "$root"/sim/devices/{SimDoorlock.cpp,SimSettings.h,SimSettings.cpp,doorlock.map} "$work/"
cp "$root"/sim/trace/SimTrace.{h,cpp} "$work/trace/"
"${CXX:-c++}" -std=c++20 -Wall -Wextra -Werror -shared -fPIC -I"$include" -I"$work" \
    "$work"/SimDoorlock.cpp "$work"/SimSettings.cpp "$work"/trace/SimTrace.cpp \
    -Wl,--version-script="$work/doorlock.map" -Wl,--no-undefined -o "$work/libdoorlock.so"

expected=$(grep -o 'ih_doorlock_[a-z_]*(' "$header" | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$work/libdoorlock.so" | awk '$2 == "T" {print $3}' |
    grep '^ih_doorlock_' | sort -u)
if [[ $expected != "$exported" ]]; then
    echo "adapter build test: FAILED: the copy exports" $exported "instead of" $expected >&2
    exit 1
fi
version=$(sed -n 's/^#define IH_ADAPTER_INTERFACE_VERSION \([0-9]*\)$/\1/p' "$header")
loaded=$(python3 -c 'import ctypes, sys
print(ctypes.CDLL(sys.argv[1]).ih_doorlock_interface_version())' "$work/libdoorlock.so")
if [[ $loaded != "$version" ]]; then
    echo "adapter build test: FAILED: interface version $loaded, the header says $version" >&2
    exit 1
fi
echo "adapter build test: passed ($(wc -l <<<"$expected") functions, interface version $version)"
