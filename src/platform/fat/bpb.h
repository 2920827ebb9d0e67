// The BIOS parameter block of a FAT12, FAT16 or FAT32 volume: read with strict
// range checks, and the FAT12/FAT16 blocks DOS's FORMAT writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::fat {

constexpr std::size_t sector_size = 512; // of boot sectors, MBRs and VHD footers

// How many clusters of cluster_bytes a file of bytes takes.
inline std::size_t clusters_for(std::uint64_t bytes, std::uint32_t cluster_bytes)
{
    return static_cast<std::size_t>((bytes + cluster_bytes - 1) / cluster_bytes);
}

struct Bpb {
    std::uint32_t bytes_per_sector = 512;
    std::uint32_t sectors_per_cluster = 1;
    std::uint32_t reserved_sectors = 1;
    std::uint32_t fat_count = 2;
    std::uint32_t root_entries = 224;
    std::uint32_t total_sectors = 0;
    std::uint32_t media = 0xF0;
    std::uint32_t sectors_per_fat = 0;
    std::uint32_t sectors_per_track = 0;
    std::uint32_t heads = 0;
    std::uint32_t hidden_sectors = 0;
    // FAT32's own fields, in the layout DOS 7.1 reads when the 16-bit FAT size
    // and the root entry count are both 0.
    bool fat32 = false;
    std::uint32_t ext_flags = 0; // bit 7: only FAT (bits 0-3) is in use
    std::uint32_t root_cluster = 0;
    std::uint32_t fsinfo_sector = 0; // 0: none
    std::uint32_t backup_boot_sector = 0;

    std::uint32_t root_sectors() const
    {
        return (root_entries * 32 + bytes_per_sector - 1) / bytes_per_sector;
    }
    std::uint32_t root_start() const { return reserved_sectors + fat_count * sectors_per_fat; }
    std::uint32_t data_start() const { return root_start() + root_sectors(); }
    std::uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
    // Data clusters, numbered 2 to cluster_count() + 1.
    std::uint32_t cluster_count() const
    {
        return total_sectors > data_start() ? (total_sectors - data_start()) / sectors_per_cluster : 0;
    }
    // 32 by the layout (as Linux and fsck.fat read it, whatever the count);
    // else 12 below 4085 clusters and 16 above, as DOS decides it.
    int fat_bits() const { return fat32 ? 32 : cluster_count() < 4085 ? 12 : 16; }
    // Whether every FAT copy is written, or only the active one.
    bool mirrored() const { return !fat32 || !(ext_flags & 0x80); }
    std::uint32_t active_fat() const { return mirrored() ? 0 : ext_flags & 0x0F; }
    std::uint64_t volume_bytes() const { return std::uint64_t(total_sectors) * bytes_per_sector; }
};

// The BPB of a boot sector (at least 512 bytes), if every field is in range and
// the fields together make a FAT12, FAT16 or FAT32 volume.
// Whether a boot sector's parameter block has FAT32's layout: no 16-bit FAT
// size and no fixed root.
bool fat32_layout(std::string_view sector);

std::optional<Bpb> parse_bpb(std::string_view sector);

// The BPB DOS's FORMAT writes on a floppy of this many bytes (160 KB to 2.88 MB).
std::optional<Bpb> standard_floppy_bpb(std::uint64_t bytes);

// The BPB DOS's FORMAT writes on a hard-disk volume of this many sectors
// starting hidden_sectors into the disk; nothing for a size no FAT12/FAT16
// volume fits (below 64 KB, above 2 GB).
std::optional<Bpb> hard_disk_bpb(std::uint32_t total_sectors, std::uint32_t hidden_sectors);

// Whether a volume is laid out as a floppy (a floppy's media byte, two heads
// at most, no hidden sectors, FAT12, a few MB): a floppy of a size FORMAT does
// not make itself, as DMF's 1.68 MB.
bool floppy_geometry(const Bpb& bpb);

// The BPB FORMAT writes again on such a floppy: its own geometry, media byte,
// cluster size and root kept, in 512-byte sectors.
std::optional<Bpb> same_floppy_bpb(const Bpb& old);

} // namespace platform::fat
