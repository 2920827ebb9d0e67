// Small wrappers of host system calls that more than one part of the platform
// needs, written once.
#pragma once

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Writes all of data to fd, going on after interrupted or short writes:
// 0, or the errno of the failed write (EIO for a write that wrote nothing).
inline int write_all(int fd, std::string_view data)
{
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count < 0 ? errno : EIO;
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

// What copy_host_file did: the bytes it copied and, when it stopped short,
// the errno of the call that failed (EIO for a write that wrote nothing) and
// whether that was a read of the source.
struct HostCopy {
    std::uint64_t copied = 0;
    int error = 0;
    bool reading = false;
};

// Copies a regular host file open for reading, from its start to its end,
// to fd at its position: in the kernel (copy_file_range) where the host lets
// it, else through one buffer from where that stopped. size is what the file
// held when opened, and its end is found as a read finds it: a copy that
// comes short at or past size has reached it, one short of it reads on.
HostCopy copy_host_file(int source, std::uint64_t size, int fd);

// A host file descriptor, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

// Read-only to DOS is decided by the permission bits alone, not by access(),
// which lets root write anything.
inline bool has_write_bits(mode_t mode) { return (mode & write_bits) != 0; }

// The absolute form of a host path with every link resolved; nothing when
// there is nothing at that path.
inline std::optional<std::string> real_path(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::string(buffer);
}

// Whether a real path is root itself or lies below it (both from real_path).
inline bool path_inside(std::string_view path, std::string_view root)
{
    if (root == "/")
        return path.starts_with('/');
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// The host's working directory; nothing when it cannot be told (removed).
inline std::optional<std::string> working_directory()
{
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return std::nullopt;
    std::string result(cwd);
    std::free(cwd);
    return result;
}

// A host path with "." and "name/.." taken out and separators single, as
// text, without asking the host (links are not followed): "a/./b/../c" is
// "a/c", ".." above "/" stays "/", and a path that ends at a folder ends
// without a separator ("a/b/" and "a/b/." are "a/b"). An empty path stays
// empty; one that comes to nothing is "." (or "/").
std::string normal_path(std::string_view path);

// folder/name, or name alone when it is absolute.
std::string join_path(std::string_view folder, std::string_view name);

// Reads at most limit bytes of a regular host file into data: the usage
// error (as "cannot read PATH (why)" or "PATH is not a regular file"), or
// empty. Opened without a wait and refused unless it is a regular file: a
// named pipe with no writer would hold the run before it starts, and a device
// (/dev/zero) is no file of the user's. More than limit bytes sets too_long.
std::string read_regular_file(const std::string& path, std::size_t limit, std::string& data, bool& too_long);

} // namespace platform
