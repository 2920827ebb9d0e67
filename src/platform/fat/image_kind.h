// What a host file given as a drive is, judged before the PC starts: the host
// refuses a file that is no disk image instead of formatting it.
#pragma once

#include <memory>
#include <string>

#include <sys/stat.h>

namespace platform {

enum class ImageKind {
    missing, // nothing at the path
    directory, // a host directory: a directory drive
    empty, // an empty file: a fresh 1.44 MB floppy
    floppy, // a FAT floppy image of a standard size
    unformatted_floppy, // a standard floppy size without a valid FAT boot sector
    partitioned, // a raw hard-disk image with an MBR and a FAT partition
    bare_volume, // a FAT volume without a partition table
    refused, // a container or file system Kestrine does not read, named
    not_an_image, // anything else: refused at start
};

// What the path holds, whatever container the disk sits in (raw, VHD, qcow2);
// for refused, why, continuing a sentence that begins with the file's name.
// The status of what is there (every link followed) goes to status, when asked
// for and there is something.
ImageKind classify_image(
    const std::string& path, std::string* refusal = nullptr, struct stat* status = nullptr);

namespace fat {
    class ImageFile;
}
// The image file classify_image opened at this path (for writing where it
// could), kept for the drive made of it: the run opens each image once. Null
// when it kept none.
std::unique_ptr<fat::ImageFile> take_classified_image(const std::string& path);

} // namespace platform
