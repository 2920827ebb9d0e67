// FORMAT of a disk image: the parameter block it lays out, chosen by what the
// disk is (a floppy of a standard size gets its standard BPB, a floppy of
// another size (DMF) keeps its own geometry, a hard-disk volume gets the BPB
// DOS's FORMAT gives a volume of its size where it starts), and the writing
// of the fresh volume.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "platform/fat/bpb.h"
#include "platform/fat/container.h"
#include "platform/fat/image_file.h"

namespace platform::fat {

// For the volume at location (an empty file: a fresh floppy of location's
// length); nothing for a disk FORMAT does not format.
std::optional<Bpb> bpb_to_format(const ImageFile& file, const VolumeLocation& location);

// Lays out a fresh volume over the file's region: the whole region cleared, the
// FATs, the label entry, then the boot sector.
dos::DosError format_volume(ImageFile& file, const Bpb& bpb, std::string_view boot_sector,
    std::string_view label, std::time_t when, bool region_known_zero);

} // namespace platform::fat
