#include "platform/drive_overlap.h"

#include <optional>
#include <vector>

#include <sys/stat.h>

#include "platform/host_io.h"

namespace platform {

namespace {

    struct Mapped {
        char letter;
        const std::string& path;
        struct stat info;
        std::string real; // every link resolved
    };

    bool same_object(const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    // The identities of the folders above mapped folders, by path (none where
    // the stat failed): the drives of one PC mostly share their parents, and
    // each is asked once.
    using Parents = std::map<std::string, std::optional<struct stat>>;

    // Whether a folder above inner is outer: each parent of inner's real path is
    // asked for its identity, so a folder reached by another name (a bind mount
    // included) is still found.
    bool lies_inside(const Mapped& inner, const Mapped& outer, Parents& parents)
    {
        std::string path = inner.real;
        while (path.size() > 1) {
            std::size_t slash = path.rfind('/');
            path.resize(slash == 0 ? 1 : slash);
            auto [known, added] = parents.try_emplace(path);
            if (struct stat info {}; added && ::stat(path.c_str(), &info) == 0)
                known->second = info;
            if (known->second && same_object(*known->second, outer.info))
                return true;
        }
        return false;
    }

    // What the last check found, by mapped path.
    std::map<std::string, CheckedPath>& checked_paths()
    {
        static auto* paths = new std::map<std::string, CheckedPath>;
        return *paths;
    }

    std::string named(const Mapped& drive) { return std::string(1, drive.letter) + ": (" + drive.path + ")"; }

} // namespace

std::string drive_overlap(const std::map<char, std::string>& drives, const std::map<char, struct stat>& known)
{
    std::vector<Mapped> mapped;
    checked_paths().clear();
    for (const auto& [letter, path] : drives) {
        struct stat info { };
        if (auto taken = known.find(letter); taken != known.end())
            info = taken->second;
        else if (::stat(path.c_str(), &info) != 0)
            continue;
        if (auto real = real_path(path)) {
            checked_paths()[path] = { info, *real };
            mapped.push_back({ letter, path, info, std::move(*real) });
        }
    }
    Parents parents;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        for (std::size_t j = i + 1; j < mapped.size(); ++j) {
            const Mapped& a = mapped[i];
            const Mapped& b = mapped[j];
            if (same_object(a.info, b.info))
                return "drives " + named(a) + " and " + named(b) + " are the same "
                    + (S_ISDIR(a.info.st_mode) ? "folder" : "file");
            if (!S_ISDIR(a.info.st_mode) || !S_ISDIR(b.info.st_mode))
                continue;
            if (lies_inside(b, a, parents))
                return "drive " + named(b) + " lies inside the folder of drive " + named(a);
            if (lies_inside(a, b, parents))
                return "drive " + named(a) + " lies inside the folder of drive " + named(b);
        }
    }
    return {};
}

std::optional<CheckedPath> take_checked_path(const std::string& path)
{
    auto found = checked_paths().find(path);
    if (found == checked_paths().end())
        return std::nullopt;
    CheckedPath checked = std::move(found->second);
    checked_paths().erase(found);
    return checked;
}

const struct stat* checked_status(const std::string& path)
{
    auto found = checked_paths().find(path);
    return found == checked_paths().end() ? nullptr : &found->second.info;
}

void forget_checked_paths() { checked_paths().clear(); }

} // namespace platform
