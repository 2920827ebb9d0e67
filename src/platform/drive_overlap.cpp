#include "platform/drive_overlap.h"

#include <climits>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include <unistd.h>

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

    // As the kernel's own limit on links followed in one path.
    constexpr int max_links = 40;

    // The places of the mapped paths: their real paths, found as realpath
    // finds them but one name at a time, and the status of each place on the
    // way (none where there is nothing), by path. The drives of one PC mostly
    // share their parents, and each is asked once; the folders above a real
    // path hold no link, so their statuses are the identities lies_inside asks.
    class Places {
    public:
        // The absolute form of a path with every link resolved; nothing when
        // there is nothing at that path.
        std::optional<std::string> real_path(const std::string& path)
        {
            std::string whole = path;
            if (!path.starts_with('/')) {
                auto cwd = working_directory();
                if (!cwd)
                    return std::nullopt;
                whole = *cwd + "/" + path;
            }
            std::vector<std::string> names; // still to go, the next last
            push_names(whole, names);
            std::string reached; // empty: the root
            int links = 0;
            while (!names.empty()) {
                std::string name = std::move(names.back());
                names.pop_back();
                if (name == "..") {
                    reached.resize(reached.rfind('/') == std::string::npos ? 0 : reached.rfind('/'));
                    continue;
                }
                std::string next = reached + "/" + name;
                const auto& info = status(next);
                if (!info)
                    return std::nullopt;
                if (S_ISLNK(info->st_mode)) {
                    char text[PATH_MAX];
                    ssize_t length = ::readlink(next.c_str(), text, sizeof text);
                    if (++links > max_links || length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
                        return std::nullopt;
                    std::string target(text, static_cast<std::size_t>(length));
                    if (target.starts_with('/'))
                        reached.clear();
                    push_names(target, names);
                    continue;
                }
                if (!names.empty() && !S_ISDIR(info->st_mode))
                    return std::nullopt;
                reached = std::move(next);
            }
            return reached.empty() ? "/" : reached;
        }

        // The status of what is at a path, a link itself where one is there.
        const std::optional<struct stat>& status(const std::string& path)
        {
            auto [known, added] = statuses_.try_emplace(path);
            if (struct stat info {}; added && ::lstat(path.c_str(), &info) == 0)
                known->second = info;
            return known->second;
        }

    private:
        // The names of a path onto the stack of names still to go, its first on top.
        static void push_names(std::string_view path, std::vector<std::string>& names)
        {
            std::vector<std::string> found;
            while (!path.empty()) {
                std::size_t end = path.find('/');
                std::string_view name = path.substr(0, end);
                path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
                if (!name.empty() && name != ".")
                    found.emplace_back(name);
            }
            names.insert(
                names.end(), std::make_move_iterator(found.rbegin()), std::make_move_iterator(found.rend()));
        }

        std::map<std::string, std::optional<struct stat>> statuses_;
    };

    // Whether a folder above inner is outer: each parent of inner's real path is
    // asked for its identity, so a folder reached by another name (a bind mount
    // included) is still found.
    bool lies_inside(const Mapped& inner, const Mapped& outer, Places& places)
    {
        std::string path = inner.real;
        while (path.size() > 1) {
            std::size_t slash = path.rfind('/');
            path.resize(slash == 0 ? 1 : slash);
            if (const auto& info = places.status(path); info && same_object(*info, outer.info))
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
    Places places;
    checked_paths().clear();
    for (const auto& [letter, path] : drives) {
        struct stat info { };
        if (auto taken = known.find(letter); taken != known.end())
            info = taken->second;
        else if (::stat(path.c_str(), &info) != 0)
            continue;
        if (auto real = places.real_path(path)) {
            checked_paths()[path] = { info, *real };
            mapped.push_back({ letter, path, info, std::move(*real) });
        }
    }
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        for (std::size_t j = i + 1; j < mapped.size(); ++j) {
            const Mapped& a = mapped[i];
            const Mapped& b = mapped[j];
            if (same_object(a.info, b.info))
                return "drives " + named(a) + " and " + named(b) + " are the same "
                    + (S_ISDIR(a.info.st_mode) ? "folder" : "file");
            if (!S_ISDIR(a.info.st_mode) || !S_ISDIR(b.info.st_mode))
                continue;
            if (lies_inside(b, a, places))
                return "drive " + named(b) + " lies inside the folder of drive " + named(a);
            if (lies_inside(a, b, places))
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
