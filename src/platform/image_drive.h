// A FAT12/FAT16 disk image as a DOS drive, read and written through mtools.
// Only the platform's own files (and their tests) include this; everything
// else sees the Drive interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace platform {

// What a boot sector's BIOS parameter block says about a FAT12/FAT16 disk.
struct FatGeometry {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t reserved_sectors = 0;
    std::uint32_t fat_count = 0;
    std::uint32_t root_entries = 0;
    std::uint32_t total_sectors = 0;
    std::uint32_t sectors_per_fat = 0;
    std::uint32_t sectors_per_track = 0;
    std::uint32_t heads = 0;

    std::uint32_t cluster_bytes() const { return bytes_per_sector * sectors_per_cluster; }
    std::uint32_t data_clusters() const;
    std::uint64_t total_bytes() const { return std::uint64_t(total_sectors) * bytes_per_sector; }
};

constexpr std::size_t boot_sector_size = 512;
constexpr std::uint64_t floppy_1440_bytes = 1474560;

// The geometry of a valid FAT12/FAT16 boot sector (at least 512 bytes given);
// nothing for a sector whose parameter block makes no FAT file system.
std::optional<FatGeometry> parse_boot_sector(std::string_view sector);

// The boot sector that write_boot_code makes: the code and signature of the
// new sector around the parameter block (bytes 11 to 61) of the old one.
std::string merge_boot_code(std::string_view old_sector, std::string_view new_sector);

// A whole disk as mdir and mattrib list it.
struct ImageListing {
    std::optional<std::string> label; // trailing blanks removed
    std::map<std::string, std::vector<DirEntry>> folders; // by path ("" the root, "DOS\\UTIL")
    std::optional<std::uint64_t> free_bytes;
    // Per folder: a long name (upper case) -> the short name it belongs to.
    std::map<std::string, std::map<std::string, std::string>> long_names;
};

// Parses "mdir -/ -a ::" and then "mattrib -/ ::" output into a listing.
// False when the mdir text holds no root directory.
bool parse_mdir_listing(const std::string& mdir_text, ImageListing& listing);
void apply_mattrib_listing(const std::string& mattrib_text, ImageListing& listing);

} // namespace platform
