/*
 * Accepts a sector as a VHD footer only if its size, cookie and stored checksum all match, then
 * decodes its big-endian fields and keeps the raw bytes beside them.
 */
#include "platform/fat/vhd_footer.h"

#include "platform/fat/bytes.h"

namespace platform::fat {

std::uint32_t vhd_checksum(std::string_view bytes, std::size_t checksum_at)
{
    std::uint32_t sum = 0;
    // Without the cast to unsigned char, bytes from 0x80 up could count as negative. A sum of 4
    // gives 0xFFFFFFFB.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        sum += i >= checksum_at && i < checksum_at + 4 ? 0 : static_cast<unsigned char>(bytes[i]);
    return ~sum;
}

std::optional<VhdFooter> parse_vhd_footer(std::string_view sector)
{
    if (sector.size() != vhd_footer_size || sector.substr(0, 8) != "conectix")
        return std::nullopt;
    if (get_be(sector, 64, 4) != vhd_checksum(sector, 64))
        return std::nullopt;
    VhdFooter footer;
    footer.data_offset = get_be(sector, 16, 8);
    footer.current_size = get_be(sector, 48, 8);
    footer.disk_type = static_cast<std::uint32_t>(get_be(sector, 60, 4));
    footer.bytes = std::string(sector);
    return footer;
}

} // namespace platform::fat
