#include "platform/fat/image_kind.h"

#include <map>

#include <sys/stat.h>

#include "platform/fat/container.h"
#include "platform/fat/image_file.h"

namespace platform {

namespace {
    std::map<std::string, std::unique_ptr<fat::ImageFile>> classified;
}

std::unique_ptr<fat::ImageFile> take_classified_image(const std::string& path)
{
    auto found = classified.find(path);
    if (found == classified.end())
        return nullptr;
    std::unique_ptr<fat::ImageFile> file = std::move(found->second);
    classified.erase(found);
    return file;
}

ImageKind classify_image(const std::string& path, std::string* refusal, struct stat* status)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return ImageKind::missing;
    if (status)
        *status = info;
    if (S_ISDIR(info.st_mode))
        return ImageKind::directory;
    if (!S_ISREG(info.st_mode))
        return ImageKind::not_an_image;
    classified.erase(path);
    auto kept = std::make_unique<fat::ImageFile>();
    fat::ImageFile& file = *kept;
    // As the drive opens it: for writing where the host lets it, so that the
    // drive can take this very file over.
    bool opened = file.open(path, true);
    if (!opened && !file.host().is_open())
        opened = file.open(path, false);
    // Writing an image an emulator runs from destroys it: refused before
    // anything is read or written.
    if (file.host().is_open() && file.host().held_for_writing_elsewhere()) {
        if (refusal)
            *refusal = "is in use by a running emulator: shut the emulated PC down first";
        return ImageKind::refused;
    }
    if (!opened) {
        if (file.refusal().empty())
            return ImageKind::not_an_image;
        if (refusal)
            *refusal = file.refusal();
        return ImageKind::refused;
    }
    fat::VolumeLocation location = fat::locate_volume(file);
    if (location.kind == ImageKind::refused && refusal)
        *refusal = location.refusal;
    if (location.kind != ImageKind::refused && location.kind != ImageKind::not_an_image)
        classified[path] = std::move(kept);
    return location.kind;
}

} // namespace platform
