#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when
# they are missing (as root through apt-get; otherwise it only says what is missing).
set -euo pipefail

packages=(cmake g++ ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev
          libbenchmark-dev mtools dosfstools dosbox tmux clang libclang-rt-14-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
else
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
