// What an image file holds: the container the disk sits in (raw, fixed or
// dynamic VHD, qcow2; every other kind a user may hold refused by name with
// the way to convert it), and where the FAT volume is on that disk (the whole
// disk, a floppy or a bare volume, or the first primary FAT partition of an
// MBR; other file systems refused by name).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fat/block_device.h"
#include "platform/fat/host_file.h"
#include "platform/fat/image_kind.h"

namespace platform::fat {

struct OpenedContainer {
    std::unique_ptr<BlockDevice> device; // null: refused
    std::string name; // "raw", "VHD", "qcow2", or the refused format's name
    // Why it is refused, continuing a sentence that begins with the file's
    // name: "is a VMDK image; Kestrine reads raw, VHD and qcow2 images: ..."
    std::string refusal;
};

// The container in an open host file; name is the file's name as the user
// gave it, for the conversion command a refusal names.
OpenedContainer open_container(HostFile& file, std::string_view name);

// A file's name without its extension; the converted copy a refusal names
// (never the file itself); and a refusal that names the way to convert:
// "is a VMDK image; Kestrine reads raw, VHD and qcow2 images: qemu-img
// convert -f vmdk -O qcow2 pc.vmdk pc.qcow2" (from: qemu-img's name of the
// format, when it should be named).
std::string stem_of(std::string_view name);
std::string converted_name(std::string_view name);
std::string convert_refusal(std::string_view what, std::string_view name, std::string_view from = {});

class ImageFile;

struct VolumeLocation {
    ImageKind kind = ImageKind::not_an_image; // of the contents
    std::uint64_t offset = 0; // of the volume on the disk
    std::uint64_t length = 0; // the room the disk gives it
    std::uint32_t partition_start = 0; // in sectors, for the BPB's hidden sectors
    bool floppy = false; // a floppy-sized volume: drive number 0, the floppy BPBs
    // For kind refused: why, continuing a sentence that begins with the
    // file's name ("holds an NTFS partition; ...").
    std::string refusal;
};

// The location in an open image file; kind not_an_image when it holds none.
VolumeLocation locate_volume(const ImageFile& file);

} // namespace platform::fat
