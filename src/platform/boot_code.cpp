// Boot sectors: the platform's own non-system code (nonsystem.asm, kept as
// bytes beside it) and the recognition of DOS boot code worth copying.
#include "platform/boot_code.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/dos_state.h"
#include "platform/internal.h"

namespace platform {

namespace {

    constexpr std::size_t sector_size = 512;
    // Bytes 11 to 61 hold the parameter block FORMAT and SYS write with each
    // disk's own values; boot code begins after it.
    constexpr std::size_t code_begin = 62;
    constexpr std::size_t signature_at = 510;

    constexpr std::array<unsigned char, sector_size> nonsystem_bytes = {
#include "platform/boot/nonsystem.inc"
    };

    unsigned byte_at(std::string_view sector, std::size_t at)
    {
        return static_cast<unsigned char>(sector[at]);
    }
    unsigned le16(std::string_view sector, std::size_t at)
    {
        return byte_at(sector, at) | byte_at(sector, at + 1) << 8;
    }
    std::uint32_t le32(std::string_view sector, std::size_t at)
    {
        return le16(sector, at) | static_cast<std::uint32_t>(le16(sector, at + 2)) << 16;
    }
    bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

    // A FAT12 or FAT16 parameter block, checked on its own terms: FAT32's
    // sectors per FAT at offset 22 is zero, and so is its root.
    bool fat12_or_fat16_parameters(std::string_view sector)
    {
        std::uint32_t bytes_per_sector = le16(sector, 11);
        std::uint32_t sectors_per_cluster = byte_at(sector, 13);
        std::uint32_t reserved = le16(sector, 14);
        std::uint32_t fats = byte_at(sector, 16);
        std::uint32_t root_entries = le16(sector, 17);
        std::uint32_t total = le16(sector, 19) != 0 ? le16(sector, 19) : le32(sector, 32);
        std::uint32_t sectors_per_fat = le16(sector, 22);
        if (bytes_per_sector < 512 || bytes_per_sector > 4096 || !power_of_two(bytes_per_sector))
            return false;
        if (!power_of_two(sectors_per_cluster) || reserved == 0 || fats < 1 || fats > 2)
            return false;
        if (root_entries == 0 || sectors_per_fat == 0)
            return false;
        std::uint64_t root_sectors
            = (std::uint64_t(root_entries) * 32 + bytes_per_sector - 1) / bytes_per_sector;
        std::uint64_t meta = reserved + std::uint64_t(fats) * sectors_per_fat + root_sectors;
        if (total <= meta)
            return false;
        std::uint64_t clusters = (total - meta) / sectors_per_cluster;
        return clusters > 0 && clusters < 65525;
    }

} // namespace

std::string_view nonsystem_boot_sector()
{
    return { reinterpret_cast<const char*>(nonsystem_bytes.data()), nonsystem_bytes.size() };
}

std::size_t boot_jump_target(std::string_view sector)
{
    if (sector.size() < 3)
        return 0;
    if (byte_at(sector, 0) == 0xEB && byte_at(sector, 2) == 0x90)
        return 2 + byte_at(sector, 1);
    if (byte_at(sector, 0) == 0xE9)
        return (3 + le16(sector, 1)) & 0xFFFF;
    return 0;
}

bool holds_dos_boot_code(std::string_view sector)
{
    if (sector.size() < sector_size)
        return false;
    sector = sector.substr(0, sector_size);
    if (byte_at(sector, signature_at) != 0x55 || byte_at(sector, signature_at + 1) != 0xAA)
        return false;
    // Code the jump reaches inside the parameter block would be overwritten by
    // the floppy's own block when it is copied, and the copy would not start.
    std::size_t target = boot_jump_target(sector);
    if (target < code_begin || target >= signature_at)
        return false;
    if (!fat12_or_fat16_parameters(sector))
        return false;
    std::string_view code = sector.substr(code_begin, signature_at - code_begin);
    if (code == nonsystem_boot_sector().substr(code_begin, signature_at - code_begin))
        return false;
    std::string_view reached = sector.substr(target, signature_at - target);
    return std::any_of(reached.begin(), reached.end(), [](char c) { return c != 0; });
}

std::string dos_boot_sector(std::string_view given, Drive* hard_disk)
{
    if (!given.empty())
        return std::string(given);
    std::string sector;
    if (hard_disk && hard_disk->is_image() && hard_disk->read_boot_sector(sector) == DosError::none
        && holds_dos_boot_code(sector))
        return sector.substr(0, sector_size);
    return {};
}

bool lacks_dos_boot_code(Drive* floppy)
{
    // The boot sector first: it is one read, where the listing may be many.
    std::string sector;
    if (!floppy || !floppy->is_image() || floppy->read_boot_sector(sector) != DosError::none
        || holds_dos_boot_code(sector))
        return false;
    std::vector<DirEntry> entries;
    if (floppy->list({}, entries) != DosError::none)
        return false;
    constexpr std::string_view kernels[] = { "IO.SYS", "IBMBIO.COM", "KERNEL.SYS" };
    return std::any_of(entries.begin(), entries.end(), [&](const DirEntry& entry) {
        return (entry.attribute & (dos::attr::directory | dos::attr::volumeid)) == 0
            && std::find(std::begin(kernels), std::end(kernels), entry.name) != std::end(kernels);
    });
}

std::string dos_boot_sector() { return dos_boot_sector(host_config().boot_sector, drive_at(2)); }

} // namespace platform
