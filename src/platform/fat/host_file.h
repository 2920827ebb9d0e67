// The host file behind an image drive, opened once and kept: every read and
// write of a disk image, whatever its container, goes through here, so that
// the tests can stop the host after any write and see every step in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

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

class HostFile {
public:
    HostFile() = default;
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Opens for reading, and for writing too when asked; false when it cannot
    // (errno tells why). Only a regular file of a real file system opens;
    // with follow_link false, not through a link either.
    bool open(const std::string& path, bool writable, bool follow_link = true);
    void close();
    bool is_open() const { return fd_ >= 0; }
    bool writable() const { return writable_; }
    std::uint64_t size() const; // 0 when unknown
    // The open file's status; false when it cannot be had.
    bool status(struct stat& info) const;

    // False when the file does not hold all of it.
    bool read(std::uint64_t at, std::size_t length, std::string& data) const;
    // general_failure for a write the host file system did not take whole (a
    // full disk, a file size limit).
    dos::DosError write(std::uint64_t at, std::string_view data);
    // Makes what was written so far durable before anything that depends on it.
    dos::DosError flush();
    // Grows a new image file to its full size at once, so that a full host file
    // system shows now and not in the middle of writing files.
    dos::DosError allocate(std::uint64_t length);
    // Back to this length, after an allocation the host could not complete.
    void truncate(std::uint64_t length);

    // Whether another process holds the image for writing, the way QEMU marks
    // an image it runs from (open file description locks on bytes 101 and 201).
    bool held_for_writing_elsewhere() const;
    // Marks the image as written by this process, in the same way, so that an
    // emulator or a second run does not write it meanwhile; false when another
    // process holds it.
    bool hold_for_writing();

private:
    int fd_ = -1;
    bool writable_ = false;
    bool held_ = false;
};

} // namespace platform::fat
