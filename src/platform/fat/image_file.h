// The disk image a drive holds: the host file, opened once and kept, the
// container the disk sits in (raw, VHD, qcow2), and the region of the disk
// that is the FAT volume. Every read and write is checked, and no write
// leaves the region.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/fat/block_device.h"
#include "platform/fat/host_file.h"

namespace platform::fat {

class ImageFile {
public:
    ImageFile() = default;
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens the file, for writing too when asked, and the container in it.
    // False when the file cannot be opened (errno says why) or its container
    // is refused (refusal() says why, after the file's name).
    bool open(const std::string& path, bool writable, bool follow_link = true);
    // The container looked at again in the file already open (another process
    // changed it); false as for open.
    bool reopen_container();
    // Whether the file is as it was when its container was read (size and
    // times), so that the container's tables still hold.
    bool container_current() const;
    void close();
    bool is_open() const { return host_.is_open() && device_ != nullptr; }
    bool writable() const { return host_.writable(); }
    const std::string& refusal() const { return refusal_; }
    HostFile& host() { return host_; }
    const HostFile& host() const { return host_; }
    // The name the container calls itself ("raw", "VHD", "qcow2").
    const std::string& container_name() const { return container_; }

    // The size of the disk (not of the host file); 0 when unknown.
    std::uint64_t size() const { return device_ ? device_->size() : 0; }

    // Positions are from the start of the disk here...
    bool read_raw(std::uint64_t at, std::size_t length, std::string& data) const;

    // ...and from the start of the volume from here on.
    void set_region(std::uint64_t offset, std::uint64_t length)
    {
        offset_ = offset;
        length_ = length;
    }
    std::uint64_t region_offset() const { return offset_; }
    std::uint64_t region_length() const { return length_; }
    bool read(std::uint64_t at, std::size_t length, std::string& data) const;
    // general_failure for a write the host file system did not take whole (a
    // full disk, a file size limit) or one that would leave the region.
    dos::DosError write(std::uint64_t at, std::string_view data);
    dos::DosError zero(std::uint64_t at, std::uint64_t length);
    // Makes what was written so far durable before anything that depends on it.
    dos::DosError flush();
    // Grows a new (empty, raw) image file to its full size at once, so that a
    // full host file system shows now and not in the middle of writing files.
    dos::DosError allocate(std::uint64_t length);
    // Back to this length, after an allocation the host could not complete.
    void truncate(std::uint64_t length);

private:
    HostFile host_;
    std::unique_ptr<BlockDevice> device_;
    std::string refusal_;
    std::string container_;
    std::string name_;
    struct stat read_as_ { }; // the file when the container was read
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace platform::fat
