// The mapped folder of a directory drive as a sandbox: every place is reached
// from the folder's descriptor, one host name at a time, and a symbolic link
// on the way is followed only when it leads to a place inside the folder.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/drive.h"
#include "platform/host_io.h"

namespace platform {

// Host names from the drive's root to a place; the root is the empty path.
using HostPath = std::vector<std::string>;

// A link that leads outside the drive (or nowhere a path can say).
constexpr int leads_outside = EXDEV;

HostPath parent_of(const HostPath& path);
HostPath joined(HostPath path, const std::string& name);

// The key (a host path) of a name in a directory known by its key (path).
std::string child_key(const std::string& directory, const std::string& name);

inline bool readonly_mode(mode_t mode) { return !has_write_bits(mode); }

// The DOS error of a failed host call (a full disk or the file-size limit,
// which DOS has no error for, is noted).
DosError from_errno(int error);

// Where a walk ended: the directory holding the place and the place's name
// there (empty for the root), its host path and its status, and, when it is
// a directory, the place itself, opened. A walk that stops at a missing last
// name still tells the directory, for a file about to be made there.
struct Place {
    int directory = -1; // held_directory's, or the drive's root
    UniqueFd held_directory;
    std::string name;
    HostPath path;
    UniqueFd object;
    struct stat info { };
};

// A directory held open for a change. The drive's folder is shared, not
// opened anew: it stays open as long as a writer needs it, even should the
// drive let it go.
using HeldDirectory = std::shared_ptr<const UniqueFd>;

// What a walk does with the place at its end. status takes only its status,
// as look does, and opens nothing there, not even a directory.
enum class AtEnd { look, status, open_file, open_directory };
// Whether a walk follows a link that is the last name of its path.
enum class LastLink { followed, not_followed };

// Whether this user may read the names of the directory open as directory
// (O_PATH will do): what a listing needs, where a status by name needs only
// leave to pass through.
bool may_list(int directory);

class HostRoot {
public:
    explicit HostRoot(std::string mapped);

    // The mapped folder, opened at the first use at which it is there and held
    // from then on (not_ready while it is not there).
    DosError open();
    // A folder removed from the host is let go (true), so that the next open
    // takes the folder at the mapped path again, if any. Only a wait lets the
    // user remove it (see waits.h): it is looked for once after each.
    bool let_go_if_removed();
    // The folder is looked at again at its next use, wait or not: a FORMAT of
    // another drive may have removed it with what it emptied.
    void check_again() { checked_after_ = never_checked; }

    int fd() const { return root_fd_ ? root_fd_->get() : -1; }
    // The held folder's real path: it names the drive's places in keys, as
    // another drive may map the same folder or one inside it.
    const std::string& real_path() const { return real_root_; }

    std::string key_of(const HostPath& path) const;
    // The host path in this drive of a name in a directory known by its key.
    HostPath path_of(const std::string& directory, const std::string& host_name) const;

    // Walks from the root along host names, each looked up in the directory
    // before without following a link; a link met on the way (and the last
    // one when last_link says so) is followed only when it leads to a place inside
    // the drive. A directory at the end is opened with directory_flags. What
    // is at the end is looked at by name first, unless at_end asks to open
    // it at once, without following (looked at by name only when that fails:
    // a link): as a file to read, or as a directory whose status then says
    // no more than that it is one.
    // 0, or the errno that stopped the walk (leads_outside for a link out).
    int walk(HostPath path, LastLink last_link, Place& place, int directory_flags = O_PATH,
        AtEnd at_end = AtEnd::look) const;

    // The drive is a write-protected disk when its folder has no write bits
    // or lies on a read-only file system, for root too; as the folder's
    // status after the last wait says.
    DosError write_protection();

    // A directory DOS may change entries of, held open for the change: the
    // drive not write-protected, the directory with write bits, and the host
    // letting this user write there.
    DosError writable_directory(const HostPath& directory, HeldDirectory& held);

private:
    bool link_target(const HostPath& link_directory, std::string_view text, HostPath& target) const;
    // Takes the held folder's status anew when the run has waited since it was taken.
    void check_after_wait();

    std::string root_;
    HeldDirectory root_fd_; // O_PATH; none until the folder is there
    bool held_before_ = false;
    bool mapped_link_ = false; // the mapped path was a link when the folder was first held
    std::string real_root_;
    // The held folder as found after the last wait: its status, whether it
    // is removed, and the host's leave to write there once asked.
    static constexpr std::uint64_t never_checked = ~std::uint64_t { 0 }; // no count of waits reaches it
    std::uint64_t checked_after_ = 0; // waits_so_far() then
    struct stat status_ { };
    bool removed_ = false;
    std::optional<DosError> refusal_;
};

} // namespace platform
