/*
 * Walks a folder tree through open descriptors and stops at the first entry that fails a check.
 * The entry point takes the device number of the starting folder, and a recursive helper carries
 * it down unchanged while the path grows by one name per level. Each folder is listed in full and
 * its listing closed before the checks begin, so a descent keeps one descriptor open per level.
 */
#include "platform/unseen_entries.h"

#include <algorithm>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/dos_names.h"
#include "platform/host_io.h"
#include "platform/host_root.h"

namespace platform {

namespace {

    // The names in an open folder, in byte order; false when it cannot be read.
    bool names_in(int folder, std::vector<std::string>& names)
    {
        // A fresh open of "." gives the listing its own read position and leaves the caller's
        // descriptor open after closedir.
        UniqueFd listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DIR* stream = listed ? ::fdopendir(listed.get()) : nullptr;
        if (!stream)
            return false;
        // The stream owns the descriptor from here on; without the release it would be closed
        // twice.
        listed.release();
        // readdir returns null both at the end and on failure; only errno tells them apart.
        errno = 0;
        while (dirent* item = ::readdir(stream)) {
            std::string name = item->d_name;
            if (name != "." && name != "..")
                names.push_back(std::move(name));
        }
        // Taken before closedir, which may set errno itself.
        bool complete = errno == 0;
        ::closedir(stream);
        std::sort(names.begin(), names.end());
        return complete;
    }

    std::optional<UnseenEntry> first_below(
        int folder, const std::string& path, dev_t device, bool (*ours)(std::string_view))
    {
        std::vector<std::string> names;
        if (!names_in(folder, names))
            return UnseenEntry { path, "a folder that cannot be read" };
        std::set<std::string> dos_names;
        for (const std::string& name : names) {
            std::string host = child_key(path, name);
            struct stat info { };
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue; // gone since it was listed
                return UnseenEntry { host, "an entry that cannot be looked at" };
            }
            if (S_ISLNK(info.st_mode))
                return UnseenEntry { host, "a symbolic link" };
            if (info.st_dev != device)
                return UnseenEntry { host, "another file system mounted there" };
            if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                return UnseenEntry { host, "a special file" };
            std::string dos = dos_name(name);
            if (dos.empty()) {
                // Asked only after the checks above, so a link or folder bearing such a name is
                // still reported.
                if (S_ISREG(info.st_mode) && ours(name))
                    continue;
                return UnseenEntry { host, "a name that is no 8.3 name" };
            }
            // The set belongs to this one folder, so equal names in different folders do not
            // clash.
            if (!dos_names.insert(dos).second)
                return UnseenEntry { host, "a second host spelling of one DOS name" };
            if (!S_ISDIR(info.st_mode))
                continue;
            // O_NOFOLLOW makes the open fail if a link has taken the folder's place since fstatat.
            UniqueFd below(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat opened { };
            if (!below || ::fstat(below.get(), &opened) != 0)
                return UnseenEntry { host, "a folder that cannot be read" };
            // Swapped for something else since it was looked at: looked at anew.
            if (opened.st_dev != device || opened.st_ino != info.st_ino)
                return UnseenEntry { host, "an entry that changed while it was looked at" };
            if (auto found = first_below(below.get(), host, device, ours))
                return found;
        }
        return std::nullopt;
    }

} // namespace

std::optional<UnseenEntry> first_unseen_entry(
    int folder, const std::string& path, bool (*ours)(std::string_view))
{
    struct stat info { };
    if (::fstat(folder, &info) != 0)
        return UnseenEntry { path, "a folder that cannot be read" };
    return first_below(folder, path, info.st_dev, ours);
}

} // namespace platform
