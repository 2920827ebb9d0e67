#include "platform/fat/host_file.h"

#include <cerrno>

#include "platform/write_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform::fat {

using dos::DosError;

namespace {
    int write_budget = -1;
    std::vector<HostStep>* host_steps = nullptr;

    // QEMU's image locks: byte 100 + n while it holds permission n, byte
    // 200 + n while it shares it with nobody; n = 1 is writing.
    constexpr off_t write_permission_byte = 101, write_not_shared_byte = 201;

    bool lock_byte(int fd, off_t at, short type, int command, struct flock* found = nullptr)
    {
        struct flock lock { };
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = at;
        lock.l_len = 1;
        if (::fcntl(fd, command, &lock) != 0)
            return false;
        if (found)
            *found = lock;
        return true;
    }

    // Files of the kernel's own file systems (/proc, /sys …) look regular but
    // are no disks: writing them is no format, and some are the machine's memory.
    bool pseudo_file_system(int fd)
    {
        struct statfs info { };
        if (::fstatfs(fd, &info) != 0)
            return true;
        constexpr unsigned long pseudo[] = { 0x9fa0, 0x62656572, 0x64626720, 0x27e0eb, 0x63677270, 0x73636673,
            0x74726163, 0xcafe4a11, 0x62656570, 0xde5e81e4, 0x6165676c, 0x1cd1, 0x42494e4d };
        for (unsigned long type : pseudo) {
            if (static_cast<unsigned long>(info.f_type) == type)
                return true;
        }
        return false;
    }

    // Whether anyone else holds a lock on the byte that a write lock would meet.
    bool byte_taken(int fd, off_t at)
    {
        struct flock found { };
        if (!lock_byte(fd, at, F_WRLCK, F_OFD_GETLK, &found))
            return false; // a file system without locks: nobody can mark it
        return found.l_type != F_UNLCK;
    }
}

void set_write_budget_for_tests(int writes) { write_budget = writes; }
void record_host_steps_for_tests(std::vector<HostStep>* steps) { host_steps = steps; }

HostFile::~HostFile() { close(); }

bool HostFile::open(const std::string& path, bool writable, bool follow_link)
{
    close();
    int fd = ::open(path.c_str(),
        (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || pseudo_file_system(fd)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    fd_ = fd;
    writable_ = writable;
    return true;
}

void HostFile::close()
{
    if (fd_ >= 0)
        ::close(fd_); // the locks go with the file description
    fd_ = -1;
    writable_ = false;
    held_ = false;
}

std::uint64_t HostFile::size() const
{
    struct stat info { };
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

bool HostFile::status(struct stat& info) const { return fd_ >= 0 && ::fstat(fd_, &info) == 0; }

bool HostFile::read(std::uint64_t at, std::size_t length, std::string& data) const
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

DosError HostFile::write(std::uint64_t at, std::string_view data)
{
    if (!writable_)
        return DosError::write_protected;
    if (write_budget == 0)
        return DosError::general_failure;
    if (write_budget > 0)
        --write_budget;
    if (host_steps)
        host_steps->push_back({ false, at, data.size() });
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t count = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count < 0)
                note_host_write_error(errno);
            return DosError::general_failure;
        }
        done += static_cast<std::size_t>(count);
    }
    return DosError::none;
}

DosError HostFile::flush()
{
    if (!writable_)
        return DosError::write_protected;
    if (host_steps)
        host_steps->push_back({ true, 0, 0 });
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) {
            note_host_write_error(errno);
            return DosError::general_failure;
        }
    }
    return DosError::none;
}

DosError HostFile::allocate(std::uint64_t length)
{
    if (!writable_)
        return DosError::write_protected;
    int result = ::posix_fallocate(fd_, 0, static_cast<off_t>(length));
    if (result == 0)
        return DosError::none;
    if (result != EOPNOTSUPP && result != EINVAL) {
        note_host_write_error(result);
        return DosError::general_failure;
    }
    // A file system without preallocation: written out whole instead.
    static const std::string zeros(64 * 1024, '\0');
    for (std::uint64_t at = 0; at < length; at += zeros.size()) {
        std::size_t chunk = length - at < zeros.size() ? static_cast<std::size_t>(length - at) : zeros.size();
        if (DosError error = write(at, std::string_view(zeros).substr(0, chunk)); error != DosError::none)
            return error;
    }
    return DosError::none;
}

void HostFile::truncate(std::uint64_t length)
{
    if (writable_ && ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
        // nothing more can be done: the file stays as the host left it
    }
}

bool HostFile::held_for_writing_elsewhere() const
{
    if (fd_ < 0 || held_)
        return false;
    return byte_taken(fd_, write_permission_byte) || byte_taken(fd_, write_not_shared_byte);
}

bool HostFile::hold_for_writing()
{
    if (fd_ < 0)
        return false;
    if (held_)
        return true;
    if (held_for_writing_elsewhere())
        return false;
    // Read locks, as QEMU takes them: they keep other writers out (their
    // probe with a write lock meets them) and let readers look.
    if (!lock_byte(fd_, write_permission_byte, F_RDLCK, F_OFD_SETLK)
        || !lock_byte(fd_, write_not_shared_byte, F_RDLCK, F_OFD_SETLK)) {
        if (errno == EAGAIN || errno == EACCES)
            return false;
        return true; // a file system without locks: nothing to mark
    }
    held_ = true;
    return true;
}

} // namespace platform::fat
