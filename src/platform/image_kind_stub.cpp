// Stand-in until the FAT engine lands.
#include "platform/image_kind.h"

#include <sys/stat.h>

namespace platform {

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
