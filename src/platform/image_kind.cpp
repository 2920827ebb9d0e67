/*
 * Sorts a path into an ImageKind in stages: the host's file status, then opening it as an image,
 * then locating a volume inside.
 */
#include "platform/image_kind.h"

#include <sys/stat.h>

#include "platform/fat/container.h"
#include "platform/fat/image_file.h"

namespace platform {

ImageKind classify_image(const std::string& path, std::string* refusal)
{
    struct stat info { };
    // Any stat failure counts as missing, even a folder on the way that denies access.
    if (::stat(path.c_str(), &info) != 0)
        return ImageKind::missing;
    if (S_ISDIR(info.st_mode))
        return ImageKind::directory;
    if (!S_ISREG(info.st_mode))
        return ImageKind::not_an_image;
    fat::ImageFile file;
    bool opened = file.open(path, false);
    // Writing an image an emulator runs from destroys it: refused before
    // anything is read or written.
    if (file.host().is_open() && file.host().held_for_writing_elsewhere()) {
        if (refusal)
            *refusal = "is in use by a running emulator: shut the emulated PC down first";
        return ImageKind::refused;
    }
    // Looked at only now, so an image in use is reported as such even if open failed.
    if (!opened) {
        if (file.refusal().empty())
            return ImageKind::not_an_image;
        if (refusal)
            *refusal = file.refusal();
        return ImageKind::refused;
    }
    fat::VolumeLocation location = fat::locate_volume(file);
    // The caller's text changes only on a refusal; a null pointer is allowed.
    if (location.kind == ImageKind::refused && refusal)
        *refusal = location.refusal;
    return location.kind;
}

} // namespace platform
