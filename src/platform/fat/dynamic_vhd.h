// A dynamic VHD (Virtual Hard Disk format, disk type 3): a footer at the end
// and its copy at offset 0, a dynamic disk header, a big-endian block
// allocation table, and blocks each led by a sector bitmap, appended as the
// disk is written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/fat/block_device.h"
#include "platform/fat/host_file.h"

namespace platform::fat {

// The disk in a file whose footer (at 0 or at the end) says disk type 3. Null,
// with refusal set, when its structures are out of range: refusal continues a
// sentence that begins with the file's name ("is a damaged VHD image: its
// block table lies past the end of the file").
std::unique_ptr<BlockDevice> open_dynamic_vhd(HostFile& file, std::string_view name, std::string& refusal);

} // namespace platform::fat
