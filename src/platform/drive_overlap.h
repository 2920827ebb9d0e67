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

// The real path drive_overlap found for a mapped path, handed out once: the
// drive that maps the path need not resolve it again, as long as it checks
// that the path still names the folder it holds.
std::optional<std::string> take_checked_real_path(const std::string& path);

} // namespace platform
