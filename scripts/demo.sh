#!/usr/bin/env bash
# Installs what building needs when it is missing, builds Kestrine in build/
# and runs it in this terminal on the demo PC: drive C: is a copy of
# examples/demo-pc/C, drive A: a floppy image. The PC lives in build/demo (or
# in $KESTRINE_DEMO_DIR) and is kept from one run to the next, so that the
# verification run finds the floppy the boot-disk run wrote; --fresh starts
# again from the PC as shipped and an empty floppy. Other arguments go to
# kestrine: command words such as M or CHECK, host options such as --mouse driver.
#   scripts/demo.sh [--fresh] [KESTRINE ARGUMENTS...]
set -euo pipefail
self=$(realpath "$0")

# The demo folder as the caller named it, taken from the caller's directory.
pc=$(realpath -m "${KESTRINE_DEMO_DIR:-$(dirname "$0")/../build/demo}")
again=$0
[ -n "${KESTRINE_DEMO_DIR:-}" ] && again="KESTRINE_DEMO_DIR=$pc $0"
cd "$(dirname "$0")/.."

fresh=no
arguments=()
for argument in "$@"; do
    case "$argument" in
        --fresh) fresh=yes ;;
        --help)
            sed -n '2,/^set -/{/^set -/d;s/^# \{0,1\}//;p}' "$self"
            echo "Kestrine's own options: build/kestrine --help, docs/host.md, man -l docs/kestrine.1"
            exit 0 ;;
        *) arguments+=("$argument") ;;
    esac
done

scripts/deps.sh build
if [ ! -f build/CMakeCache.txt ]; then
    # The same configuration as scripts/test.sh's, without the tests, so that the
    # test command later reuses what is built here.
    mkdir -p build
    echo "Configuring build/ (output: build/configure.log)"
    if ! cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRINE_TESTS=OFF \
        >build/configure.log 2>&1; then
        cat build/configure.log >&2
        exit 1
    fi
fi
echo "Building build/kestrine"
cmake --build build --target kestrine

image=$pc/floppy.img
# Only what the demo itself makes is removed: the folder may be one the user named.
if [ "$fresh" = yes ]; then
    rm -rf "$pc/C" "$image"
fi
mkdir -p "$pc"
if [ ! -d "$pc/C" ]; then
    cp -r examples/demo-pc/C "$pc/C"
    echo "Demo PC made in $pc"
fi
[ -e "$image" ] || : >"$image"

# The command words, to tell the runs apart; option values are not words.
words=()
takes_value=no
for argument in ${arguments[@]+"${arguments[@]}"}; do
    if [ "$takes_value" = yes ]; then
        takes_value=no
        continue
    fi
    case "$argument" in
        --drive | --cd | --env | --keys | --screen | --dos-version | --windows | --mouse | --cdrom | --boot-sector)
            takes_value=yes ;;
        --*) ;;
        *) read -ra split <<<"${argument^^}"; words+=(${split[@]+"${split[@]}"}) ;;
    esac
done
said() {
    local word
    for word in ${words[@]+"${words[@]}"}; do
        [ "$word" = "$1" ] && return 0
    done
    return 1
}

fingerprint() { cksum "$@" 2>/dev/null || true; }
floppy_before=$(fingerprint "$image")
menu_before=$(fingerprint "$pc/C/CONFIG.SYS" "$pc/C/AUTOEXEC.BAT")

# Whatever the run stages in a temporary folder stays inside the demo folder
# and goes with the run, even when the run is killed.
scratch=$pc/tmp
rm -rf "$scratch"
mkdir -p "$scratch"
status=0
TMPDIR=$scratch build/kestrine --drive "C=$pc/C" --drive "A=$image" --cd 'C:\GAMES\PLAY' \
    ${arguments[@]+"${arguments[@]}"} || status=$?
rm -rf "$scratch"

case "$status" in
    0) meaning="" ;;
    1) meaning=" (the run was left at a dialogue, or could not go on)" ;;
    2) meaning=" (a usage error)" ;;
    255) meaning=" (Ctrl-Break)" ;;
    *) meaning=" (run-time error $status)" ;;
esac
echo
echo "Kestrine ended with exit status $status$meaning."

floppy_changed=no
[ "$(fingerprint "$image")" != "$floppy_before" ] && floppy_changed=yes
menu_changed=no
[ "$(fingerprint "$pc/C/CONFIG.SYS" "$pc/C/AUTOEXEC.BAT")" != "$menu_before" ] && menu_changed=yes

look_at_floppy() {
    echo "To look at it (mtools):"
    echo "    mdir -i $image -a ::"
    echo "    mtype -i $image ::AUTOEXEC.BAT"
    if ! command -v mdir >/dev/null; then
        echo "    (mtools is not installed here: scripts/deps.sh test installs it)"
    fi
}

if said CHECK; then
    if [ "$floppy_changed" = yes ]; then
        echo "The verification run took its own lines off A:\\AUTOEXEC.BAT: the floppy now boots"
        echo "without running KESTRINE CHECK."
        look_at_floppy
    fi
elif [ "$menu_changed" = yes ]; then
    echo "The boot menu is C:\\CONFIG.SYS of the demo PC, with its closing lines in C:\\AUTOEXEC.BAT;"
    echo "the files as they were are C:\\CONFIG.ATS and C:\\AUTOEXEC.ATS. To look at them:"
    echo "    less $pc/C/CONFIG.SYS $pc/C/AUTOEXEC.BAT"
    echo "The next run of the demo keeps them; '$again --fresh' starts again from the PC as shipped."
elif [ "$floppy_changed" = yes ]; then
    if [ "$status" -le 1 ]; then
        echo "The boot floppy is the image $image (drive A:)."
    else
        echo "The run stopped after it had written to the floppy, the image $image."
    fi
    look_at_floppy
    if [ "$status" -le 1 ]; then
        echo "To boot it in QEMU:"
        echo "    qemu-system-i386 -drive file=$image,if=floppy,format=raw -boot a"
        echo "  (the demo PC has no DOS boot code and stand-ins for the DOS files, so the PC"
        echo "  says \"Non-System disk or disk error\"; a floppy made with your DOS's boot code,"
        echo "  --boot-sector or C: as your emulator's disk image, starts DOS: docs/host.md)"
    fi
    if [ "$status" -eq 0 ]; then
        echo "The floppy ends with KESTRINE CHECK: the verification run it starts, on this PC:"
        echo "    $again CHECK --mouse driver --cdrom D"
    elif [ "$status" -eq 1 ]; then
        # Left at the reboot prompt: the lines that start the verification run
        # are written only when the PC restarts.
        echo "The run was left before the restart, so the floppy does not run KESTRINE CHECK."
    fi
fi
exit "$status"
