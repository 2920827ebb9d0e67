// Drives that share host storage: formatting one would erase the other, so the
// host refuses them at start. The host's own identity of files (device and
// inode, every link resolved) decides, not the spelling of the paths.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace platform {

// The usage error for the first two drives, in letter order, that are the same
// file or folder, or of which one is a folder holding the other's folder; empty
// when none overlap. A path with nothing there (a floppy drive without a disk)
// is skipped, and an image file inside a mapped folder is allowed: a user may
// keep a floppy image in the PC's folder. The status of a drive's path, where
// the caller has just taken it, is in known (by letter), and not taken again.
std::string drive_overlap(
    const std::map<char, std::string>& drives, const std::map<char, struct stat>& known = {});

// What drive_overlap found of a mapped path: its status and its real path.
struct CheckedPath {
    struct stat info;
    std::string real;
};

// What drive_overlap found of a mapped path, handed out once: the drive that
// maps the path need not look at it again, as long as it checks that the
// path still names the folder it holds.
std::optional<CheckedPath> take_checked_path(const std::string& path);
// The status of a mapped path as drive_overlap found it (nullptr: not looked
// at), kept until taken or forgotten.
const struct stat* checked_status(const std::string& path);
// The drives made: what is left is out of date from now on.
void forget_checked_paths();

} // namespace platform
