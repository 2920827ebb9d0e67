// The host file holding a disk image, and the region of it that is the FAT
// volume: every read and write is checked, and no write leaves the region.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"

namespace platform::fat {

// For the tests: the host takes only this many more writes (-1: all), as if
// the process were killed right after the last one; every later write fails.
void set_write_budget_for_tests(int writes);
// For the tests: every host write and flush from now on, in order, with file
// offsets (nullptr: no more).
struct HostStep {
    bool flush;
    std::uint64_t at;
    std::uint64_t length;
};
void record_host_steps_for_tests(std::vector<HostStep>* steps);

class ImageFile {
public:
    ImageFile() = default;
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    // Opens for reading, and for writing too when asked; false when it cannot.
    bool open(const std::string& path, bool writable);
    void close();
    bool is_open() const { return fd_ >= 0; }
    bool writable() const { return writable_; }
    std::uint64_t size() const; // of the whole file; 0 when unknown

    // Positions are from the start of the whole file here...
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
    // Grows a new image file to its full size at once, so that a full host file
    // system shows now and not in the middle of writing files.
    dos::DosError allocate(std::uint64_t length);
    // Back to this length, after an allocation the host could not complete.
    void truncate(std::uint64_t length);

private:
    int fd_ = -1;
    bool writable_ = false;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
};

} // namespace platform::fat
