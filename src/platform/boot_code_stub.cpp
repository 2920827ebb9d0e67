// Stand-ins until the boot code and the FAT engine land.
#include "platform/boot_code.h"
#include "platform/image_kind.h"
#include "platform/internal.h"

#include <sys/stat.h>

namespace platform {

std::string_view nonsystem_boot_sector() { return {}; }
bool holds_dos_boot_code(std::string_view) { return false; }
std::string dos_boot_sector() { return host_config().boot_sector; }

ImageKind classify_image(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return ImageKind::missing;
    if (S_ISDIR(info.st_mode))
        return ImageKind::directory;
    return info.st_size == 0 ? ImageKind::empty : ImageKind::floppy;
}

} // namespace platform
