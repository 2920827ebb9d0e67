// A host directory as a DOS drive. Every DOS name is looked up in a listing of
// the host directory, so case never matters and names that are no 8.3 names
// stay invisible; a symbolic link counts only when it leads to a place inside
// the mapped directory, so no DOS path reaches outside it.
//
// The root is resolved once and each host directory is listed once: the
// listings live as long as the drive (one run) and follow every change the
// drives of this process make. A change made on the host by someone else during
// the run may go unseen until the next run.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/host_io.h"

namespace platform {

std::string dos_name(std::string_view host_name)
{
    auto dot = host_name.find('.');
    std::string_view base = host_name.substr(0, dot);
    std::string_view extension
        = dot == std::string_view::npos ? std::string_view() : host_name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3)
        return {};
    if (dot != std::string_view::npos && extension.empty())
        return {};
    for (std::string_view field : { base, extension }) {
        for (char c : field) {
            if (!dos_name_character(c))
                return {};
        }
    }
    return normalize_dos_name(host_name, false);
}

namespace {

    constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

    // Read-only to DOS is decided by the permission bits alone, not by access(),
    // which lets root write anything.
    bool readonly_mode(mode_t mode) { return (mode & write_bits) == 0; }

    std::optional<std::string> real_path(const std::string& path)
    {
        char buffer[PATH_MAX];
        if (!::realpath(path.c_str(), buffer))
            return std::nullopt;
        return std::string(buffer);
    }

    bool inside(const std::string& real, const std::string& root)
    {
        if (root == "/")
            return true;
        return real == root
            || (real.size() > root.size() && real.compare(0, root.size(), root) == 0
                && real[root.size()] == '/');
    }

    DosError from_errno(int error)
    {
        switch (error) {
        case ENOENT:
        case ENOTDIR:
            return DosError::path_not_found;
        case EROFS:
            return DosError::write_protected;
        default:
            return DosError::access_denied;
        }
    }

    mode_t new_file_mode()
    {
        static const mode_t mode = [] {
            mode_t mask = ::umask(022);
            ::umask(mask);
            return static_cast<mode_t>(0666 & ~mask);
        }();
        return mode;
    }

    std::string parent_of(const std::string& host_path) { return host_path.substr(0, host_path.rfind('/')); }

    // A host entry DOS can see.
    struct HostEntry {
        std::string host_name;
        std::string host_path; // where the data is: a link's target for a link inside
        mode_t mode = 0; // of that place
        off_t size = 0;
        bool directory() const { return S_ISDIR(mode); }
        bool readonly() const { return readonly_mode(mode); }
    };

    // What DOS sees of one host directory.
    struct Listing {
        std::map<std::string, HostEntry> entries; // by DOS name
        // Any symbolic link with an 8.3 name, followed or not: a change anywhere
        // may change what such a listing shows, so it is dropped on every change.
        bool has_links = false;
    };

    class DirectoryDrive;
    // Every directory drive of the process: two letters may map the same folder,
    // or one inside the other, so a change one drive makes reaches them all.
    // Never destroyed, as drives in the letter table outlive this file's statics.
    std::vector<DirectoryDrive*>& live_drives()
    {
        static auto* drives = new std::vector<DirectoryDrive*>;
        return *drives;
    }

    // The host files this run made where nothing was, by host path: they hold
    // nothing of the user's, so replacing one again needs no flush either (a run
    // writes A:\AUTOEXEC.BAT, copies it, then writes it anew). Forgotten with the
    // last drive.
    std::set<std::string>& files_made_by_run()
    {
        static auto* files = new std::set<std::string>;
        return *files;
    }

    class DirectoryDrive final : public Drive {
    public:
        explicit DirectoryDrive(std::string root)
            : root_(std::move(root))
        {
            live_drives().push_back(this);
            std::string real;
            real_root(real);
        }
        ~DirectoryDrive() override
        {
            std::erase(live_drives(), this);
            if (live_drives().empty())
                files_made_by_run().clear();
        }
        DirectoryDrive(const DirectoryDrive&) = delete;
        DirectoryDrive& operator=(const DirectoryDrive&) = delete;

        DosError status() override
        {
            std::string root;
            return real_root(root);
        }

        DosError list(const DosPath& directory, std::vector<DirEntry>& entries) override
        {
            entries.clear();
            std::string host;
            if (DosError error = resolve_directory(directory, host); error != DosError::none)
                return error;
            const auto& listed = listing(host).entries;
            entries.reserve(listed.size());
            for (const auto& [name, entry] : listed) {
                std::uint8_t attribute = entry.directory() ? dos::attr::directory : dos::attr::archive;
                if (!entry.directory() && entry.readonly())
                    attribute |= dos::attr::readonly;
                std::uint32_t size = entry.directory()
                    ? 0
                    : static_cast<std::uint32_t>(std::min<off_t>(entry.size, UINT32_MAX));
                entries.push_back({ name, attribute, size });
            }
            return DosError::none;
        }

        DosError read_file(const DosPath& file, std::string& data) override
        {
            data.clear();
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            if (entry->directory())
                return DosError::access_denied;
            int fd = ::open(entry->host_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return DosError::access_denied;
            // Read straight into the string, sized by the listing (one more byte,
            // so that a file grown since ends up whole too).
            std::size_t used = 0;
            data.resize(static_cast<std::size_t>(std::max<off_t>(entry->size, 0)) + 1);
            bool failed = false;
            for (;;) {
                if (used == data.size())
                    data.resize(data.size() + 65536);
                ssize_t count = ::read(fd, data.data() + used, data.size() - used);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0) {
                    failed = count < 0;
                    break;
                }
                used += static_cast<std::size_t>(count);
            }
            data.resize(used);
            ::close(fd);
            if (failed) {
                data.clear();
                return DosError::access_denied;
            }
            return DosError::none;
        }

        DosError check_create(const DosPath& file) override
        {
            std::string directory, target;
            const HostEntry* existing = nullptr;
            return create_target(file, directory, target, existing);
        }

        DosError write_file(const DosPath& file, std::string_view data) override
        {
            std::string directory, target;
            const HostEntry* existing = nullptr;
            if (DosError error = create_target(file, directory, target, existing); error != DosError::none)
                return error;
            // What is there already is replaced and keeps its mode, whether DOS
            // sees it or not (a link leading outside, a host name that is no file).
            mode_t mode = existing ? existing->mode & 07777 : new_file_mode();
            bool replacing = existing != nullptr;
            if (struct stat old {}; !existing && ::lstat(target.c_str(), &old) == 0) {
                replacing = true;
                if (::stat(target.c_str(), &old) == 0)
                    mode = old.st_mode & 07777;
            }

            // The data goes to a temporary file beside the target, which then takes
            // the target's place in one rename: a failure on the way, or a run that
            // is killed, leaves the old file whole and no part of the new one. The
            // leading "." keeps the temporary file invisible to DOS.
            std::string temporary = directory + "/.kestrine-XXXXXX";
            int fd = ::mkstemp(temporary.data());
            if (fd < 0)
                return from_errno(errno);
            int error = write_all(fd, data);
            // A file that was there before the run is flushed before the rename, so
            // that a power loss cannot leave an empty file where the user's file
            // was; a file this run made has nothing of the user's to lose.
            bool flush = replacing && !files_made_by_run().contains(target);
            if (error == 0 && (::fchmod(fd, mode) != 0 || (flush && ::fsync(fd) != 0)))
                error = errno;
            if (::close(fd) != 0 && error == 0)
                error = errno;
            if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
                error = errno;
            if (error != 0) {
                ::unlink(temporary.c_str());
                return from_errno(error);
            }
            if (!replacing)
                files_made_by_run().insert(target);
            written_file(directory, target, S_IFREG | mode, data.size());
            return DosError::none;
        }

        DosError remove_file(const DosPath& file) override
        {
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            if (entry->directory() || entry->readonly())
                return DosError::access_denied;
            // The entry itself goes, a link and not what it leads to.
            std::string path = entry_path(file, *entry);
            DosError result = ::unlink(path.c_str()) == 0 ? DosError::none : from_errno(errno);
            files_made_by_run().erase(path);
            changed(parent_of(path));
            return result;
        }

        DosError rename_file(const DosPath& file, const std::string& new_name) override
        {
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            std::string name = normalize_dos_name(new_name, false);
            if (name.empty() || entry->directory() || entry->readonly())
                return DosError::access_denied;
            std::string from = entry_path(file, *entry);
            DosPath target = file;
            target.back() = name;
            HostEntry* existing = nullptr;
            if (find(target, existing) == DosError::none)
                return DosError::access_denied;
            std::string to = parent_of(from) + "/" + name;
            DosError result = ::rename(from.c_str(), to.c_str()) == 0 ? DosError::none : from_errno(errno);
            files_made_by_run().erase(from);
            changed(parent_of(from));
            return result;
        }

        DosError set_attribute(const DosPath& file, std::uint8_t attribute) override
        {
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            if (entry->directory())
                return DosError::none;
            // Only the read-only bit has a host form; hidden and system are dropped.
            mode_t mode = entry->mode & 07777;
            if (attribute & dos::attr::readonly)
                mode &= ~write_bits;
            else if (readonly_mode(mode))
                mode |= S_IWUSR;
            std::string path = entry->host_path;
            DosError result = ::chmod(path.c_str(), mode) == 0 ? DosError::none : from_errno(errno);
            changed(parent_of(path));
            return result;
        }

        DosError format(std::string_view) override
        {
            // A host folder keeps no volume label; formatting empties it.
            std::string root;
            if (DosError error = real_root(root); error != DosError::none)
                return error;
            DosError result = empty_directory(root);
            for (DirectoryDrive* drive : live_drives()) {
                drive->listings_.clear();
                drive->writable_.clear();
            }
            return result;
        }

    private:
        // The root as resolved when the drive was made; a folder missing then is
        // looked for again on each use, so it counts from when it appears.
        DosError real_root(std::string& root)
        {
            if (real_root_.empty()) {
                auto real = real_path(root_);
                struct stat info { };
                if (!real || ::stat(real->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                    return DosError::not_ready;
                real_root_ = *real;
            }
            root = real_root_;
            return DosError::none;
        }

        // The entries of a host directory that DOS sees, by DOS name. Two host
        // names that differ only in case are one DOS name: the upper-case spelling
        // wins, else the first in byte order, so the choice never depends on the
        // order the host lists them in.
        Listing& listing(const std::string& host_directory)
        {
            if (auto it = listings_.find(host_directory); it != listings_.end())
                return it->second;
            Listing& made = listings_[host_directory];
            DIR* stream = ::opendir(host_directory.c_str());
            if (!stream)
                return made;
            int directory_fd = ::dirfd(stream);
            while (dirent* item = ::readdir(stream)) {
                std::string host_name = item->d_name;
                std::string name = dos_name(host_name);
                if (name.empty())
                    continue;
                HostEntry entry;
                entry.host_name = host_name;
                entry.host_path = host_directory + "/" + host_name;
                struct stat info { };
                if (::fstatat(directory_fd, host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (S_ISLNK(info.st_mode)) {
                    made.has_links = true;
                    auto target = real_path(entry.host_path);
                    if (!target || !inside(*target, real_root_) || ::stat(target->c_str(), &info) != 0)
                        continue;
                    entry.host_path = *target;
                }
                if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                    continue;
                entry.mode = info.st_mode;
                entry.size = info.st_size;
                auto [it, added] = made.entries.try_emplace(name, entry);
                if (!added && it->second.host_name != name
                    && (host_name == name || host_name < it->second.host_name))
                    it->second = std::move(entry);
            }
            ::closedir(stream);
            return made;
        }

        DosError resolve_directory(const DosPath& directory, std::string& host)
        {
            if (DosError error = real_root(host); error != DosError::none)
                return error;
            for (const auto& component : directory) {
                const auto& entries = listing(host).entries;
                auto it = entries.find(component);
                if (it == entries.end() || !it->second.directory())
                    return DosError::path_not_found;
                host = it->second.host_path;
            }
            return DosError::none;
        }

        // The entry stays valid until the next change or lookup of this drive.
        DosError find(const DosPath& file, HostEntry*& entry)
        {
            if (file.empty())
                return DosError::file_not_found;
            std::string host;
            if (DosError error = resolve_directory(DosPath(file.begin(), file.end() - 1), host);
                error != DosError::none)
                return error;
            auto& entries = listing(host).entries;
            auto it = entries.find(file.back());
            if (it == entries.end())
                return DosError::file_not_found;
            entry = &it->second;
            return DosError::none;
        }

        // The host path of the entry itself (a link, not its target).
        std::string entry_path(const DosPath& file, const HostEntry& entry)
        {
            std::string host;
            resolve_directory(DosPath(file.begin(), file.end() - 1), host);
            return host + "/" + entry.host_name;
        }

        // Where a new file of this name would go: the host directory and the host
        // path the data is written to (an existing file keeps its host spelling; a
        // link inside the drive is written through, at its target), and the entry
        // DOS sees there, if any.
        DosError create_target(
            const DosPath& file, std::string& directory, std::string& target, const HostEntry*& existing)
        {
            existing = nullptr;
            if (file.empty())
                return DosError::path_not_found;
            std::string host;
            if (DosError error = resolve_directory(DosPath(file.begin(), file.end() - 1), host);
                error != DosError::none)
                return error;
            const auto& entries = listing(host).entries;
            if (auto it = entries.find(file.back()); it != entries.end()) {
                if (it->second.directory() || it->second.readonly())
                    return DosError::access_denied;
                existing = &it->second;
                target = it->second.host_path;
            } else {
                target = host + "/" + file.back();
            }
            directory = parent_of(target);
            auto [it, added] = writable_.try_emplace(directory, DosError::none);
            if (added && ::access(directory.c_str(), W_OK) != 0)
                it->second = from_errno(errno) == DosError::write_protected ? DosError::write_protected
                                                                            : DosError::access_denied;
            return it->second;
        }

        // A file this drive wrote: the listings of its directory learn it in place,
        // the others that may show it (through a link) are dropped.
        static void written_file(
            const std::string& directory, const std::string& target, mode_t mode, off_t size)
        {
            // The host spelling of the target: an existing file keeps its own.
            std::string host_name = target.substr(directory.size() + 1);
            std::string name = dos_name(host_name);
            for (DirectoryDrive* drive : live_drives()) {
                drive->drop_listings_with_links();
                auto it = drive->listings_.find(directory);
                if (it == drive->listings_.end() || name.empty())
                    continue;
                auto& entries = it->second.entries;
                // A spelling that loses to another of the same DOS name stays unseen.
                if (auto same = entries.find(name);
                    same != entries.end() && same->second.host_name != host_name)
                    continue;
                HostEntry& entry = entries[name];
                entry.host_name = host_name;
                entry.host_path = target;
                entry.mode = mode;
                entry.size = size;
            }
        }

        // Something in this host directory changed: every drive lists it anew.
        static void changed(const std::string& directory)
        {
            for (DirectoryDrive* drive : live_drives()) {
                drive->drop_listings_with_links();
                drive->listings_.erase(directory);
            }
        }

        void drop_listings_with_links()
        {
            std::erase_if(listings_, [](const auto& item) { return item.second.has_links; });
        }

        // Removes everything below a host directory; links are removed, never followed.
        static DosError empty_directory(const std::string& host)
        {
            DIR* stream = ::opendir(host.c_str());
            if (!stream)
                return from_errno(errno);
            DosError result = DosError::none;
            while (dirent* item = ::readdir(stream)) {
                std::string name = item->d_name;
                if (name == "." || name == "..")
                    continue;
                std::string path = host + "/" + name;
                struct stat info { };
                if (::lstat(path.c_str(), &info) != 0)
                    continue;
                if (S_ISDIR(info.st_mode)) {
                    if (DosError error = empty_directory(path); error != DosError::none)
                        result = error;
                    else if (::rmdir(path.c_str()) != 0)
                        result = from_errno(errno);
                } else if (::unlink(path.c_str()) != 0) {
                    result = from_errno(errno);
                }
            }
            ::closedir(stream);
            return result;
        }

        std::string root_;
        std::string real_root_; // empty until the folder is there
        std::map<std::string, Listing> listings_; // by host directory
        std::map<std::string, DosError> writable_; // create_target's check, by host directory
    };

} // namespace

std::unique_ptr<Drive> make_directory_drive(const std::string& host_path)
{
    return std::make_unique<DirectoryDrive>(host_path);
}

} // namespace platform
