// The host helpers of host_io.h that are more than a few lines.
#include "platform/host_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>

namespace platform {

std::string normal_path(std::string_view path)
{
    if (path.empty())
        return {};
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            normal += '/';
        normal += parts[i];
    }
    return normal.empty() ? "." : normal;
}

std::string join_path(std::string_view folder, std::string_view name)
{
    if (name.starts_with('/') || folder.empty())
        return std::string(name);
    std::string joined(folder);
    if (!joined.ends_with('/'))
        joined += '/';
    joined += name;
    return joined;
}

namespace {

    // What one copy_file_range asks for at most; a larger file takes more calls.
    constexpr std::uint64_t largest_copy = std::uint64_t { 1 } << 30;
    constexpr std::size_t buffer_size = 65536;

    // Errors of copy_file_range that a plain write would meet as well: the
    // disk full, the file-size limit, the disk read-only. Any other one says
    // the kernel cannot copy between these two files (another file system, an
    // old kernel, a file system without the call), and the buffer copies
    // instead; so does EIO, which may be the source's as well as the
    // target's: the buffer's read or write then says which.
    bool write_failure(int error)
    {
        return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
    }

    // How much a copy from offset asks for: up to one byte past size, so that
    // a short answer tells the end as a read does; past size, a buffer's worth.
    std::uint64_t wanted(std::uint64_t offset, std::uint64_t size, std::uint64_t most)
    {
        return offset < size ? std::min(size - offset + 1, most) : std::min<std::uint64_t>(buffer_size, most);
    }

} // namespace

HostCopy copy_host_file(int source, std::uint64_t size, int fd)
{
    HostCopy copy;
    for (;;) {
        loff_t offset = static_cast<loff_t>(copy.copied);
        std::uint64_t asked = wanted(copy.copied, size, largest_copy);
        ssize_t count = ::copy_file_range(source, &offset, fd, nullptr, static_cast<std::size_t>(asked), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && write_failure(errno)) {
            copy.error = errno;
            return copy;
        }
        if (count < 0)
            break;
        copy.copied += static_cast<std::uint64_t>(count);
        // Nothing copied short of size may be a file system that copies
        // nothing without saying so: the buffer makes sure.
        if (count == 0 && copy.copied < size)
            break;
        if (count == 0 || (static_cast<std::uint64_t>(count) < asked && copy.copied >= size))
            return copy;
    }
    auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    for (;;) {
        std::uint64_t asked = wanted(copy.copied, size, buffer_size);
        ssize_t count
            = ::pread(source, buffer.get(), static_cast<std::size_t>(asked), static_cast<off_t>(copy.copied));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            copy.error = errno;
            copy.reading = true;
            return copy;
        }
        if (count == 0)
            return copy;
        if (int error = write_all(fd, { buffer.get(), static_cast<std::size_t>(count) }); error != 0) {
            copy.error = error;
            return copy;
        }
        copy.copied += static_cast<std::uint64_t>(count);
        if (static_cast<std::uint64_t>(count) < asked && copy.copied >= size)
            return copy;
    }
}

std::string read_regular_file(const std::string& path, std::size_t limit, std::string& data, bool& too_long)
{
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info { };
    if (!file || ::fstat(file.get(), &info) != 0)
        return "cannot read " + path + " (" + std::strerror(errno) + ")";
    if (!S_ISREG(info.st_mode))
        return path + " is not a regular file";
    // Room for what the file holds and one byte more, grown should it have
    // grown, up to limit + 1: a file of a few lines clears no megabyte.
    const std::size_t room = limit + 1;
    data.assign(
        std::min<std::uint64_t>(room, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)) + 1),
        '\0');
    std::size_t held = 0;
    while (held < room) {
        if (held == data.size())
            data.resize(std::min(room, 2 * data.size()));
        ssize_t count = ::read(file.get(), data.data() + held, data.size() - held);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return "cannot read " + path + " (" + std::strerror(errno) + ")";
        if (count == 0)
            break;
        held += static_cast<std::size_t>(count);
    }
    data.resize(held);
    too_long = data.size() > limit;
    if (too_long)
        data.resize(limit);
    return {};
}

} // namespace platform
