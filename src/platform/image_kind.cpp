#include "platform/image_kind.h"

#include <sys/stat.h>

#include "platform/fat/container.h"
#include "platform/fat/image_file.h"

namespace platform {

ImageKind classify_image(const std::string& path, std::string* refusal)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return ImageKind::missing;
    if (S_ISDIR(info.st_mode))
        return ImageKind::directory;
    if (!S_ISREG(info.st_mode))
        return ImageKind::not_an_image;
    fat::ImageFile file;
    if (!file.open(path, false)) {
        if (file.refusal().empty())
            return ImageKind::not_an_image;
        if (refusal)
            *refusal = file.refusal();
        return ImageKind::refused;
    }
    fat::VolumeLocation location = fat::locate_volume(file);
    if (location.kind == ImageKind::refused && refusal)
        *refusal = location.refusal;
    return location.kind;
}

} // namespace platform
