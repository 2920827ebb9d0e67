#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them: the two analysis passes on
# 105-line files, a whole scripted run on directory drives against the bare
# process start and against the floor program (the same file work in a static
# C program), and a whole boot-disk run on a fresh image against a script
# making the same floppy with the fewest mtools calls and the same run on
# directory drives, an F run on an image holding files against the same run on
# a directory drive, the host file work
# of the directory run alone (in-process and in a process of its own), and a
# boot-disk run with C: as a 2 GB dynamic VHD, qcow2 image and FAT32 volume
# against the same run with C: as a 2 GB raw FAT16 volume. Prints
# the figures and the ratios, and `kestrine --explain` on the 105-line files
# against the bare start. Extra arguments go to the benchmark binary
# (e.g. --benchmark_repetitions=5).
#   scripts/bench.sh [BUILD_DIR] [benchmark options...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
if [ $# -gt 0 ] && [[ "$1" != --* ]]; then
    build=$1
    shift
fi

scripts/deps.sh test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_BENCH=ON -DKESTRINE_TESTS=OFF >/dev/null
cmake --build "$build" --target kestrine_bench kestrine

results=$(mktemp)
trap 'rm -f "$results"' EXIT
"$build/kestrine_bench" --benchmark_out="$results" --benchmark_out_format=json "$@"

echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(uname -sr)"
echo "Date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
if command -v python3 >/dev/null; then
    python3 - "$results" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def ms(name):
    # The median when repeated, else the one figure; real time in ms.
    for aggregate in ("median", None):
        for run in runs:
            if run["run_name"].split("/")[0] == name and run.get("aggregate_name") == aggregate:
                scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
                return run["real_time"] * scale
    return None
def ratio(what, run, base, limit):
    a, b = ms(run), ms(base)
    if a is None or b is None:
        print(f"{what}: not measured")
        return
    verdict = "within" if a / b <= limit else "OVER"
    print(f"{what}: {a:.2f} ms / {b:.2f} ms = {a / b:.2f} ({verdict} {limit})")
for name in ("BM_checkconfig", "BM_checkautoexec"):
    t = ms(name)
    if t is not None:
        print(f"{name} (105 lines): {t * 1000:.1f} us per analysis")
ratio("whole run, directory drives / kestrine --version", "BM_WholeRun_DirectoryDrives", "BM_ProcessStart_Version", 1.5)
def counters(name, key):
    # The median's counters when repeated, else the one run's.
    for aggregate in ("median", None):
        for run in runs:
            if run["run_name"].split("/")[0] == name and run.get("aggregate_name") == aggregate and key in run:
                return run
    return None
turns = counters("BM_WholeRunAndStart_DirectoryDrives_InTurns", "ratio")
if turns:
    verdict = "within" if turns["ratio"] <= 1.5 else "OVER"
    print(f"  taken in turns: {turns['run_ms']:.2f} ms / {turns['start_ms']:.2f} ms = {turns['ratio']:.2f} ({verdict} 1.5)")
    print(f"  above the bare start: {turns['run_ms'] - turns['start_ms']:.2f} ms (half the start: {turns['start_ms'] / 2:.2f} ms)")
floor = counters("BM_WholeRunAndFloor_DirectoryDrives_InTurns", "ratio")
if floor:
    verdict = "within" if floor["ratio"] <= 1.5 else "OVER"
    print(f"whole run, directory drives / the floor program, taken in turns: {floor['run_ms']:.2f} ms / {floor['floor_ms']:.2f} ms = {floor['ratio']:.2f} ({verdict} 1.5)")
files, own = ms("BM_HostFileWork_OfTheDirectoryRun"), counters("BM_HostFileWork_InAProcessOfItsOwn", "above_empty_ms")
if files is not None and own:
    print(f"  its host file work alone: {files:.2f} ms in-process, {own['above_empty_ms']:.2f} ms in a process of its own")
ratio("--explain, 105 + 105 lines / kestrine --version", "BM_Explain_Text_105Lines", "BM_ProcessStart_Version", 1.2)
ratio("--explain=json, 105 + 105 lines / kestrine --version", "BM_Explain_Json_105Lines", "BM_ProcessStart_Version", 1.2)
explain = counters("BM_ExplainAndStart_InTurns", "ratio")
if explain:
    verdict = "within" if explain["ratio"] <= 1.2 else "OVER"
    print(f"  taken in turns: {explain['explain_ms']:.2f} ms / {explain['start_ms']:.2f} ms = {explain['ratio']:.2f} ({verdict} 1.2)")
crowded = counters("BM_WholeRun_ManyFilesInRootAndPlain_InTurns", "ratio")
if crowded:
    verdict = "within" if crowded["ratio"] <= 1.1 else "OVER"
    print(f"whole run, 100,000 files in C:'s root / the plain PC, taken in turns: {crowded['crowded_ms']:.2f} ms / {crowded['plain_ms']:.2f} ms = {crowded['ratio']:.2f} ({verdict} 1.1); peak memory {crowded['peak_mb']:.1f} MB (goal 6)")
json_text = counters("BM_ExplainJsonAndText_InTurns", "ratio")
if json_text:
    verdict = "within" if json_text["ratio"] <= 1.3 else "OVER"
    print(f"--explain=json / --explain, taken in turns: {json_text['json_ms']:.2f} ms / {json_text['text_ms']:.2f} ms = {json_text['ratio']:.2f} ({verdict} 1.3)")
ratio("whole run, fresh image / the run on directory drives", "BM_WholeRun_FreshImage", "BM_WholeRun_DirectoryDrives", 1.2)
for name, what in (("BM_FreshImageAndDirectoryRun_InTurns", "fresh image / directory drives"),
                   ("BM_FRuns_ImageAndDirectory_InTurns", "F run, image / directory drive")):
    taken = counters(name, "ratio")
    if taken:
        verdict = "within" if taken["ratio"] <= 1.2 else "OVER"
        print(f"  {what}, taken in turns: {taken['image_ms']:.2f} ms / {taken['directory_ms']:.2f} ms = {taken['ratio']:.2f} ({verdict} 1.2)")
ratio("F run, image with files / directory drive with files", "BM_FRun_ImageWithFiles", "BM_FRun_DirectoryWithFiles", 1.2)
ratio("whole run, fresh image / make_floppy.sh", "BM_WholeRun_FreshImage", "BM_MakeFloppyScript_FewestMtoolsCalls", 1.0)
for name, what in (("BM_HardDisk_DynamicVhdAndFat16_InTurns", "2 GB C: as a dynamic VHD"),
                   ("BM_HardDisk_Qcow2AndFat16_InTurns", "2 GB C: as a qcow2 image"),
                   ("BM_HardDisk_Qcow2FirstRunAndFat16_InTurns", "2 GB C: as a qcow2 image, first run on both"),
                   ("BM_HardDisk_Fat32AndFat16_InTurns", "2 GB C: as a raw FAT32 volume")):
    taken = counters(name, "ratio")
    if taken:
        verdict = "within" if taken["ratio"] <= 1.2 else "OVER"
        print(f"{what} / a raw FAT16 volume, taken in turns: {taken['image_ms']:.2f} ms / {taken['fat16_ms']:.2f} ms = {taken['ratio']:.2f} ({verdict} 1.2)")
EOF
fi
