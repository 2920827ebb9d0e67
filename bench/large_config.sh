#!/bin/sh
# Peak memory of a boot-disk run on a PC whose CONFIG.SYS is large (100 MB by
# default): the run copies it to C:\CONFIG.ATS and reads it line by line, and
# neither step may hold the whole file. Prints the maximum resident set of the
# run and checks that the copy is byte for byte.
#   bench/large_config.sh [build folder] [megabytes] [dir|image]
set -eu
build=${1:-build}
megabytes=${2:-100}
floppy=${3:-dir}
kestrine=$(cd "$build" && pwd)/kestrine
pc=$(mktemp -d "${TMPDIR:-/tmp}/kestrine-large-XXXXXX")
trap 'rm -rf "$pc"' EXIT INT TERM
mkdir -p "$pc/c/DOS" "$pc/c/GAME"
printf 'io' >"$pc/c/IO.SYS"
printf 'msdos' >"$pc/c/MSDOS.SYS"
printf 'command' >"$pc/c/COMMAND.COM"
printf 'himem' >"$pc/c/DOS/HIMEM.SYS"
printf '[KESTRINE_INI]\r\n[REQUIRED]\r\nHIMEM=YES\r\n[NOT_REQUIRED]\r\nPATH=YES\r\n[SOUNDCARDS]\r\n' >"$pc/c/GAME/KESTRINE.INI"
printf '@ECHO OFF\r\nPATH C:\\DOS\r\n' >"$pc/c/AUTOEXEC.BAT"
{
    printf 'DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\n'
    # One remark line after another, to the size asked for.
    yes 'REM a line of a very long start-up file that the run must not hold whole' \
        | head -c "$((megabytes * 1024 * 1024))" | sed 's/$/\r/'
} >"$pc/c/CONFIG.SYS"
if [ "$floppy" = image ]; then
    : >"$pc/a.img"
    a="$pc/a.img"
else
    mkdir "$pc/a"
    a="$pc/a"
fi
status=0
/usr/bin/time -v "$kestrine" --drive=C="$pc/c" --drive=A="$a" --keys='<enter><esc>' \
    --screen="$pc/screens.txt" --cd='C:\GAME' >/dev/null 2>"$pc/time.txt" || status=$?
grep -E 'Maximum resident set size|Elapsed' "$pc/time.txt"
echo "exit status $status, CONFIG.SYS $(stat -c %s "$pc/c/CONFIG.SYS") bytes"
cmp "$pc/c/CONFIG.SYS" "$pc/c/CONFIG.ATS" && echo "CONFIG.ATS is a byte-for-byte copy"
