#!/usr/bin/env bash
# Installs what is missing, builds Kestrine and runs it in this terminal on a
# fresh copy of the bundled demo PC (examples/demo-pc) with a fresh floppy image
# in drive A:. Extra arguments go to kestrine (command words such as M or CHECK,
# or host options such as --mouse driver).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)" --target kestrine >/dev/null

pc=${KESTRINE_DEMO_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/kestrine-demo-XXXXXX")}
mkdir -p "$pc"
rm -rf "$pc/C"
cp -r examples/demo-pc/C "$pc/C"
[ -f "$pc/floppy.img" ] || : > "$pc/floppy.img"

status=0
build-release/kestrine --drive "C=$pc/C" --drive "A=$pc/floppy.img" --cd 'C:\GAMES\PLAY' "$@" || status=$?
echo
echo "Demo PC: $pc (drive C: is $pc/C, drive A: is the image $pc/floppy.img); exit status $status."
echo "Run the verification run on it: KESTRINE_DEMO_DIR=$pc scripts/demo.sh CHECK --mouse driver --cdrom D"
exit "$status"
