#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libpugixml-dev libsqlite3-dev libsodium-dev libpq-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-translations-l10n fonts-wqy-zenhei sqlite3 ccache postgresql
  clang libclang-rt-14-dev llvm clang-format
  gcc-multilib g++-multilib
  file lintian
  libsystemd-dev systemd desktop-file-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
