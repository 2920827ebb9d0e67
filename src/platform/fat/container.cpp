#include "platform/fat/container.h"

#include <string>

#include "platform/fat/bpb.h"
#include "platform/fat/bytes.h"

namespace platform::fat {

namespace {

    std::uint64_t get_be(std::string_view bytes, std::size_t at, int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    }

    // A fixed VHD: the data, then a 512-byte footer "conectix" with disk type
    // 2, the data's size as its current size, and a checksum that holds. A
    // volume at sector 0 that needs the last sector too is no VHD's data: a
    // floppy whose last sector happens to look like a footer stays whole.
    bool is_fixed_vhd(const ImageFile& file, std::uint64_t size)
    {
        std::string footer, first;
        if (size < 2 * sector_size || size % sector_size != 0
            || !file.read_raw(size - sector_size, sector_size, footer))
            return false;
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < footer.size(); ++i)
            sum += i >= 64 && i < 68 ? 0 : static_cast<unsigned char>(footer[i]);
        if (footer.compare(0, 8, "conectix") != 0 || get_be(footer, 60, 4) != 2
            || get_be(footer, 48, 8) != size - sector_size || get_be(footer, 64, 4) != (~sum & 0xFFFFFFFFu))
            return false;
        auto bpb = file.read_raw(0, sector_size, first) ? parse_bpb(first) : std::nullopt;
        return !(bpb && bpb->volume_bytes() > size - sector_size && bpb->volume_bytes() <= size);
    }

    bool is_fat_partition_type(unsigned char type)
    {
        return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E;
    }

} // namespace

VolumeLocation locate_volume(const ImageFile& file)
{
    VolumeLocation location;
    std::uint64_t size = file.size();
    if (size == 0) {
        location.kind = ImageKind::empty;
        return location;
    }
    if (is_fixed_vhd(file, size)) {
        location.in_vhd = true;
        size -= sector_size;
    }
    std::string sector;
    if (size < sector_size || !file.read_raw(0, sector_size, sector))
        return location;
    auto bpb = parse_bpb(sector);
    location.length = size;
    location.floppy = standard_floppy_bpb(size).has_value();
    if (location.floppy) {
        location.kind
            = bpb && bpb->volume_bytes() <= size ? ImageKind::floppy : ImageKind::unformatted_floppy;
    } else if (bpb && bpb->volume_bytes() <= size) {
        location.kind = ImageKind::bare_volume;
        location.floppy = standard_floppy_bpb(bpb->volume_bytes()).has_value();
    } else if (static_cast<unsigned char>(sector[510]) == 0x55
        && static_cast<unsigned char>(sector[511]) == 0xAA) {
        for (int i = 0; i < 4; ++i) {
            std::size_t entry = 446 + 16 * i;
            std::uint64_t start = get32(sector, entry + 8), count = get32(sector, entry + 12);
            if (!is_fat_partition_type(static_cast<unsigned char>(sector[entry + 4])) || start == 0
                || count == 0)
                continue;
            if ((start + count) * sector_size > size)
                continue;
            location.kind = ImageKind::partitioned;
            location.offset = start * sector_size;
            location.length = count * sector_size;
            location.partition_start = static_cast<std::uint32_t>(start);
            break;
        }
    }
    return location;
}

} // namespace platform::fat
