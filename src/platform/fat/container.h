// Where the FAT volume is in an image file: the whole file (a floppy or a bare
// volume), the first primary FAT partition of an MBR, either of them inside a
// fixed-size VHD.
#pragma once

#include <cstdint>

#include "platform/fat/image_file.h"
#include "platform/image_kind.h"

namespace platform::fat {

struct VolumeLocation {
    ImageKind kind = ImageKind::not_an_image; // of the contents (never vhd)
    bool in_vhd = false;
    std::uint64_t offset = 0; // of the volume in the file
    std::uint64_t length = 0; // the room the container gives it
    std::uint32_t partition_start = 0; // in sectors, for the BPB's hidden sectors
    bool floppy = false; // a floppy-sized volume: drive number 0, the floppy BPBs
};

// The location in an open image file; kind not_an_image when it holds none.
VolumeLocation locate_volume(const ImageFile& file);

} // namespace platform::fat
