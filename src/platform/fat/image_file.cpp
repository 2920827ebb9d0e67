/*
 * Turns positions in a volume into positions on the disk inside a container, and passes them to
 * the device that open_container makes over the host file. Opening or reopening clears the region
 * to nothing, so the caller must set it before read, write or zero can reach any bytes. Volume
 * calls check their range first, then add the region's offset; read_raw skips both steps.
 */
#include "platform/fat/image_file.h"

#include <cerrno>

#include "platform/fat/container.h"

namespace platform::fat {

using dos::DosError;

namespace {
    std::string base_name(const std::string& path)
    {
        auto slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
}

bool ImageFile::open(const std::string& path, bool writable, bool follow_link)
{
    close();
    if (!host_.open(path, writable, follow_link))
        return false;
    name_ = base_name(path);
    return reopen_container();
}

bool ImageFile::reopen_container()
{
    // The old device and region go first, so a failure below leaves no device, and later reads and
    // writes fail.
    device_.reset();
    refusal_.clear();
    offset_ = length_ = 0;
    if (!host_.is_open())
        return false;
    // Taken before the container is read, so that a change made during the reading still shows as
    // a difference in container_current.
    if (!host_.status(read_as_))
        read_as_ = {};
    OpenedContainer opened = open_container(host_, name_);
    container_ = opened.name;
    if (!opened.device) {
        refusal_ = opened.refusal;
        errno = EINVAL;
        return false;
    }
    device_ = std::move(opened.device);
    return true;
}

bool ImageFile::container_current() const
{
    struct stat now { };
    return device_ && host_.status(now) && now.st_size == read_as_.st_size
        && now.st_mtim.tv_sec == read_as_.st_mtim.tv_sec && now.st_mtim.tv_nsec == read_as_.st_mtim.tv_nsec
        && now.st_ctim.tv_sec == read_as_.st_ctim.tv_sec && now.st_ctim.tv_nsec == read_as_.st_ctim.tv_nsec;
}

void ImageFile::close()
{
    device_.reset();
    host_.close();
    refusal_.clear();
    container_.clear();
    offset_ = length_ = 0;
}

bool ImageFile::read_raw(std::uint64_t at, std::size_t length, std::string& data) const
{
    if (!device_) {
        data.clear();
        return false;
    }
    return device_->read(at, length, data);
}

bool ImageFile::read(std::uint64_t at, std::size_t length, std::string& data) const
{
    // Subtracting avoids the overflow that at + length could have: with a region of 1000, a read
    // of 200 at 900 is refused, as 200 > 100.
    if (at > length_ || length > length_ - at) {
        data.clear();
        return false;
    }
    return read_raw(offset_ + at, length, data);
}

DosError ImageFile::write(std::uint64_t at, std::string_view data)
{
    if (!device_ || !host_.writable())
        return DosError::write_protected;
    if (at > length_ || data.size() > length_ - at)
        return DosError::general_failure;
    return device_->write(offset_ + at, data);
}

DosError ImageFile::zero(std::uint64_t at, std::uint64_t length)
{
    if (!device_ || !host_.writable())
        return DosError::write_protected;
    if (at > length_ || length > length_ - at)
        return DosError::general_failure;
    return device_->zero(offset_ + at, length);
}

DosError ImageFile::flush()
{
    if (!device_ || !host_.writable())
        return DosError::write_protected;
    return device_->flush();
}

DosError ImageFile::allocate(std::uint64_t length)
{
    if (DosError error = host_.allocate(length); error != DosError::none)
        return error;
    // The file is a raw disk of that size now.
    return reopen_container() ? DosError::none : DosError::general_failure;
}

void ImageFile::truncate(std::uint64_t length)
{
    host_.truncate(length);
    // The old device was built for the former length; if reopening fails, none is left.
    reopen_container();
}

} // namespace platform::fat
