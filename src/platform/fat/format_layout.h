// The parameter block FORMAT lays out on a disk, chosen by what the disk is:
// a floppy of a standard size gets its standard BPB, a floppy of another
// size (DMF) keeps its own geometry, a hard-disk volume gets the BPB DOS's
// FORMAT gives a volume of its size where it starts.
#pragma once

#include <optional>

#include "platform/fat/bpb.h"
#include "platform/fat/container.h"
#include "platform/fat/image_file.h"

namespace platform::fat {

// For the volume at location (an empty file: a fresh floppy of location's
// length); nothing for a disk FORMAT does not format.
std::optional<Bpb> bpb_to_format(const ImageFile& file, const VolumeLocation& location);

} // namespace platform::fat
