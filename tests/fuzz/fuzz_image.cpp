// The input is a disk image: classifying, mounting, listing and reading every
// file must return DOS errors, never crash; a write and a system transfer that
// succeed must leave a volume whose chains and entries are all consistent and
// that holds what was written and, after the transfer, every file it held
// before byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/drive.h"
#include "platform/fat/container.h"
#include "platform/fat/file_system.h"
#include "platform/fat/image_kind.h"
#include "platform/image_drive.h"

namespace {

namespace fs = std::filesystem;
using platform::DirEntry;
using platform::DosError;
using platform::DosPath;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const std::string& image_path()
{
    static const std::string path
        = (fs::temp_directory_path() / ("kestrine-fuzz-image-" + std::to_string(::getpid()) + ".img"))
              .string();
    return path;
}

using Files = std::vector<std::pair<DosPath, std::string>>;

// Every file read whole goes to files, when given.
void walk(platform::Drive& drive, const DosPath& directory, int depth, Files* files = nullptr)
{
    std::vector<DirEntry> entries;
    if (depth > 4 || drive.list(directory, entries) != DosError::none)
        return;
    for (const auto& entry : entries) {
        if (entry.attribute & dos::attr::volumeid)
            continue;
        DosPath path = directory;
        path.push_back(entry.name);
        if (entry.attribute & dos::attr::directory) {
            walk(drive, path, depth + 1, files);
            continue;
        }
        std::string data, part;
        if (drive.read_file(path, data) == DosError::none) {
            require(data.size() == entry.size);
            require(drive.read_part(path, 3, 700, part) == DosError::none);
            require(part == (data.size() > 3 ? data.substr(3, 700) : std::string()));
            if (files)
                files->emplace_back(path, std::move(data));
        }
    }
}

// Mounted afresh: every chain and entry in range, no cluster twice.
void require_consistent(const std::string& name, const std::string& expected)
{
    platform::fat::ImageFile file;
    require(file.open(image_path(), false));
    platform::fat::VolumeLocation location = platform::fat::locate_volume(file);
    file.set_region(location.offset, location.length);
    std::unique_ptr<platform::fat::FileSystem> mounted;
    require(platform::fat::FileSystem::mount(file, mounted) == DosError::none);
    require(mounted->consistent());
    std::string data;
    require(mounted->read({ name }, 0, std::string::npos, data) == DosError::none);
    require(data == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream file(image_path(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    platform::classify_image(image_path());
    auto drive = platform::make_image_drive(image_path());
    drive->status();
    walk(*drive, {}, 0);

    std::string written(1500, 'w');
    if (drive->write_file({ "FUZZ.TXT" }, written) == DosError::none)
        require_consistent("FUZZ.TXT", written);
    std::vector<platform::SystemFile> system { { "IO.SYS", std::string(1100, 'i'), 7 },
        { "MSDOS.SYS", std::string(300, 'm'), 7 }, { "COMMAND.COM", std::string(200, 'c'), 0x20 } };
    Files before;
    walk(*drive, {}, 0, &before);
    if (drive->transfer_system(system, 2) == DosError::none) {
        require_consistent("IO.SYS", system[0].data);
        require_consistent("COMMAND.COM", system[2].data);
        // Moving what was in the system's way lost nothing: read afresh.
        auto again = platform::make_image_drive(image_path());
        for (const auto& [path, content] : before) {
            bool replaced = path.size() == 1
                && std::any_of(system.begin(), system.end(),
                    [&, &name = path[0]](const platform::SystemFile& file) { return file.name == name; });
            std::string now;
            if (!replaced) {
                require(again->read_file(path, now) == DosError::none);
                require(now == content);
            }
        }
    }
    fs::remove(image_path());
    return 0;
}
