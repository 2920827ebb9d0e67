// The disk an image file holds, as a run of bytes from 0 to size(): the FAT
// engine sees only this, whatever container (raw, VHD, qcow2) the disk sits in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/fat/host_file.h"

namespace platform::fat {

class BlockDevice {
public:
    virtual ~BlockDevice() = default;
    // The disk's size in bytes, as the emulator sees it.
    virtual std::uint64_t size() const = 0;
    // False for a range that leaves the disk or a host read that fails.
    virtual bool read(std::uint64_t at, std::size_t length, std::string& data) const = 0;
    // general_failure for a range that leaves the disk or a host write that
    // fails; write_protected on a file opened for reading only.
    virtual dos::DosError write(std::uint64_t at, std::string_view data) = 0;
    // The range reads as zeros afterwards; a container may leave parts that
    // already read as zeros (unallocated blocks) untouched.
    virtual dos::DosError zero(std::uint64_t at, std::uint64_t length);
    // Makes every write so far durable (the container's own tables included)
    // before anything that depends on it is written.
    virtual dos::DosError flush() = 0;
};

// The whole host file, or its first length bytes (a fixed VHD's data).
class RawDevice final : public BlockDevice {
public:
    RawDevice(HostFile& file, std::uint64_t length)
        : file_(file)
        , length_(length)
    {
    }
    std::uint64_t size() const override { return length_; }
    bool read(std::uint64_t at, std::size_t length, std::string& data) const override;
    dos::DosError write(std::uint64_t at, std::string_view data) override;
    dos::DosError flush() override { return file_.flush(); }

private:
    HostFile& file_;
    std::uint64_t length_;
};

} // namespace platform::fat
