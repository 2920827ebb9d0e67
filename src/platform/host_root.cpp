// The sandbox of a directory drive: see host_root.h.
#include "platform/host_root.h"

#include <climits>
#include <optional>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/drive_overlap.h"
#include "platform/waits.h"
#include "platform/write_faults.h"

namespace platform {

namespace {

    // As the kernel's own limit on links followed in one path.
    constexpr int max_links = 40;

    std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

    // Whether the host lets this user at the object open as fd in the way mode
    // says (W_OK, R_OK; errno says why not). faccessat2 asks about the
    // descriptor itself; a kernel before 5.8 (or a sandbox refusing the call)
    // is asked through /proc, which costs a fresh process far more.
    bool may_access(int fd, int mode)
    {
#ifdef SYS_faccessat2
        if (::syscall(SYS_faccessat2, fd, "", mode, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOSYS && errno != EINVAL && errno != EPERM)
            return false;
#endif
        return ::access(fd_path(fd).c_str(), mode) == 0;
    }

    // Why DOS may not change the directory open as fd, or none: the host's
    // refusal to this user (a directory removed meanwhile is left to the
    // change itself).
    DosError write_refusal(int fd)
    {
        if (may_access(fd, W_OK) || errno == ENOENT)
            return DosError::none;
        return errno == EROFS ? DosError::write_protected : DosError::access_denied;
    }

    // The real path of an open directory, as the kernel has it; nothing when it
    // cannot tell (no /proc, or the folder removed).
    std::optional<std::string> held_path(int fd)
    {
        char text[PATH_MAX];
        ssize_t length = ::readlink(fd_path(fd).c_str(), text, sizeof text);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
            return std::nullopt;
        std::string path(text, static_cast<std::size_t>(length));
        if (path.ends_with(" (deleted)"))
            return std::nullopt;
        return path;
    }

    // Whether path names the folder whose status is held.
    bool names_folder(const std::string& path, const struct stat& held)
    {
        struct stat named { };
        return ::stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino;
    }

} // namespace

bool may_list(int directory) { return may_access(directory, R_OK); }

HostPath parent_of(const HostPath& path)
{
    return path.empty() ? path : HostPath(path.begin(), path.end() - 1);
}

HostPath joined(HostPath path, const std::string& name)
{
    path.push_back(name);
    return path;
}

std::string child_key(const std::string& directory, const std::string& name)
{
    return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

DosError from_errno(int error)
{
    note_host_write_error(error); // a full disk or the file-size limit, which DOS has no error for
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case leads_outside:
    case ELOOP:
        return DosError::path_not_found;
    case EROFS:
        return DosError::write_protected;
    default:
        return DosError::access_denied;
    }
}

HostRoot::HostRoot(std::string mapped)
    : root_(std::move(mapped))
{
}

DosError HostRoot::open()
{
    if (root_fd_)
        return DosError::none;
    // A folder that takes the place of one the drive held is taken only
    // when it is a folder itself, not a link put there, unless the
    // mapped path was a link from the start.
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    if (held_before_ && !mapped_link_)
        flags |= O_NOFOLLOW;
    UniqueFd fd(::open(root_.c_str(), flags));
    struct stat held { };
    if (!fd || ::fstat(fd.get(), &held) != 0)
        return DosError::not_ready;
    // The mapped path's real path is taken when it names the folder held
    // (the same device and inode); else the kernel's name of the held
    // folder. Asking /proc first costs a fresh process more than the walk.
    // The first time, the real path the start's checks found is taken when
    // the folder they looked at is the one held.
    std::optional<std::string> real;
    bool named = false;
    if (!held_before_) {
        if (auto checked = take_checked_path(root_)) {
            named = checked->info.st_dev == held.st_dev && checked->info.st_ino == held.st_ino;
            real = std::move(checked->real);
        }
    }
    if (!real || (!named && !names_folder(*real, held))) {
        real = platform::real_path(root_);
        if (!real || !names_folder(*real, held)) {
            if (auto held_name = held_path(fd.get()); held_name && held_name->starts_with('/'))
                real = std::move(held_name);
        }
    }
    if (!real)
        return DosError::not_ready;
    if (!held_before_) {
        // A mapped path that is its own real path holds no link.
        struct stat info { };
        mapped_link_ = *real != root_ && ::lstat(root_.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        held_before_ = true;
    }
    real_root_ = *real;
    root_fd_ = std::make_shared<const UniqueFd>(std::move(fd));
    // The status just taken is the folder's as this wait finds it.
    status_ = held;
    removed_ = held.st_nlink == 0;
    refusal_.reset();
    checked_after_ = waits_so_far();
    return DosError::none;
}

void HostRoot::check_after_wait()
{
    if (checked_after_ == waits_so_far())
        return;
    checked_after_ = waits_so_far();
    refusal_.reset();
    removed_ = ::fstat(fd(), &status_) != 0 || status_.st_nlink == 0;
}

bool HostRoot::let_go_if_removed()
{
    if (!root_fd_)
        return false;
    check_after_wait();
    if (!removed_)
        return false;
    root_fd_.reset();
    return true;
}

std::string HostRoot::key_of(const HostPath& path) const
{
    std::string key = real_root_;
    for (const auto& name : path) {
        if (key.empty() || key.back() != '/')
            key += '/';
        key += name;
    }
    return key;
}

// Where a link found at the host path link_directory leads, in host names
// from the root; false when that is outside the drive. The places on the
// way there are real directories (a walk follows links as it meets them),
// so ".." is taken by name.
bool HostRoot::link_target(const HostPath& link_directory, std::string_view text, HostPath& target) const
{
    if (text.empty())
        return false;
    if (text.starts_with('/')) {
        // An absolute link counts when it names the mapped folder's own path.
        std::string_view root = real_root_ == "/" ? std::string_view() : std::string_view(real_root_);
        if (!text.starts_with(root) || (text.size() > root.size() && text[root.size()] != '/'))
            return false;
        text.remove_prefix(root.size());
        target.clear();
    } else {
        target = link_directory;
    }
    while (!text.empty()) {
        std::size_t end = text.find('/');
        std::string_view name = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (target.empty())
                return false;
            target.pop_back();
        } else {
            target.emplace_back(name);
        }
    }
    return true;
}

// 0, or the errno that stopped the walk (leads_outside for a link out).
int HostRoot::walk(HostPath path, LastLink last_link, Place& place, int directory_flags, AtEnd at_end) const
{
    if (!root_fd_)
        return ENOENT;
    const int open_flags = directory_flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int links = 0;
restart:
    if (path.empty()) {
        place.directory = fd();
        place.held_directory.reset();
        place.name.clear();
        place.path.clear();
        place.object.reset(::openat(fd(), ".", open_flags));
        if (!place.object)
            return errno;
        if (at_end == AtEnd::open_directory) {
            place.info = {};
            place.info.st_mode = S_IFDIR;
        } else if (::fstat(place.object.get(), &place.info) != 0) {
            return errno;
        }
        return 0;
    }
    UniqueFd held;
    int directory = fd();
    HostPath reached;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const std::string& name = path[i];
        bool last = i + 1 == path.size();
        if (!last) {
            // A folder on the way opens at once without following; only
            // when that fails is the name looked at (a link, or none).
            UniqueFd next(::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next) {
                held = std::move(next);
                directory = held.get();
                reached.push_back(name);
                continue;
            }
        }
        struct stat info { };
        // The walk ends at the last name: where it is, and what was opened there.
        auto arrive = [&](UniqueFd object) {
            place.directory = directory;
            place.held_directory = std::move(held);
            place.name = name;
            place.path = joined(std::move(reached), name);
            place.object = std::move(object);
        };
        if (last && at_end == AtEnd::open_directory) {
            UniqueFd object(::openat(directory, name.c_str(), open_flags));
            if (object) {
                arrive(std::move(object));
                place.info = {};
                place.info.st_mode = S_IFDIR;
                return 0;
            }
        }
        if (last && at_end == AtEnd::open_file) {
            // O_NONBLOCK: a name swapped for a FIFO does not make the
            // open wait; it is then no regular file, and refused.
            UniqueFd object(
                ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (object && ::fstat(object.get(), &info) == 0) {
                arrive(std::move(object));
                place.info = info;
                return 0;
            }
            // The directory held has no such name: a status by name would
            // say no more.
            if (!object && errno == ENOENT) {
                arrive(UniqueFd());
                return ENOENT;
            }
        }
        if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            int error = errno;
            if (last)
                arrive(UniqueFd());
            return error;
        }
        if (S_ISLNK(info.st_mode) && (!last || last_link == LastLink::followed)) {
            if (++links > max_links)
                return ELOOP;
            char text[PATH_MAX];
            ssize_t length = ::readlinkat(directory, name.c_str(), text, sizeof text);
            if (length < 0 || static_cast<std::size_t>(length) >= sizeof text)
                return length < 0 ? errno : ENAMETOOLONG;
            HostPath next;
            if (!link_target(reached, std::string_view(text, static_cast<std::size_t>(length)), next))
                return leads_outside;
            next.insert(next.end(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1, path.end());
            path = std::move(next);
            goto restart;
        }
        if (last) {
            // Opened without following: a directory swapped for a link
            // since it was looked at fails here.
            UniqueFd object;
            if (S_ISDIR(info.st_mode) && at_end != AtEnd::status) {
                object.reset(::openat(directory, name.c_str(), open_flags));
                if (!object)
                    return errno;
            }
            arrive(std::move(object));
            place.info = info;
            return 0;
        }
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
        UniqueFd next(::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return errno;
        held = std::move(next);
        directory = held.get();
        reached.push_back(name);
    }
    return ENOENT; // not reached: the loop returns at the last name
}

DosError HostRoot::write_protection()
{
    if (DosError error = open(); error != DosError::none)
        return error;
    check_after_wait();
    if (removed_)
        return DosError::not_ready;
    if (!has_write_bits(status_.st_mode))
        return DosError::write_protected;
    return DosError::none;
}

DosError HostRoot::writable_directory(const HostPath& directory, HeldDirectory& held)
{
    if (DosError error = write_protection(); error != DosError::none)
        return error;
    if (directory.empty()) {
        // The drive's folder itself, whose status write_protection has just
        // taken: the walk would add no more than a second descriptor of it.
        // The host's leave holds until the next wait, as that status does.
        if (!refusal_)
            refusal_ = write_refusal(fd());
        if (*refusal_ != DosError::none)
            return *refusal_;
        held = root_fd_;
        return DosError::none;
    }
    Place place;
    if (int error = walk(directory, LastLink::followed, place); error != 0)
        return from_errno(error);
    if (!S_ISDIR(place.info.st_mode) || !has_write_bits(place.info.st_mode))
        return DosError::access_denied;
    // The host is asked about the folder held, not about a path.
    if (DosError refused = write_refusal(place.object.get()); refused != DosError::none)
        return refused;
    held = std::make_shared<const UniqueFd>(std::move(place.object));
    return DosError::none;
}

HostPath HostRoot::path_of(const std::string& directory, const std::string& host_name) const
{
    HostPath path;
    std::string_view rest(directory);
    rest.remove_prefix(std::min(rest.size(), real_root_ == "/" ? std::size_t(0) : real_root_.size()));
    while (!rest.empty()) {
        std::size_t end = rest.find('/');
        std::string_view name = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!name.empty())
            path.emplace_back(name);
    }
    path.push_back(host_name);
    return path;
}

} // namespace platform
