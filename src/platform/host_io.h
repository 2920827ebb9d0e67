// Small wrappers of host system calls that more than one drive needs.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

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

} // namespace platform
