#!/usr/bin/env bash
# Installs the Debian packages that are missing for one purpose:
#   scripts/deps.sh build   building and running Kestrine (what the demo needs)
#   scripts/deps.sh test    the above, plus the test tools and the fuzzing compiler
# As root it installs them through apt-get (its output goes to build/apt.log);
# otherwise it names what is missing and fails, or says nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

purpose=${1:-build}
# libncurses-dev holds ncurses' archives (libncursesw.a, libtinfo.a) too, which
# the program's static link takes; libc6-dev, which g++ brings, glibc's.
build_packages=(cmake g++ ninja-build pkg-config libncurses-dev nlohmann-json3-dev)
# mtools, dosfstools, DOSBox and QEMU read back and boot what the tests make
# (qemu-img checks the containers; faketime holds the clock still for twins);
# nasm assembles the test boot code; clang builds the fuzz targets, and llvm's
# llvm-profdata and llvm-cov report their coverage (scripts/fuzz.sh --coverage).
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev mtools dosfstools dosbox
               qemu-system-x86 qemu-utils faketime strace nasm tmux clang clang-format llvm)
case "$purpose" in
    build) packages=("${build_packages[@]}") ;;
    test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
    *) echo "usage: scripts/deps.sh [build|test]" >&2; exit 2 ;;
esac

log=build/apt.log
updated=no

installed() {
    [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

known_to_apt() {
    apt-cache show --no-all-versions "$1" >/dev/null 2>&1
}

# clang's sanitizer and libFuzzer runtime, named after the installed clang's
# major version: its own package where this release has one, else inside the
# common package (older releases).
clang_runtime() {
    local major
    major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
    [ -n "$major" ] || return 0
    if installed "libclang-rt-$major-dev" || known_to_apt "libclang-rt-$major-dev"; then
        echo "libclang-rt-$major-dev"
    else
        echo "libclang-common-$major-dev"
    fi
}

missing_of() {
    local package
    for package in "$@"; do
        installed "$package" || echo "$package"
    done
}

apt_install() {
    [ $# -gt 0 ] || return 0
    mkdir -p "$(dirname "$log")"
    echo "Installing Debian packages: $* (apt's output: $log)"
    export DEBIAN_FRONTEND=noninteractive
    if [ "$updated" = no ]; then
        if ! apt-get update >>"$log" 2>&1; then
            tail -n 20 "$log" >&2
            echo "apt-get update failed; see $log" >&2
            exit 1
        fi
        updated=yes
    fi
    if ! apt-get install -y "$@" >>"$log" 2>&1; then
        tail -n 20 "$log" >&2
        echo "apt-get install failed; see $log" >&2
        exit 1
    fi
}

mapfile -t missing < <(missing_of "${packages[@]}")
runtime=()
if [ "$purpose" = test ]; then
    mapfile -t runtime < <(missing_of $(clang_runtime))
fi

if [ "$(id -u)" -ne 0 ]; then
    missing+=("${runtime[@]}")
    [ ${#missing[@]} -eq 0 ] && exit 0
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
fi

apt_install "${missing[@]}"
if [ "$purpose" = test ]; then
    # Only now is clang surely there to say which runtime it needs.
    mapfile -t runtime < <(missing_of $(clang_runtime))
    apt_install "${runtime[@]}"
fi
