#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build-fuzz) and runs each
# for a bounded time on a copy of its seed corpus. A crash, a leak, a sanitizer
# report or a hang makes the script exit nonzero; the input that caused it is
# kept as build-fuzz/TARGET-crash-* (or -leak-, -timeout-, -oom-).
#   scripts/fuzz.sh [SECONDS]   time per target (default: FUZZ_SECONDS, else 20);
#                               give a larger number for a deeper run.
# Every tests/fuzz/fuzz_NAME.cpp is a target; tests/fuzz/corpus/NAME/ holds its
# seeds and tests/fuzz/NAME.dict its dictionary, both optional.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-20}}
jobs=$(nproc)
# Each input is written to a temp drive C:; memory-backed temp space is faster.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKESTRINE_FUZZ=ON -DKESTRINE_TESTS=OFF
targets=()
for source in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name#fuzz_}")
done
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
for target in "${targets[@]}"; do
    # The corpus grows in a scratch folder, so the seeds in the tree stay as they are.
    mkdir -p "$work/$target"
    if [ -d tests/fuzz/corpus/"$target" ]; then
        cp tests/fuzz/corpus/"$target"/* "$work/$target"/
    fi
    dict=()
    if [ -f tests/fuzz/"$target".dict ]; then
        dict=(-dict=tests/fuzz/"$target".dict)
    fi
    echo "fuzz_$target: ${seconds}s"
    if ! UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        build-fuzz/fuzz_"$target" "$work/$target" \
            -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
            "${dict[@]}" -artifact_prefix=build-fuzz/"$target"- \
            -print_final_stats=1 2>"$work/$target.log"; then
        tail -n 60 "$work/$target.log" >&2
        echo "fuzz_$target: FAILED" >&2
        status=1
    else
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ *DONE)' "$work/$target.log" || true
        echo "fuzz_$target: passed"
    fi
done
exit "$status"
