#include "platform/fat/format_layout.h"

#include <string>

#include "platform/dos.h"
#include "platform/fat/directory_entry.h"
#include "platform/fat/fat_table.h"

namespace platform::fat {

using dos::DosError;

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

DosError format_volume(ImageFile& file, const Bpb& bpb, std::string_view boot_sector, std::string_view label,
    std::time_t when, bool region_known_zero)
{
    // In an order that leaves, at every stop, the old disk, a disk the next
    // run sees as unformatted, or a sound empty one: the old boot sector goes
    // first (the old BPB over new FATs would be a damaged disk), then the
    // FATs and the root in one write, then the new boot sector, and only then
    // the data area, which the new FATs already show free.
    std::uint32_t bps = bpb.bytes_per_sector;
    if (!region_known_zero) {
        if (DosError error = file.write(0, std::string(bps, '\0')); error != DosError::none)
            return error;
        if (DosError error = file.flush(); error != DosError::none)
            return error;
    }
    std::uint64_t tables_at = std::uint64_t(bpb.reserved_sectors) * bps;
    std::string tables(std::size_t(bpb.data_start() - bpb.reserved_sectors) * bps, '\0');
    FatTable fat(bpb.fat_bits(), bpb.cluster_count(), std::string(bps, '\0'));
    fat.set(0, 0xFF00 | bpb.media);
    fat.set(1, fat.end_mark());
    for (std::uint32_t copy = 0; copy < bpb.fat_count; ++copy)
        tables.replace(std::size_t(copy) * bpb.sectors_per_fat * bps, bps, fat.bytes().substr(0, bps));
    if (!label.empty()) {
        std::string entry = make_entry(stored_label(label), dos::attr::volumeid, 0, 0, when);
        tables.replace(std::size_t(bpb.root_start() - bpb.reserved_sectors) * bps, entry.size(), entry);
    }
    // Reserved sectors past the boot sector hold nothing DOS's FORMAT keeps.
    if (!region_known_zero && bpb.reserved_sectors > 1) {
        if (DosError error = file.zero(bps, tables_at - bps); error != DosError::none)
            return error;
    }
    if (DosError error = file.write(tables_at, tables); error != DosError::none)
        return error;
    if (!region_known_zero) {
        if (DosError error = file.flush(); error != DosError::none)
            return error;
    }
    if (DosError error = file.write(0, boot_sector); error != DosError::none)
        return error;
    // No flush after: what the run puts on the disk next is treated as new
    // (FileSystem::set_formatted_in_this_run).
    std::uint64_t data_at = std::uint64_t(bpb.data_start()) * bps;
    if (region_known_zero || data_at >= bpb.volume_bytes())
        return DosError::none;
    return file.zero(data_at, bpb.volume_bytes() - data_at);
}

} // namespace platform::fat
