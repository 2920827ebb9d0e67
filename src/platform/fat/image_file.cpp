#include "platform/fat/image_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fat {

using dos::DosError;

namespace {
    int write_budget = -1;
    std::vector<HostStep>* host_steps = nullptr;
}

void set_write_budget_for_tests(int writes) { write_budget = writes; }
void record_host_steps_for_tests(std::vector<HostStep>* steps) { host_steps = steps; }

ImageFile::~ImageFile() { close(); }

bool ImageFile::open(const std::string& path, bool writable)
{
    close();
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    writable_ = writable && fd_ >= 0;
    return fd_ >= 0;
}

void ImageFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    writable_ = false;
    offset_ = length_ = 0;
}

std::uint64_t ImageFile::size() const
{
    struct stat info { };
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool ImageFile::read_raw(std::uint64_t at, std::size_t length, std::string& data) const
{
    data.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        ssize_t count = ::pread(fd_, data.data() + done, length - done, static_cast<off_t>(at + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

bool ImageFile::read(std::uint64_t at, std::size_t length, std::string& data) const
{
    if (at > length_ || length > length_ - at) {
        data.clear();
        return false;
    }
    return read_raw(offset_ + at, length, data);
}

DosError ImageFile::write(std::uint64_t at, std::string_view data)
{
    if (!writable_)
        return DosError::write_protected;
    if (at > length_ || data.size() > length_ - at)
        return DosError::general_failure;
    if (write_budget == 0)
        return DosError::general_failure;
    if (write_budget > 0)
        --write_budget;
    if (host_steps)
        host_steps->push_back({ false, offset_ + at, data.size() });
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t count
            = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset_ + at + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return DosError::general_failure;
        done += static_cast<std::size_t>(count);
    }
    return DosError::none;
}

DosError ImageFile::zero(std::uint64_t at, std::uint64_t length)
{
    static const std::string zeros(64 * 1024, '\0');
    while (length > 0) {
        std::size_t chunk = length < zeros.size() ? static_cast<std::size_t>(length) : zeros.size();
        if (DosError error = write(at, std::string_view(zeros).substr(0, chunk)); error != DosError::none)
            return error;
        at += chunk;
        length -= chunk;
    }
    return DosError::none;
}

DosError ImageFile::flush()
{
    if (!writable_)
        return DosError::write_protected;
    if (host_steps)
        host_steps->push_back({ true, 0, 0 });
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR)
            return DosError::general_failure;
    }
    return DosError::none;
}

DosError ImageFile::allocate(std::uint64_t length)
{
    if (!writable_)
        return DosError::write_protected;
    int result = ::posix_fallocate(fd_, 0, static_cast<off_t>(length));
    if (result == 0)
        return DosError::none;
    if (result != EOPNOTSUPP && result != EINVAL)
        return DosError::general_failure;
    // A file system without preallocation: written out whole instead.
    std::uint64_t offset = offset_, region = length_;
    set_region(0, length);
    DosError error = zero(0, length);
    set_region(offset, region);
    return error;
}

void ImageFile::truncate(std::uint64_t length)
{
    if (writable_ && ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        // nothing more can be done: the file stays as the host left it
    }
}

} // namespace platform::fat
