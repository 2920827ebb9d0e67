/*
 * Turns boot sector bytes into a checked Bpb and works out new parameter blocks for floppies and
 * hard-disk volumes. Reading copies the raw fields first and then rejects them in an order where
 * each calculation relies on the checks before it. Making a block picks the cluster size and root
 * first and then lets size_fat find the FAT length, since that length and the cluster count depend
 * on each other. The FAT width is not stored for FAT12 and FAT16: it follows from the cluster
 * count, so both directions watch the limits 4085 and 65525.
 */
#include "platform/fat/bpb.h"

#include "platform/fat/bytes.h"

namespace platform::fat {

namespace {

    // n & (n - 1) clears the lowest set bit, which leaves 0 for a single bit; 0 itself is refused
    // separately.
    bool power_of_two(std::uint32_t n) { return n && (n & (n - 1)) == 0; }

    // Bytes the FAT needs for every cluster entry (two reserved ones included).
    std::uint64_t fat_bytes_needed(const Bpb& bpb)
    {
        // A 1.44 MB floppy has 2880 - 1 - 18 - 14 = 2847 clusters, so 2849 entries of 12 bits take
        // (8547 + 1) / 2 = 4274 bytes, which fit its 9 sectors.
        std::uint64_t entries = std::uint64_t(bpb.cluster_count()) + 2;
        int bits = bpb.fat_bits();
        return bits == 12 ? (entries * 3 + 1) / 2 : entries * std::uint64_t(bits / 8);
    }

    // The smallest FAT that covers the clusters it leaves.
    void size_fat(Bpb& bpb)
    {
        // Each added sector lengthens all FAT copies and so leaves fewer clusters to cover. The
        // need can't grow while the room does, so the loop ends.
        bpb.sectors_per_fat = 1;
        while (fat_bytes_needed(bpb) > std::uint64_t(bpb.sectors_per_fat) * bpb.bytes_per_sector)
            ++bpb.sectors_per_fat;
    }

    struct FloppyFormat {
        std::uint32_t kilobytes, sectors_per_cluster, root_entries, media, sectors_per_fat, sectors_per_track,
            heads;
    };
    constexpr FloppyFormat floppy_formats[] = {
        { 160, 1, 64, 0xFE, 1, 8, 1 },
        { 180, 1, 64, 0xFC, 2, 9, 1 },
        { 320, 2, 112, 0xFF, 1, 8, 2 },
        { 360, 2, 112, 0xFD, 2, 9, 2 },
        { 720, 2, 112, 0xF9, 3, 9, 2 },
        { 1200, 1, 224, 0xF9, 7, 15, 2 },
        { 1440, 1, 224, 0xF0, 9, 18, 2 },
        { 2880, 2, 240, 0xF0, 9, 36, 2 },
    };

} // namespace

bool fat32_layout(std::string_view sector) { return get16(sector, 22) == 0 && get16(sector, 17) == 0; }

std::optional<Bpb> parse_bpb(std::string_view sector)
{
    if (sector.size() < sector_size)
        return std::nullopt;
    Bpb bpb;
    bpb.bytes_per_sector = get16(sector, 11);
    bpb.sectors_per_cluster = static_cast<unsigned char>(sector[13]);
    bpb.reserved_sectors = get16(sector, 14);
    bpb.fat_count = static_cast<unsigned char>(sector[16]);
    bpb.root_entries = get16(sector, 17);
    // The 32-bit count matters only when the 16-bit one is 0.
    bpb.total_sectors = get16(sector, 19) ? get16(sector, 19) : get32(sector, 32);
    bpb.media = static_cast<unsigned char>(sector[21]);
    bpb.sectors_per_fat = get16(sector, 22);
    bpb.sectors_per_track = get16(sector, 24);
    bpb.heads = get16(sector, 26);
    bpb.hidden_sectors = get32(sector, 28);
    bpb.fat32 = fat32_layout(sector);
    if (bpb.fat32) {
        bpb.sectors_per_fat = get32(sector, 36);
        bpb.ext_flags = get16(sector, 40);
        bpb.root_cluster = get32(sector, 44);
        bpb.fsinfo_sector = get16(sector, 48);
        bpb.backup_boot_sector = get16(sector, 50);
        if (get16(sector, 42) != 0) // a version DOS 7.1 does not know
            return std::nullopt;
    }

    // This and the next check must precede root_sectors() and cluster_count(), which divide by
    // these two fields.
    if (!power_of_two(bpb.bytes_per_sector) || bpb.bytes_per_sector < 512 || bpb.bytes_per_sector > 4096)
        return std::nullopt;
    if (!power_of_two(bpb.sectors_per_cluster) || bpb.sectors_per_cluster > 128
        || bpb.cluster_bytes() > 65536)
        return std::nullopt;
    if (bpb.reserved_sectors == 0 || bpb.fat_count < 1 || bpb.fat_count > 2)
        return std::nullopt;
    // A FAT size without a root, or a root without a FAT size, is no layout.
    if (bpb.sectors_per_fat == 0 || (!bpb.fat32 && bpb.root_entries == 0) || bpb.total_sectors == 0)
        return std::nullopt;
    if (bpb.media != 0xF0 && bpb.media < 0xF8) // the media bytes DOS knows
        return std::nullopt;
    // Summed in 64 bits, because a huge FAT size would wrap in 32. Once the sum is known to be
    // below total_sectors, the 32-bit data_start() is exact and cluster_count() can be used.
    if (std::uint64_t(bpb.reserved_sectors) + std::uint64_t(bpb.fat_count) * bpb.sectors_per_fat
            + bpb.root_sectors()
        >= bpb.total_sectors)
        return std::nullopt;
    std::uint32_t clusters = bpb.cluster_count();
    // With the 16-bit layout, 65525 clusters or more are too many for FAT16.
    if (clusters == 0 || (!bpb.fat32 && clusters >= 65525))
        return std::nullopt;
    // A FAT too short for its clusters would put the entries of the last ones outside it.
    if (fat_bytes_needed(bpb) > std::uint64_t(bpb.sectors_per_fat) * bpb.bytes_per_sector)
        return std::nullopt;
    if (bpb.fat32) {
        // Cluster numbers from 0FFFFFF7h on are marks, not clusters.
        if (clusters > 0x0FFFFFF5u || bpb.root_cluster < 2 || bpb.root_cluster > clusters + 1)
            return std::nullopt;
        // The active FAT is a 4-bit number, so with mirroring off it can name a copy the volume
        // doesn't have.
        if (!bpb.mirrored() && bpb.active_fat() >= bpb.fat_count)
            return std::nullopt;
        // 0 and FFFFh say there is none; anything else lies in the reserved sectors.
        for (std::uint32_t* reserved : { &bpb.fsinfo_sector, &bpb.backup_boot_sector }) {
            if (*reserved == 0xFFFF)
                *reserved = 0;
            if (*reserved >= bpb.reserved_sectors)
                return std::nullopt;
        }
    }
    return bpb;
}

std::optional<Bpb> standard_floppy_bpb(std::uint64_t bytes)
{
    for (const auto& format : floppy_formats) {
        if (bytes != std::uint64_t(format.kilobytes) * 1024)
            continue;
        // Bpb's defaults supply the rest: 512-byte sectors, one reserved sector, two FATs and no
        // hidden sectors.
        Bpb bpb;
        bpb.sectors_per_cluster = format.sectors_per_cluster;
        bpb.root_entries = format.root_entries;
        bpb.total_sectors = format.kilobytes * 2;
        bpb.media = format.media;
        bpb.sectors_per_fat = format.sectors_per_fat;
        bpb.sectors_per_track = format.sectors_per_track;
        bpb.heads = format.heads;
        return bpb;
    }
    return std::nullopt;
}

std::optional<Bpb> hard_disk_bpb(std::uint32_t total_sectors, std::uint32_t hidden_sectors)
{
    constexpr std::uint32_t fat16_from = 32680; // 16 MB: below it DOS makes FAT12
    if (total_sectors < 128)
        return std::nullopt;
    Bpb bpb;
    bpb.total_sectors = total_sectors;
    bpb.hidden_sectors = hidden_sectors;
    bpb.root_entries = 512;
    bpb.media = 0xF8;
    bpb.sectors_per_track = 63;
    // 1024 * 16 * 63 is 1032192 sectors, the most that 1024 cylinders reach with 16 heads.
    bpb.heads = total_sectors <= 1024u * 16 * 63 ? 16 : 255;
    if (total_sectors < fat16_from) {
        // FAT12: 8 sectors a cluster, as DOS gives every FAT12 hard-disk
        // volume, or more where the count would reach 4085.
        for (bpb.sectors_per_cluster = 8; bpb.sectors_per_cluster <= 64; bpb.sectors_per_cluster *= 2) {
            // The FAT has to be sized before the clusters are counted. The largest volume here,
            // 32679 sectors, gets 12-sector FATs and (32679 - 57) / 8 = 4077 clusters.
            size_fat(bpb);
            if (bpb.cluster_count() < 4085)
                break;
        }
    } else {
        // DOS 5/6 FORMAT's cluster sizes for FAT16 by volume size.
        bpb.sectors_per_cluster = total_sectors <= 262144 ? 4
            : total_sectors <= 524288                     ? 8
            : total_sectors <= 1048576                    ? 16
            : total_sectors <= 2097152                    ? 32
                                                          : 64;
        for (;;) {
            size_fat(bpb);
            // 262144 sectors at 4 a cluster give 256-sector FATs and 65399 clusters, just within
            // FAT16. A count over the limit doubles the cluster size, up to 64 sectors.
            if (bpb.cluster_count() < 65525 || bpb.sectors_per_cluster == 64)
                break;
            bpb.sectors_per_cluster *= 2;
        }
        // Fewer than 4085 clusters would be read back as FAT12.
        if (bpb.cluster_count() < 4085)
            return std::nullopt;
    }
    size_fat(bpb);
    // Volumes above about 2 GB end here: even 64 sectors a cluster leave them 65525 clusters or
    // more.
    if (bpb.cluster_count() == 0 || bpb.cluster_count() >= 65525 || bpb.sectors_per_cluster > 64)
        return std::nullopt;
    return bpb;
}

bool floppy_geometry(const Bpb& bpb)
{
    return bpb.media != 0xF8 && bpb.hidden_sectors == 0 && bpb.heads >= 1 && bpb.heads <= 2
        && bpb.sectors_per_track >= 8 && bpb.sectors_per_track <= 63 && bpb.fat_bits() == 12
        && bpb.volume_bytes() <= 4u * 1024 * 1024;
}

std::optional<Bpb> same_floppy_bpb(const Bpb& old)
{
    if (!floppy_geometry(old))
        return std::nullopt;
    std::uint64_t bytes = old.volume_bytes();
    if (bytes % sector_size != 0)
        return std::nullopt;
    Bpb bpb;
    bpb.total_sectors = static_cast<std::uint32_t>(bytes / sector_size);
    // Keeps the cluster size in bytes: one 1024-byte sector a cluster becomes two of 512.
    bpb.sectors_per_cluster = old.sectors_per_cluster * old.bytes_per_sector / sector_size;
    // A 512-byte sector holds 16 entries, so the root is rounded up to whole sectors: 20 entries
    // become 32.
    bpb.root_entries = (old.root_entries + 15) / 16 * 16;
    bpb.media = old.media;
    bpb.sectors_per_track = old.sectors_per_track;
    bpb.heads = old.heads;
    if (bpb.sectors_per_cluster == 0 || bpb.sectors_per_cluster > 64)
        return std::nullopt;
    size_fat(bpb);
    // The FAT layout is new, so the count is checked again to be sure that the volume is still
    // FAT12.
    if (bpb.cluster_count() == 0 || bpb.cluster_count() >= 4085)
        return std::nullopt;
    return bpb;
}

} // namespace platform::fat
