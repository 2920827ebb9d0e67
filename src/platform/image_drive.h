// A disk image file as a DOS drive, read and written in-process by the FAT
// engine in platform/fat/. Only the platform's own files (and their tests)
// include this; everything else sees the Drive interface.
#pragma once

#include <memory>
#include <string>

#include "platform/drive.h"

namespace platform {

constexpr std::uint64_t floppy_1440_bytes = 1474560;

std::unique_ptr<Drive> make_image_drive(const std::string& image_path);

} // namespace platform
