// The 512-byte footer of a VHD image (Virtual Hard Disk format): at the end of
// every VHD, and its copy at offset 0 of a dynamic or differencing one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::fat {

constexpr std::size_t vhd_footer_size = 512;

enum class VhdType : std::uint32_t { fixed = 2, dynamic = 3, differencing = 4 };

struct VhdFooter {
    std::uint64_t data_offset = 0; // the dynamic header's offset; all ones when fixed
    std::uint64_t current_size = 0; // the disk's size in bytes
    std::uint32_t disk_type = 0;
    std::string bytes; // the whole footer as read
};

// The footer in these 512 bytes, when its cookie ("conectix") and checksum hold.
std::optional<VhdFooter> parse_vhd_footer(std::string_view sector);

// The checksum VHD stores: the ones' complement of the sum of every byte but
// the four of the checksum field itself.
std::uint32_t vhd_checksum(std::string_view bytes, std::size_t checksum_at);

} // namespace platform::fat
