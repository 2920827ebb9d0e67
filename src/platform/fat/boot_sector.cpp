/*
 * Builds the boot sector of a newly formatted FAT12 or FAT16 volume, and puts new boot code around
 * the parameters of an existing volume, FAT32 included. Formatting starts from the supplied code,
 * or from a built-in halting sector when that code fails the jump and signature test, and then
 * fills the parameter area field by field. The swap takes the new code as its base and copies the
 * old volume's parameters over it. Both work on strings in memory and leave the disk write to the
 * caller.
 */
#include "platform/fat/boot_sector.h"

#include <algorithm>

#include "platform/fat/bytes.h"

namespace platform::fat {

namespace {

    constexpr std::size_t bpb_start = 11;
    constexpr std::size_t bpb_end = 62; // past the extended BPB
    constexpr std::size_t fat32_bpb_end = 90;

    // A jump over the BPB to a halt: what a disk gets when no code is known.
    std::string minimal_sector()
    {
        std::string sector(sector_size, '\0');
        const unsigned char start[] = { 0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0' };
        std::copy(std::begin(start), std::end(start), sector.begin());
        // The jump EB 3C lands at 2 + 3Ch = 62, which is bpb_end, so the halt code has to sit
        // exactly there.
        const unsigned char halt[] = { 0xFA, 0xF4, 0xEB, 0xFD }; // cli; hlt; jmp hlt
        std::copy(std::begin(halt), std::end(halt), sector.begin() + bpb_end);
        sector[510] = '\x55';
        sector[511] = '\xAA';
        return sector;
    }

} // namespace

std::uint32_t volume_serial(const std::tm& local, int hundredths)
{
    // Month 12, day 25, second 20 and hundredths 50 give 0C19h + 1432h = 204Bh; below, 10:30 in
    // the year 1996 gives 0A1Eh + 07CCh = 11EAh.
    std::uint32_t high
        = ((local.tm_mon + 1) * 256 + local.tm_mday + local.tm_sec * 256 + hundredths) & 0xFFFF;
    std::uint32_t low = ((local.tm_hour * 256 + local.tm_min) + (local.tm_year + 1900)) & 0xFFFF;
    return high << 16 | low;
}

bool looks_bootable(std::string_view sector)
{
    // The length comes first because the tests below index up to byte 511.
    if (sector.size() != sector_size)
        return false;
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(sector[at]); };
    bool jump = (byte(0) == 0xEB && byte(2) == 0x90) || byte(0) == 0xE9;
    return jump && byte(510) == 0x55 && byte(511) == 0xAA;
}

std::string formatted_boot_sector(std::string_view code_sector, const Bpb& bpb, std::uint8_t drive_number,
    std::uint32_t serial, std::string_view label)
{
    std::string sector = looks_bootable(code_sector) ? std::string(code_sector) : minimal_sector();
    if (std::all_of(sector.begin() + 3, sector.begin() + bpb_start, [](char c) { return c == '\0'; }))
        std::copy_n("MSDOS5.0", 8, sector.begin() + 3);
    // Clears what the code sector carried here, so that fields not set below, such as the unused
    // one of the two sector counts, read as 0.
    std::fill(sector.begin() + bpb_start, sector.begin() + bpb_end, '\0');
    put16(sector, 11, bpb.bytes_per_sector);
    sector[13] = static_cast<char>(bpb.sectors_per_cluster);
    put16(sector, 14, bpb.reserved_sectors);
    sector[16] = static_cast<char>(bpb.fat_count);
    put16(sector, 17, bpb.root_entries);
    // parse_bpb takes the 16-bit count unless it is 0, so a volume of 65536 sectors or more must
    // leave bytes 19 and 20 at 0.
    if (bpb.total_sectors < 65536)
        put16(sector, 19, bpb.total_sectors);
    else
        put32(sector, 32, bpb.total_sectors);
    sector[21] = static_cast<char>(bpb.media);
    put16(sector, 22, bpb.sectors_per_fat);
    put16(sector, 24, bpb.sectors_per_track);
    put16(sector, 26, bpb.heads);
    put32(sector, 28, bpb.hidden_sectors);
    sector[36] = static_cast<char>(drive_number);
    sector[38] = '\x29';
    put32(sector, 39, serial);
    std::string name = label.empty() ? std::string("NO NAME") : std::string(label.substr(0, 11));
    name.resize(11, ' ');
    std::copy(name.begin(), name.end(), sector.begin() + 43);
    std::copy_n(bpb.fat_bits() == 12 ? "FAT12   " : "FAT16   ", 8, sector.begin() + 54);
    return sector;
}

std::string with_boot_code(
    std::string_view old_sector, std::string_view code_sector, std::uint8_t drive_number)
{
    // FAT32's parameter block (no 16-bit FAT size, no root entries) runs to
    // byte 89, its extended part from byte 64 on.
    bool fat32 = fat32_layout(old_sector);
    std::size_t end = fat32 ? fat32_bpb_end : bpb_end, extended = fat32 ? 64 : 36;
    std::string sector(code_sector);
    std::copy(old_sector.begin() + bpb_start, old_sector.begin() + static_cast<std::ptrdiff_t>(end),
        sector.begin() + bpb_start);
    // Without the 29h signature the old volume has no extended block to hold a drive number, and
    // its byte stays as copied.
    if (static_cast<unsigned char>(sector[extended + 2]) == 0x29)
        sector[extended] = static_cast<char>(drive_number);
    return sector;
}

} // namespace platform::fat
