// The input is the start of a FAT32 volume (boot sector, FSInfo, FATs, the
// first clusters); the image is that, padded with zeros to the size its BPB
// gives when that is small. Mounting, listing and reading must return DOS
// errors, never crash or hang; a write and a system transfer that succeed
// must leave a volume whose chains are consistent, that holds what was
// written, and whose FSInfo free count (where it says one) is the true one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/drive.h"
#include "platform/fat/bpb.h"
#include "platform/fat/bytes.h"
#include "platform/fat/container.h"
#include "platform/fat/file_system.h"
#include "platform/image_drive.h"

namespace {

namespace fs = std::filesystem;
using platform::DirEntry;
using platform::DosError;
using platform::DosPath;

constexpr std::uint64_t largest_image = 32u * 1024 * 1024;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const std::string& image_path()
{
    static const std::string path
        = (fs::temp_directory_path() / ("kestrine-fuzz-fat32-" + std::to_string(::getpid()) + ".img"))
              .string();
    return path;
}

void walk(platform::Drive& drive, const DosPath& directory, int depth)
{
    std::vector<DirEntry> entries;
    if (depth > 4 || drive.list(directory, entries) != DosError::none)
        return;
    for (const auto& entry : entries) {
        if (entry.attribute & dos::attr::volumeid)
            continue;
        DosPath path = directory;
        path.push_back(entry.name);
        std::string data;
        // A damaged directory may hold a name twice: the name reaches the first.
        bool unique = std::count_if(entries.begin(), entries.end(), [&](const DirEntry& other) {
            return other.name == entry.name;
        }) == 1;
        if (entry.attribute & dos::attr::directory)
            walk(drive, path, depth + 1);
        else if (drive.read_file(path, data) == DosError::none && unique)
            require(data.size() == entry.size);
    }
}

// FSInfo's free count, when the volume has an FSInfo sector with its signatures.
bool fsinfo_free(platform::fat::ImageFile& file, const platform::fat::Bpb& bpb, std::uint32_t& free)
{
    std::string info;
    if (!bpb.fat32 || bpb.fsinfo_sector == 0
        || !file.read(std::uint64_t(bpb.fsinfo_sector) * bpb.bytes_per_sector, 512, info)
        || platform::fat::get32(info, 0) != 0x41615252 || platform::fat::get32(info, 484) != 0x61417272
        || platform::fat::get32(info, 508) != 0xAA550000)
        return false;
    free = platform::fat::get32(info, 488);
    return true;
}

std::unique_ptr<platform::fat::FileSystem> mounted(platform::fat::ImageFile& file)
{
    // A file whose container is refused (its bytes a VMDK's, say) holds no volume.
    if (!file.open(image_path(), false))
        return nullptr;
    platform::fat::VolumeLocation location = platform::fat::locate_volume(file);
    file.set_region(location.offset, location.length);
    std::unique_ptr<platform::fat::FileSystem> fs;
    platform::fat::FileSystem::mount(file, fs);
    return fs;
}

// Whether FSInfo's count is the true one now.
bool fsinfo_true()
{
    platform::fat::ImageFile file;
    auto fs = mounted(file);
    std::uint32_t free = 0;
    return fs && fsinfo_free(file, fs->bpb(), free) && free == fs->free_clusters();
}

// Mounted afresh: consistent, the file there, and FSInfo's count true or
// unknown where it was true before.
void require_sound(const std::string& name, const std::string& expected, bool fsinfo_was_true)
{
    platform::fat::ImageFile file;
    auto fs = mounted(file);
    require(fs && fs->consistent());
    std::string data;
    require(fs->read({ name }, 0, std::string::npos, data) == DosError::none);
    require(data == expected);
    std::uint32_t free = 0;
    if (fsinfo_was_true && fsinfo_free(file, fs->bpb(), free))
        require(free == 0xFFFFFFFF || free == fs->free_clusters());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::uint64_t length = input.size();
    if (auto bpb = platform::fat::parse_bpb(input); bpb && bpb->volume_bytes() <= largest_image)
        length = std::max<std::uint64_t>(length, bpb->volume_bytes());
    {
        std::ofstream file(image_path(), std::ios::binary | std::ios::trunc);
        file << input;
    }
    fs::resize_file(image_path(), length); // the zeros as a hole
    auto drive = platform::make_image_drive(image_path());
    drive->status();
    walk(*drive, {}, 0);

    std::string written(1500, 'w');
    bool counted = fsinfo_true();
    if (drive->write_file({ "FUZZ.TXT" }, written) == DosError::none)
        require_sound("FUZZ.TXT", written, counted);
    counted = fsinfo_true();
    if (drive->rename_file({ "FUZZ.TXT" }, "FUZZ.ATS") == DosError::none)
        require_sound("FUZZ.ATS", written, counted);
    std::vector<platform::SystemFile> system { { "IO.SYS", std::string(1100, 'i'), 7 },
        { "MSDOS.SYS", std::string(300, 'm'), 7 }, { "COMMAND.COM", std::string(2200, 'c'), 0x20 } };
    counted = fsinfo_true();
    if (drive->transfer_system(system, 2) == DosError::none) {
        require_sound("IO.SYS", system[0].data, counted);
        require_sound("COMMAND.COM", system[2].data, counted);
    }
    fs::remove(image_path());
    return 0;
}
