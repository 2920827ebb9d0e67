#include "platform/fat/format_layout.h"

#include <string>

namespace platform::fat {

std::optional<Bpb> bpb_to_format(const ImageFile& file, const VolumeLocation& location)
{
    switch (location.kind) {
    case ImageKind::empty:
    case ImageKind::floppy:
    case ImageKind::unformatted_floppy:
        return standard_floppy_bpb(location.length);
    case ImageKind::bare_volume: {
        std::string sector;
        auto old = file.read_raw(0, sector_size, sector) ? parse_bpb(sector) : std::nullopt;
        if (!old)
            return std::nullopt;
        // The new BPB counts 512-byte sectors, whatever the old one's size.
        std::uint64_t scale = old->bytes_per_sector / sector_size;
        std::uint64_t total = old->volume_bytes() / sector_size;
        std::uint64_t hidden = std::uint64_t(old->hidden_sectors) * scale;
        if (total > 0xFFFFFFFFu || hidden > 0xFFFFFFFFu)
            return std::nullopt;
        if (!location.floppy)
            return hard_disk_bpb(static_cast<std::uint32_t>(total), static_cast<std::uint32_t>(hidden));
        // A floppy of a size FORMAT does not make (DMF's 1.68 MB) keeps its
        // own geometry: a hard-disk BPB there would start nothing.
        if (auto standard = standard_floppy_bpb(old->volume_bytes()))
            return standard;
        return same_floppy_bpb(*old);
    }
    case ImageKind::partitioned:
        return hard_disk_bpb(
            static_cast<std::uint32_t>(location.length / sector_size), location.partition_start);
    default:
        return std::nullopt;
    }
}

} // namespace platform::fat
