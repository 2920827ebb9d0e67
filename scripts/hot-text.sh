#!/usr/bin/env bash
# Makes src/hot_text.ld anew: builds the program (Release, in build-hot/ or
# BUILD_DIR), runs the benchmarks' boot-disk runs under callgrind (onto a
# folder drive A: and onto a fresh floppy image) and lists the code they
# executed, for the static link to lay out together. Run it after a change that
# adds, renames or moves much of what a run executes; a stale list only costs
# speed. Needs valgrind and python3.
#   scripts/hot-text.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-hot}

for tool in valgrind python3 mformat; do
    command -v "$tool" >/dev/null || { echo "hot-text.sh: $tool is needed" >&2; exit 1; }
done
map=$(realpath -m "$build/kestrine.map")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_TESTS=OFF \
    "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-Map,$map,--no-demangle" >/dev/null
cmake --build "$build" --target kestrine

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/make_pc.cpp" <<'EOF'
#include "bench_pc.h"
int main(int, char** argv) { benchpc::put_hard_disk(argv[1]); }
EOF
c++ -std=c++20 -O1 -Ibench -Isrc -o "$work/make_pc" "$work/make_pc.cpp" bench/bench_pc.cpp
"$work/make_pc" "$work/pc"
mkdir -p "$work/pc/A"
: >"$work/pc/a.img"

profile() {
    local out=$1 drive_a=$2 keys=$3
    valgrind --tool=callgrind --demangle=no --callgrind-out-file="$out" "$build/kestrine" \
        --drive "C=$work/pc/C" --drive "A=$drive_a" --cd 'C:\GAME' --keys "$keys" >/dev/null 2>&1
}
profile "$work/folder.out" "$work/pc/A" '<enter><space>'
profile "$work/image.out" "$work/pc/a.img" '<enter><enter><space>'
python3 scripts/hot_text.py "$map" "$work/folder.out" "$work/image.out" >src/hot_text.ld
echo "src/hot_text.ld: $(grep -c '^    \*' src/hot_text.ld) input sections"
