// What a host folder holds that its DOS drive does not show. FORMAT of a
// directory drive removes only what DOS could see; a folder holding anything
// else (a home folder mapped by mistake, a file system mounted inside) is
// left as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct UnseenEntry {
    std::string path; // the host path: the folder's path and the names below it
    std::string_view why; // "a symbolic link", "a name that is no 8.3 name", ...
};

// The first entry below the open folder (host path path), depth first with the
// names of each folder in byte order, that its DOS drive does not show: a name
// that is no 8.3 name, a second host spelling of one DOS name, a symbolic
// link, a special file (device, FIFO, socket), anything on another file system
// than the folder's own, or a folder that cannot be read through. Names for
// which ours is true are the drive's own (its temporary files) and pass.
// Nothing when DOS shows all of it. Follows no link and enters no other file
// system.
std::optional<UnseenEntry> first_unseen_entry(
    int folder, const std::string& path, bool (*ours)(std::string_view));

} // namespace platform
