#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build-fuzz) and runs each
# for a bounded time on a copy of its seed corpus. A crash, a leak, a sanitizer
# report or a hang makes the script exit nonzero; the input that caused it is
# kept as build-fuzz/TARGET-crash-* (or -leak-, -timeout-, -oom-).
#   scripts/fuzz.sh [--coverage] [SECONDS]
#       SECONDS: time per target (default: FUZZ_SECONDS, else 20); give a larger
#       number for a deeper run. --coverage: afterwards the targets are built
#       again with clang's coverage instrumentation (build-fuzz-cov), each runs
#       once over its corpus as the fuzzing left it, and the line coverage of
#       src/ by all corpora together is printed.
#   FUZZ_JOBS: parallel build jobs (default: CMAKE_BUILD_PARALLEL_LEVEL, else
#   all processors).
# Every tests/fuzz/fuzz_NAME.cpp is a target; tests/fuzz/corpus/NAME/ holds its
# seeds and tests/fuzz/NAME.dict its dictionary, both optional.
set -euo pipefail
cd "$(dirname "$0")/.."

coverage=no
if [ "${1:-}" = --coverage ]; then
    coverage=yes
    shift
fi
seconds=${1:-${FUZZ_SECONDS:-20}}
jobs=${FUZZ_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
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

if [ "$coverage" = yes ]; then
    # The LLVM tools of the clang that builds: their profile format must match.
    major=$(clang++ --version | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1)
    llvm_tool() {
        local candidate
        for candidate in "$1-$major" "/usr/lib/llvm-$major/bin/$1" "$1"; do
            if command -v "$candidate" >/dev/null 2>&1; then
                echo "$candidate"
                return
            fi
        done
        echo "fuzz coverage: $1 for clang $major not found (Debian package llvm-$major)" >&2
        exit 1
    }
    profdata=$(llvm_tool llvm-profdata)
    cov=$(llvm_tool llvm-cov)
    flags="-fprofile-instr-generate -fcoverage-mapping"
    cmake -S . -B build-fuzz-cov -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DKESTRINE_FUZZ=ON -DKESTRINE_TESTS=OFF \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
    cmake --build build-fuzz-cov -j "$jobs" --target "${targets[@]/#/fuzz_}"
    mkdir -p "$work/profiles"
    objects=()
    for target in "${targets[@]}"; do
        # One pass over the corpus; an input that fails was reported above.
        LLVM_PROFILE_FILE="$work/profiles/$target-%p.profraw" \
            build-fuzz-cov/fuzz_"$target" -runs=0 -timeout=60 -rss_limit_mb=2048 "$work/$target" \
            >"$work/$target.cov.log" 2>&1 || echo "fuzz coverage: fuzz_$target failed over its corpus" >&2
        objects+=(-object "build-fuzz-cov/fuzz_$target")
    done
    # Kept for a look at the lines: llvm-cov show build-fuzz-cov/fuzz_run -instr-profile=build-fuzz-cov/fuzz.profdata
    "$profdata" merge -sparse "$work"/profiles/*.profraw -o build-fuzz-cov/fuzz.profdata
    # The first object is the binary, the others follow with -object.
    report=$("$cov" report "${objects[@]:1}" -instr-profile=build-fuzz-cov/fuzz.profdata "$PWD/src" 2>/dev/null)
    echo "$report"
    total=$(echo "$report" | awk '$1 == "TOTAL" { print $10 }')
    echo "fuzz coverage: ${total:-unknown} of the lines of src/ (all corpora together)"
fi
exit "$status"
