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

    // FAT32's parameter block: no sectors per FAT at 22 and no root entries,
    // its own sectors per FAT at 36.
    bool fat32_parameters(std::string_view sector)
    {
        std::uint32_t bytes_per_sector = le16(sector, 11);
        return bytes_per_sector >= 512 && bytes_per_sector <= 4096 && power_of_two(bytes_per_sector)
            && power_of_two(byte_at(sector, 13)) && le16(sector, 17) == 0 && le16(sector, 22) == 0
            && le32(sector, 36) != 0;
    }

    // The directory names of the system files DOS boot code loads: MS-DOS,
    // PC DOS, FreeDOS.
    constexpr std::string_view kernel_entry_names[] = { "IO      SYS", "IBMBIO  COM", "KERNEL  SYS" };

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

BootCode classify_boot_code(std::string_view sector)
{
    if (sector.size() < sector_size)
        return BootCode::none;
    sector = sector.substr(0, sector_size);
    if (byte_at(sector, signature_at) != 0x55 || byte_at(sector, signature_at + 1) != 0xAA)
        return BootCode::none;
    // Code the jump reaches inside the parameter block would be overwritten by
    // the floppy's own block when it is copied, and the copy would not start.
    std::size_t target = boot_jump_target(sector);
    if (target < code_begin || target >= signature_at)
        return BootCode::none;
    if (fat32_parameters(sector))
        return BootCode::fat32;
    if (!fat12_or_fat16_parameters(sector))
        return BootCode::none;
    // The stubs formatting tools write ("This is not a bootable disk") and the
    // platform's own non-system code look as DOS boot code does; only DOS boot
    // code names the system file it loads, in its directory form.
    std::string_view code = sector.substr(code_begin, signature_at - code_begin);
    bool names_kernel = std::any_of(std::begin(kernel_entry_names), std::end(kernel_entry_names),
        [&](std::string_view name) { return code.find(name) != std::string_view::npos; });
    return names_kernel ? BootCode::dos : BootCode::other;
}

bool holds_dos_boot_code(std::string_view sector) { return classify_boot_code(sector) == BootCode::dos; }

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

std::string boot_code_to_write(std::string_view floppy_sector, std::string_view dos_code)
{
    if (!dos_code.empty())
        return std::string(dos_code);
    // The platform's code goes only where the FAT12/FAT16 block it is written
    // around is.
    if (classify_boot_code(floppy_sector) != BootCode::other)
        return {};
    std::string_view own = nonsystem_boot_sector();
    if (floppy_sector.substr(code_begin, signature_at - code_begin)
        == own.substr(code_begin, signature_at - code_begin))
        return {}; // there already, as FORMAT wrote it
    return std::string(own);
}

std::string missing_boot_code_reason(std::string_view given, Drive* hard_disk)
{
    if (!given.empty())
        return holds_dos_boot_code(given) ? std::string()
                                          : "the --boot-sector file names no system file to load";
    if (!hard_disk || !hard_disk->is_image())
        return "C: is a folder, which has no boot sector";
    std::string sector;
    if (hard_disk->read_boot_sector(sector) != DosError::none)
        return "C:'s boot sector cannot be read";
    switch (classify_boot_code(sector)) {
    case BootCode::dos:
        return {};
    case BootCode::fat32:
        return "C: has FAT32 boot code, which cannot start a FAT12 floppy";
    default:
        return "C:'s boot code names no system file to load (a formatting tool's stub)";
    }
}

std::string missing_boot_code_reason()
{
    return missing_boot_code_reason(host_config().boot_sector, drive_at(2));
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
