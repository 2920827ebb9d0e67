#include "platform/image_kind.h"

#include <sys/stat.h>

#include "platform/fat/container.h"

namespace platform {

ImageKind classify_image(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return ImageKind::missing;
    if (S_ISDIR(info.st_mode))
        return ImageKind::directory;
    if (!S_ISREG(info.st_mode))
        return ImageKind::not_an_image;
    fat::ImageFile file;
    if (!file.open(path, false))
        return ImageKind::not_an_image;
    fat::VolumeLocation location = fat::locate_volume(file);
    if (location.in_vhd && location.kind != ImageKind::not_an_image && location.kind != ImageKind::empty)
        return ImageKind::vhd;
    return location.kind;
}

} // namespace platform
