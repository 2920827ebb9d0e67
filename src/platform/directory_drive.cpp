// A host directory as a DOS drive. Every DOS name is looked up by listing the
// host directory, so case never matters and names that are no 8.3 names stay
// invisible; a symbolic link counts only when it leads to a place inside the
// mapped directory, so no DOS path reaches outside it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_names.h"
#include "platform/drive.h"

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

    // A host entry DOS can see.
    struct HostEntry {
        std::string host_name;
        std::string host_path; // where the data is: a link's target for a link inside
        struct stat info { }; // of that place
        bool directory() const { return S_ISDIR(info.st_mode); }
        bool readonly() const { return readonly_mode(info.st_mode); }
    };

    class DirectoryDrive final : public Drive {
    public:
        explicit DirectoryDrive(std::string root)
            : root_(std::move(root))
        {
        }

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
            for (const auto& [name, entry] : visible_entries(host)) {
                std::uint8_t attribute = entry.directory() ? dos::attr::directory : dos::attr::archive;
                if (!entry.directory() && entry.readonly())
                    attribute |= dos::attr::readonly;
                std::uint32_t size = entry.directory()
                    ? 0
                    : static_cast<std::uint32_t>(std::min<off_t>(entry.info.st_size, UINT32_MAX));
                entries.push_back({ name, attribute, size });
            }
            return DosError::none;
        }

        DosError read_file(const DosPath& file, std::string& data) override
        {
            data.clear();
            HostEntry entry;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            if (entry.directory())
                return DosError::access_denied;
            std::FILE* stream = std::fopen(entry.host_path.c_str(), "rb");
            if (!stream)
                return DosError::access_denied;
            char buffer[65536];
            std::size_t count;
            while ((count = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
                data.append(buffer, count);
            bool failed = std::ferror(stream) != 0;
            std::fclose(stream);
            return failed ? DosError::access_denied : DosError::none;
        }

        DosError check_create(const DosPath& file) override
        {
            std::string directory, target;
            return create_target(file, directory, target);
        }

        DosError write_file(const DosPath& file, std::string_view data) override
        {
            std::string directory, target;
            if (DosError error = create_target(file, directory, target); error != DosError::none)
                return error;
            struct stat old { };
            mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : new_file_mode();

            // The data goes to a temporary file beside the target, which then takes
            // the target's place in one rename: a failure on the way leaves the old
            // file whole. The leading "." keeps the temporary file invisible to DOS.
            std::string temporary = directory + "/.kestrine-XXXXXX";
            int fd = ::mkstemp(temporary.data());
            if (fd < 0)
                return from_errno(errno);
            bool ok = true;
            std::size_t written = 0;
            while (ok && written < data.size()) {
                ssize_t count = ::write(fd, data.data() + written, data.size() - written);
                if (count < 0 && errno == EINTR)
                    continue;
                ok = count > 0;
                if (ok)
                    written += static_cast<std::size_t>(count);
            }
            int error = ok ? 0 : errno;
            ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
            if (!ok && error == 0)
                error = errno;
            if (::close(fd) != 0 && ok) {
                ok = false;
                error = errno;
            }
            if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
                ok = false;
                error = errno;
            }
            if (!ok) {
                ::unlink(temporary.c_str());
                return from_errno(error);
            }
            return DosError::none;
        }

        DosError remove_file(const DosPath& file) override
        {
            HostEntry entry;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            if (entry.directory() || entry.readonly())
                return DosError::access_denied;
            // The entry itself goes, a link and not what it leads to.
            return ::unlink(entry_path(file, entry).c_str()) == 0 ? DosError::none : from_errno(errno);
        }

        DosError rename_file(const DosPath& file, const std::string& new_name) override
        {
            HostEntry entry;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            std::string name = normalize_dos_name(new_name, false);
            if (name.empty() || entry.directory() || entry.readonly())
                return DosError::access_denied;
            DosPath target = file;
            target.back() = name;
            HostEntry existing;
            if (find(target, existing) == DosError::none)
                return DosError::access_denied;
            std::string host_directory;
            resolve_directory(DosPath(file.begin(), file.end() - 1), host_directory);
            std::string to = host_directory + "/" + name;
            return ::rename(entry_path(file, entry).c_str(), to.c_str()) == 0 ? DosError::none
                                                                              : from_errno(errno);
        }

        DosError set_attribute(const DosPath& file, std::uint8_t attribute) override
        {
            HostEntry entry;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            if (entry.directory())
                return DosError::none;
            // Only the read-only bit has a host form; hidden and system are dropped.
            mode_t mode = entry.info.st_mode & 07777;
            if (attribute & dos::attr::readonly)
                mode &= ~write_bits;
            else if (readonly_mode(mode))
                mode |= S_IWUSR;
            return ::chmod(entry.host_path.c_str(), mode) == 0 ? DosError::none : from_errno(errno);
        }

        DosError format(std::string_view) override
        {
            // A host folder keeps no volume label; formatting empties it.
            std::string root;
            if (DosError error = real_root(root); error != DosError::none)
                return error;
            return empty_directory(root);
        }

    private:
        DosError real_root(std::string& root) const
        {
            auto real = real_path(root_);
            struct stat info { };
            if (!real || ::stat(real->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                return DosError::not_ready;
            root = *real;
            return DosError::none;
        }

        // The entries of a host directory that DOS sees, by DOS name. Two host
        // names that differ only in case are one DOS name: the upper-case spelling
        // wins, else the first in byte order, so the choice never depends on the
        // order the host lists them in.
        std::map<std::string, HostEntry> visible_entries(const std::string& host_directory) const
        {
            std::map<std::string, HostEntry> entries;
            std::string root;
            if (real_root(root) != DosError::none)
                return entries;
            DIR* stream = ::opendir(host_directory.c_str());
            if (!stream)
                return entries;
            while (dirent* item = ::readdir(stream)) {
                std::string host_name = item->d_name;
                std::string name = dos_name(host_name);
                if (name.empty())
                    continue;
                HostEntry entry;
                entry.host_name = host_name;
                entry.host_path = host_directory + "/" + host_name;
                if (::lstat(entry.host_path.c_str(), &entry.info) != 0)
                    continue;
                if (S_ISLNK(entry.info.st_mode)) {
                    auto target = real_path(entry.host_path);
                    if (!target || !inside(*target, root) || ::stat(target->c_str(), &entry.info) != 0)
                        continue;
                    entry.host_path = *target;
                }
                if (!S_ISREG(entry.info.st_mode) && !S_ISDIR(entry.info.st_mode))
                    continue;
                auto [it, added] = entries.try_emplace(name, entry);
                if (!added && it->second.host_name != name
                    && (host_name == name || host_name < it->second.host_name))
                    it->second = entry;
            }
            ::closedir(stream);
            return entries;
        }

        DosError resolve_directory(const DosPath& directory, std::string& host) const
        {
            if (DosError error = real_root(host); error != DosError::none)
                return error;
            for (const auto& component : directory) {
                auto entries = visible_entries(host);
                auto it = entries.find(component);
                if (it == entries.end() || !it->second.directory())
                    return DosError::path_not_found;
                host = it->second.host_path;
            }
            return DosError::none;
        }

        DosError find(const DosPath& file, HostEntry& entry) const
        {
            if (file.empty())
                return DosError::file_not_found;
            std::string host;
            if (DosError error = resolve_directory(DosPath(file.begin(), file.end() - 1), host);
                error != DosError::none)
                return error;
            auto entries = visible_entries(host);
            auto it = entries.find(file.back());
            if (it == entries.end())
                return DosError::file_not_found;
            entry = it->second;
            return DosError::none;
        }

        // The host path of the entry itself (a link, not its target).
        std::string entry_path(const DosPath& file, const HostEntry& entry) const
        {
            std::string host;
            resolve_directory(DosPath(file.begin(), file.end() - 1), host);
            return host + "/" + entry.host_name;
        }

        // Where a new file of this name would go: the host directory and the host
        // path the data is written to (an existing file keeps its host spelling; a
        // link inside the drive is written through, at its target).
        DosError create_target(const DosPath& file, std::string& directory, std::string& target) const
        {
            if (file.empty())
                return DosError::path_not_found;
            std::string host;
            if (DosError error = resolve_directory(DosPath(file.begin(), file.end() - 1), host);
                error != DosError::none)
                return error;
            auto entries = visible_entries(host);
            if (auto it = entries.find(file.back()); it != entries.end()) {
                if (it->second.directory() || it->second.readonly())
                    return DosError::access_denied;
                target = it->second.host_path;
            } else {
                target = host + "/" + file.back();
            }
            directory = target.substr(0, target.rfind('/'));
            if (::access(directory.c_str(), W_OK) != 0)
                return from_errno(errno) == DosError::write_protected ? DosError::write_protected
                                                                      : DosError::access_denied;
            return DosError::none;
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
    };

} // namespace

std::unique_ptr<Drive> make_directory_drive(const std::string& host_path)
{
    return std::make_unique<DirectoryDrive>(host_path);
}

} // namespace platform
