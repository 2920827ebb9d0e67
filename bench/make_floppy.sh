#!/bin/sh
# The boot floppy that a whole boot-disk run makes on a fresh image, made with
# the fewest mtools calls: the baseline of the image-run benchmark.
#   make_floppy.sh IMAGE FOLDER
# FOLDER holds the six files the run writes, under their DOS names. The label
# comes last, as the run writes it, so that IO.SYS and MSDOS.SYS are the first
# two entries of the root directory.
set -e
image=$1
files=$2
mformat -C -i "$image" -f 1440 ::
mcopy -i "$image" -o "$files/IO.SYS" "$files/MSDOS.SYS" "$files/COMMAND.COM" \
    "$files/CONFIG.SYS" "$files/AUTOEXEC.BAT" "$files/AUTOEXEC.BAK" ::
mattrib -i "$image" +r +h +s -a ::IO.SYS ::MSDOS.SYS
mlabel -i "$image" ::MORVEX
