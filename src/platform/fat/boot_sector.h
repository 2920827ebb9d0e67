// Boot sectors FORMAT and SYS write: code around a volume's BPB.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/fat/bpb.h"

namespace platform::fat {

// The serial number DOS's FORMAT derives from the date and time:
// (month*256 + day) + (second*256 + hundredths) in the high word and
// (hour*256 + minute) + year in the low word, each modulo 10000h.
std::uint32_t volume_serial(const std::tm& local, int hundredths);

// A whole boot sector for a volume FORMAT has just laid out: the code of
// code_sector (512 bytes with a jump at byte 0; a minimal halting sector when
// it is not) with the BPB, the extended BPB (drive number, signature 29h,
// serial, label or "NO NAME", file system name) filled in.
std::string formatted_boot_sector(std::string_view code_sector, const Bpb& bpb, std::uint8_t drive_number,
    std::uint32_t serial, std::string_view label);

// code_sector's jump, code and signature around the parameter blocks of
// old_sector (bytes 11 to 61; to 89 on FAT32), with this drive number in the
// extended BPB.
std::string with_boot_code(
    std::string_view old_sector, std::string_view code_sector, std::uint8_t drive_number);

// Whether a sector starts with a jump (EB xx 90 or E9) and ends in 55 AA.
bool looks_bootable(std::string_view sector);

} // namespace platform::fat
