#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test: the plain
# build in build/ (the benchmarks are built there too, so that they keep
# compiling), the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/, and the fuzz targets for a bounded time. First of all the
# code's format is checked against .clang-format. The number of build
# and test jobs is CMAKE_BUILD_PARALLEL_LEVEL when set, else the number of cores.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

echo "== Checking the code's format (.clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# Configuring prints pages of checks: they go to a log unless something fails.
configure() {
    local build=$1
    shift
    mkdir -p "$build"
    echo "== Configuring $build/ (output: $build/configure.log)"
    if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >"$build/configure.log" 2>&1; then
        cat "$build/configure.log" >&2
        exit 1
    fi
}

configure build -DKESTRINE_TESTS=ON -DKESTRINE_BENCH=ON -DKESTRINE_SANITIZE=OFF
echo "== Building build/"
cmake --build build -j "$jobs"
echo "== Testing build/"
ctest --test-dir build --output-on-failure -j "$jobs"

configure build-asan -DKESTRINE_TESTS=ON -DKESTRINE_SANITIZE=ON
echo "== Building build-asan/"
cmake --build build-asan -j "$jobs"
echo "== Testing build-asan/"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [ -x scripts/fuzz.sh ]; then
    echo "== Fuzzing"
    scripts/fuzz.sh
fi
