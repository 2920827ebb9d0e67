// A floppy image as a DOS drive. Every change goes through mtools; what the
// drive reads through mtools is kept until the image changes, so the probes the
// program repeats (FindFirst on A: before and after each step) cost nothing.
//
// A disk formatted in this run is new and known whole: its files are kept in
// memory and reach the image together, in one mcopy, one mattrib per kind of
// attribute and one mlabel, when the drive is closed (at the latest when the
// process ends). That is what makes a whole boot-disk run cost about as much as
// a script making the same floppy: a call per file would cost many times more.
#include "platform/image_drive.h"
#include "platform/host_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_names.h"
#include "platform/mtools.h"

namespace platform {

namespace {

    std::uint32_t le16(std::string_view bytes, std::size_t at)
    {
        return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    }

    std::uint32_t le32(std::string_view bytes, std::size_t at)
    {
        return le16(bytes, at) | (le16(bytes, at + 2) << 16);
    }

    std::string trim_right(std::string_view text)
    {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
            text.remove_suffix(1);
        return std::string(text);
    }

    std::vector<std::string> split(std::string_view text, char separator)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find(separator, start);
            if (end == std::string_view::npos)
                end = text.size();
            parts.emplace_back(text.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }

    std::string join(const DosPath& path, std::size_t count, char separator)
    {
        std::string text;
        for (std::size_t i = 0; i < count && i < path.size(); ++i) {
            if (i)
                text += separator;
            text += path[i];
        }
        return text;
    }

    // The folder key of a listing: "" for the root, "DOS\\UTIL" below it.
    std::string folder_key(const DosPath& path, std::size_t count) { return join(path, count, '\\'); }

    // An mtools name of a place on the image: "::" for the root, "::DOS/HIMEM.SYS".
    std::string tool_path(const DosPath& path) { return "::" + join(path, path.size(), '/'); }

    // Each component must already be a DOS name: nothing else may reach mtools,
    // where "*", "?" or "/" would change which files a command touches.
    bool valid_components(const DosPath& path)
    {
        return std::all_of(path.begin(), path.end(), [](const std::string& component) {
            return !component.empty() && dos_name(component) == component;
        });
    }

    // mtools gives a name holding "'" a made-up short name and keeps the name
    // as a long one, so such a file could never be found again under its name.
    bool storable_name(const std::string& name) { return name.find('\'') == std::string::npos; }

    bool is_entry_line(const std::string& line, DirEntry& entry, std::string& long_name)
    {
        if (line.size() < 14 || line[0] == ' ' || line[8] != ' ' || line[12] != ' ')
            return false;
        std::string name = trim_right(line.substr(0, 8));
        std::string extension = trim_right(line.substr(9, 3));
        if (name.empty() || name.find(' ') != std::string::npos)
            return false;
        // size or <DIR>, date, time, then the long name if the entry has one.
        std::string_view rest(line);
        rest.remove_prefix(13);
        std::vector<std::string_view> tokens;
        while (tokens.size() < 3) {
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
            if (rest.empty())
                return false;
            std::size_t end = std::min(rest.find(' '), rest.size());
            tokens.push_back(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        bool directory = tokens[0] == "<DIR>";
        if (!directory && tokens[0].find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        long_name = trim_right(rest);
        entry.name = upper(name) + (extension.empty() ? "" : "." + upper(extension));
        entry.attribute = directory ? dos::attr::directory : dos::attr::archive;
        entry.size = directory
            ? 0
            : static_cast<std::uint32_t>(std::strtoul(std::string(tokens[0]).c_str(), nullptr, 10));
        return true;
    }

    // The short name an mtools path component stands for: mdir and mattrib show a
    // file's long name where it has one.
    DirEntry* find_listed(ImageListing& listing, const std::string& key, const std::string& component)
    {
        auto folder = listing.folders.find(key);
        if (folder == listing.folders.end())
            return nullptr;
        std::string wanted = upper(component);
        if (auto names = listing.long_names.find(key); names != listing.long_names.end()) {
            if (auto it = names->second.find(wanted); it != names->second.end())
                wanted = it->second;
        }
        for (auto& entry : folder->second) {
            if (entry.name == wanted)
                return &entry;
        }
        return nullptr;
    }

    // The folder key of an mtools path ("SUB/Long Dir"); empty when unknown.
    std::optional<std::string> resolve_folder(
        ImageListing& listing, const std::vector<std::string>& components)
    {
        std::string key;
        for (const auto& component : components) {
            if (component.empty())
                continue;
            DirEntry* entry = find_listed(listing, key, component);
            if (!entry || !(entry->attribute & dos::attr::directory))
                return std::nullopt;
            key = key.empty() ? entry->name : key + "\\" + entry->name;
        }
        return key;
    }

    constexpr mode_t write_bits = S_IWUSR | S_IWGRP | S_IWOTH;

    // The floppy formats mformat knows by size (-f, in KB).
    constexpr std::uint32_t floppy_kilobytes[] = { 160, 180, 320, 360, 720, 1200, 1440, 2880 };

    std::optional<std::uint32_t> floppy_size_of(std::uint64_t bytes)
    {
        for (std::uint32_t kilobytes : floppy_kilobytes) {
            if (bytes == std::uint64_t(kilobytes) * 1024)
                return kilobytes;
        }
        return std::nullopt;
    }


    std::string first_line(const std::string& text)
    {
        std::string line = text.substr(0, text.find('\n'));
        return line.empty() ? "failed" : line;
    }

    class ImageDrive;

    // The drives holding files not yet on their images, flushed when the process
    // ends even if no one closes them.
    std::set<ImageDrive*>& drives_holding_files()
    {
        static auto* drives = new std::set<ImageDrive*>; // outlives every static destructor
        return *drives;
    }

    void flush_held_files_at_exit();

    class ImageDrive final : public Drive {
    public:
        explicit ImageDrive(std::string path)
            : path_(std::move(path))
        {
        }

        ~ImageDrive() override
        {
            flush();
            remove_staging();
        }

        ImageDrive(const ImageDrive&) = delete;
        ImageDrive& operator=(const ImageDrive&) = delete;

        bool is_image() const override { return true; }

        DosError status() override
        {
            if (fresh_)
                return DosError::none;
            refresh();
            return status_;
        }

        DosError list(const DosPath& directory, std::vector<DirEntry>& entries) override
        {
            entries.clear();
            if (fresh_) {
                if (!directory.empty())
                    return DosError::path_not_found;
                for (const auto& file : held_)
                    entries.push_back(
                        { file.name, file.attribute, static_cast<std::uint32_t>(file.data.size()) });
                // mlabel writes the label after the files, where it will be.
                if (fresh_label_)
                    entries.push_back({ *fresh_label_, dos::attr::volumeid, 0 });
                return DosError::none;
            }
            if (DosError error = load_listing(); error != DosError::none)
                return error;
            if (!valid_components(directory))
                return DosError::path_not_found;
            auto folder = listing_->folders.find(folder_key(directory, directory.size()));
            if (folder == listing_->folders.end())
                return DosError::path_not_found;
            if (directory.empty() && listing_->label)
                entries.push_back({ *listing_->label, dos::attr::volumeid, 0 });
            entries.insert(entries.end(), folder->second.begin(), folder->second.end());
            return DosError::none;
        }

        DosError read_file(const DosPath& file, std::string& data) override
        {
            data.clear();
            if (fresh_) {
                HeldFile* held = nullptr;
                if (DosError error = find_held(file, held); error != DosError::none)
                    return error;
                data = held->data;
                return DosError::none;
            }
            const DirEntry* entry = nullptr;
            if (DosError error = find_listed_entry(file, entry); error != DosError::none)
                return error;
            if (entry->attribute & dos::attr::directory)
                return DosError::access_denied;
            std::string key = folder_key(file, file.size());
            if (auto cached = contents_.find(key); cached != contents_.end()) {
                data = cached->second;
                return DosError::none;
            }
            ToolResult result = tool("mtype", { tool_path(file) });
            if (!result.ok())
                return DosError::access_denied;
            data = contents_[key] = std::move(result.out);
            return DosError::none;
        }

        DosError check_create(const DosPath& file) override
        {
            if (DosError error = writable_disk(); error != DosError::none)
                return error;
            if (file.empty() || !valid_components(file))
                return DosError::path_not_found;
            if (fresh_) {
                if (file.size() != 1)
                    return DosError::path_not_found;
                if (HeldFile* held = find_held_name(file.back()))
                    return held->attribute & dos::attr::readonly ? DosError::access_denied : DosError::none;
                // A full root directory refuses a new name, as DOS does.
                return root_slots_left() > 0 && storable_name(file.back()) ? DosError::none
                                                                           : DosError::access_denied;
            }
            if (DosError error = load_listing(); error != DosError::none)
                return error;
            auto folder = listing_->folders.find(folder_key(file, file.size() - 1));
            if (folder == listing_->folders.end())
                return DosError::path_not_found;
            for (const auto& entry : folder->second) {
                if (entry.name == file.back())
                    return entry.attribute & (dos::attr::directory | dos::attr::readonly)
                        ? DosError::access_denied
                        : DosError::none;
            }
            return storable_name(file.back()) ? DosError::none : DosError::access_denied;
        }

        // A full disk is refused before anything is written, with access denied:
        // the nearest DOS error (DOS itself reports a short write, not a number).
        // The new data must fit beside the old file, which stays whole until the
        // new one is: so a file is never lost to a full disk.
        DosError write_file(const DosPath& file, std::string_view data) override
        {
            if (DosError error = check_create(file); error != DosError::none)
                return error;
            if (data.size() > UINT32_MAX)
                return DosError::access_denied;
            if (fresh_) {
                if (clusters_for(data.size(), fresh_geometry_) > free_held_clusters())
                    return DosError::access_denied;
                HeldFile* held = find_held_name(file.back());
                if (held) {
                    held->data = std::string(data);
                    held->attribute = dos::attr::archive;
                } else {
                    held_.push_back({ file.back(), std::string(data), dos::attr::archive });
                }
                hold_files();
                return DosError::none;
            }
            const DirEntry* existing = nullptr;
            bool replacing = find_listed_entry(file, existing) == DosError::none;
            if (geometry_ && listing_->free_bytes) {
                std::uint64_t cluster = geometry_->cluster_bytes();
                if (clusters_for(data.size(), *geometry_) * cluster > *listing_->free_bytes)
                    return DosError::access_denied;
            }
            std::string host;
            if (!stage_file("DATA", data, host))
                return DosError::access_denied;
            DosError result = DosError::none;
            if (!replacing) {
                ToolResult copied = tool("mcopy", { "-o", host, tool_path(file) });
                if (!copied.ok())
                    result = failure_of(copied, file);
            } else {
                // Over an existing file mcopy deletes the old one first, so a failure
                // on the way would lose it: the data goes to a temporary name, which
                // then takes the old file's place.
                DosPath temporary = file;
                temporary.back() = temporary_name(file);
                ToolResult copied = tool("mcopy", { "-o", host, tool_path(temporary) });
                if (!copied.ok() && copied.err.find("No directory slots") != std::string::npos) {
                    // A full directory has no room for the temporary name. The data
                    // fits in the free space (checked above), so mcopy can only
                    // lose the old file to a fault of the host: it replaces it in place.
                    failure_of(copied, temporary);
                    copied = tool("mcopy", { "-o", host, tool_path(file) });
                    if (!copied.ok())
                        result = failure_of(copied, {});
                } else if (!copied.ok()) {
                    result = failure_of(copied, temporary);
                } else {
                    ToolResult renamed = tool("mren", { "-D", "o", tool_path(temporary), tool_path(file) });
                    if (!renamed.ok())
                        result = failure_of(renamed, temporary);
                }
            }
            ::unlink(host.c_str());
            drop_cache();
            return result;
        }

        DosError remove_file(const DosPath& file) override
        {
            if (DosError error = writable_disk(); error != DosError::none)
                return error;
            if (fresh_) {
                HeldFile* held = nullptr;
                if (DosError error = find_held(file, held); error != DosError::none)
                    return error;
                if (held->attribute & dos::attr::readonly)
                    return DosError::access_denied;
                held_.erase(held_.begin() + (held - held_.data()));
                hold_files();
                return DosError::none;
            }
            const DirEntry* entry = nullptr;
            if (DosError error = find_listed_entry(file, entry); error != DosError::none)
                return error;
            if (entry->attribute & (dos::attr::directory | dos::attr::readonly))
                return DosError::access_denied;
            ToolResult removed = tool("mdel", { tool_path(file) });
            drop_cache();
            return removed.ok() ? DosError::none : failure_of(removed, {});
        }

        DosError rename_file(const DosPath& file, const std::string& new_name) override
        {
            if (DosError error = writable_disk(); error != DosError::none)
                return error;
            std::string name = normalize_dos_name(new_name, false);
            bool name_ok = !name.empty() && dos_name(name) == name && storable_name(name);
            if (fresh_) {
                HeldFile* held = nullptr;
                if (DosError error = find_held(file, held); error != DosError::none)
                    return error;
                if (!name_ok || (held->attribute & dos::attr::readonly) || find_held_name(name))
                    return DosError::access_denied;
                held->name = name;
                hold_files();
                return DosError::none;
            }
            const DirEntry* entry = nullptr;
            if (DosError error = find_listed_entry(file, entry); error != DosError::none)
                return error;
            if (!name_ok || (entry->attribute & (dos::attr::directory | dos::attr::readonly)))
                return DosError::access_denied;
            DosPath target = file;
            target.back() = name;
            const DirEntry* clash = nullptr;
            if (find_listed_entry(target, clash) == DosError::none)
                return DosError::access_denied;
            ToolResult renamed = tool("mren", { "-D", "s", tool_path(file), tool_path(target) });
            drop_cache();
            return renamed.ok() ? DosError::none : failure_of(renamed, {});
        }

        DosError set_attribute(const DosPath& file, std::uint8_t attribute) override
        {
            if (DosError error = writable_disk(); error != DosError::none)
                return error;
            constexpr std::uint8_t settable
                = dos::attr::readonly | dos::attr::hidden | dos::attr::sysfile | dos::attr::archive;
            attribute &= settable;
            if (fresh_) {
                HeldFile* held = nullptr;
                if (DosError error = find_held(file, held); error != DosError::none)
                    return error;
                held->attribute = attribute;
                hold_files();
                return DosError::none;
            }
            const DirEntry* entry = nullptr;
            if (DosError error = find_listed_entry(file, entry); error != DosError::none)
                return error;
            // As on a directory drive, a folder's attributes stay as they are.
            if ((entry->attribute & dos::attr::directory) || (entry->attribute & settable) == attribute)
                return DosError::none;
            std::vector<std::string> arguments;
            append_attribute_flags(attribute, arguments);
            arguments.push_back(tool_path(file));
            ToolResult changed = tool("mattrib", arguments);
            drop_cache();
            return changed.ok() ? DosError::none : failure_of(changed, {});
        }

        DosError format(std::string_view label) override
        {
            struct stat info { };
            if (::stat(path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                return DosError::not_ready;
            if ((info.st_mode & write_bits) == 0)
                return DosError::write_protected;
            std::string volume = trim_right(upper(label));
            if (volume.size() > 11 || !std::all_of(volume.begin(), volume.end(), [](char c) {
                    return c == ' ' || dos_name_character(c);
                }))
                return DosError::invalid_format;

            std::vector<std::string> arguments;
            if (!geometry_arguments(static_cast<std::uint64_t>(info.st_size), arguments))
                return DosError::write_protected;
            arguments.push_back("::");
            // The label is written after the files (see flush), so that IO.SYS and
            // MSDOS.SYS can be the first two entries, where DOS boot code looks.
            ToolResult formatted = tool("mformat", arguments);
            discard_held();
            drop_cache();
            if (!formatted.ok())
                return failure_of(formatted, {});
            std::string sector;
            std::optional<FatGeometry> made;
            if (read_boot_sector(sector))
                made = parse_boot_sector(sector);
            if (!made)
                return DosError::general_failure;
            fresh_ = true;
            fresh_geometry_ = *made;
            if (!volume.empty()) {
                fresh_label_ = volume;
                hold_files();
            }
            return DosError::none;
        }

        DosError write_boot_code(const std::string& boot_sector) override
        {
            if (boot_sector.size() != boot_sector_size)
                return DosError::invalid_format;
            if (DosError error = writable_disk(); error != DosError::none)
                return error;
            int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                return errno == EACCES || errno == EROFS ? DosError::write_protected : DosError::not_ready;
            std::string old(boot_sector_size, '\0');
            bool ok = ::pread(fd, old.data(), old.size(), 0) == static_cast<ssize_t>(old.size())
                && parse_boot_sector(old);
            if (ok) {
                std::string merged = merge_boot_code(old, boot_sector);
                ok = ::pwrite(fd, merged.data(), merged.size(), 0) == static_cast<ssize_t>(merged.size());
            }
            ::close(fd);
            if (!fresh_)
                drop_cache();
            return ok ? DosError::none : DosError::general_failure;
        }

        // Writes the files of a disk formatted in this run to the image.
        DosError flush()
        {
            if (!fresh_)
                return DosError::none;
            bool pending = holding_;
            std::vector<HeldFile> files = std::move(held_);
            std::optional<std::string> label = fresh_label_;
            discard_held();
            drop_cache();
            if (!pending)
                return DosError::none;

            DosError result = DosError::none;
            auto fail = [&](const std::string& what, const ToolResult& tool) {
                std::fprintf(stderr, "kestrine: %s: could not write %s: %s\n", path_.c_str(), what.c_str(),
                    first_line(tool.err).c_str());
                result = DosError::general_failure;
            };
            if (!files.empty()) {
                std::vector<std::string> arguments { "-o" };
                std::vector<std::string> staged;
                for (const auto& file : files) {
                    std::string host;
                    if (!stage_file(file.name, file.data, host)) {
                        std::fprintf(
                            stderr, "kestrine: %s: could not stage %s\n", path_.c_str(), file.name.c_str());
                        result = DosError::general_failure;
                        continue;
                    }
                    staged.push_back(host);
                    arguments.push_back(host);
                }
                arguments.push_back("::");
                if (!staged.empty()) {
                    ToolResult copied = tool("mcopy", arguments);
                    if (!copied.ok())
                        fail("the files", copied);
                }
                for (const auto& host : staged)
                    ::unlink(host.c_str());
                // mcopy leaves the archive bit; every other attribute is one mattrib.
                std::map<std::uint8_t, std::vector<std::string>> by_attribute;
                for (const auto& file : files) {
                    if (file.attribute != dos::attr::archive)
                        by_attribute[file.attribute].push_back("::" + file.name);
                }
                for (const auto& [attribute, names] : by_attribute) {
                    std::vector<std::string> flags;
                    append_attribute_flags(attribute, flags);
                    flags.insert(flags.end(), names.begin(), names.end());
                    ToolResult changed = tool("mattrib", flags);
                    if (!changed.ok())
                        fail("the attributes", changed);
                }
            }
            if (label) {
                ToolResult labelled = tool("mlabel", { "::" + *label });
                if (!labelled.ok())
                    fail("the volume label", labelled);
            }
            drop_cache();
            return result;
        }

    private:
        struct HeldFile {
            std::string name;
            std::string data;
            std::uint8_t attribute;
        };

        struct Signature {
            bool exists = false;
            bool regular = false;
            dev_t device = 0;
            ino_t inode = 0;
            off_t size = 0;
            long mtime_seconds = 0, mtime_nanoseconds = 0;
            long ctime_seconds = 0, ctime_nanoseconds = 0;
            bool operator==(const Signature&) const = default;
        };

        Signature stat_image() const
        {
            Signature signature;
            struct stat info { };
            if (::stat(path_.c_str(), &info) != 0)
                return signature;
            signature.exists = true;
            signature.regular = S_ISREG(info.st_mode);
            signature.device = info.st_dev;
            signature.inode = info.st_ino;
            signature.size = info.st_size;
            signature.mtime_seconds = info.st_mtim.tv_sec;
            signature.mtime_nanoseconds = info.st_mtim.tv_nsec;
            signature.ctime_seconds = info.st_ctim.tv_sec;
            signature.ctime_nanoseconds = info.st_ctim.tv_nsec;
            return signature;
        }

        // The status and the listing stay valid while the image file is unchanged:
        // one stat tells, so a disk changed behind our back is read again.
        void refresh()
        {
            Signature now = stat_image();
            if (seen_valid_ && now == seen_)
                return;
            drop_cache();
            seen_ = now;
            seen_valid_ = true;
            geometry_.reset();
            if (!now.exists || !now.regular) {
                status_ = DosError::not_ready;
                return;
            }
            std::string sector;
            if (read_boot_sector(sector))
                geometry_ = parse_boot_sector(sector);
            status_ = geometry_ ? DosError::none : DosError::general_failure;
        }

        void drop_cache()
        {
            seen_valid_ = false;
            listing_.reset();
            listing_failed_ = false;
            contents_.clear();
        }

        bool read_boot_sector(std::string& sector) const
        {
            int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            sector.assign(boot_sector_size, '\0');
            ssize_t count = ::pread(fd, sector.data(), sector.size(), 0);
            ::close(fd);
            return count == static_cast<ssize_t>(sector.size());
        }

        DosError load_listing()
        {
            refresh();
            if (status_ != DosError::none)
                return status_;
            if (listing_)
                return DosError::none;
            if (listing_failed_)
                return DosError::general_failure;
            ToolResult listed = tool("mdir", { "-/", "-a", "::" });
            // mdir -/ fails ("File "::" not found") on a disk whose root holds only
            // the volume label; the plain listing of the root is the whole disk then.
            if (!listed.ok())
                listed = tool("mdir", { "-a", "::" });
            ImageListing listing;
            if (!listed.ok() || !parse_mdir_listing(listed.out, listing)) {
                // A parameter block that looks right on a disk mtools cannot read.
                listing_failed_ = true;
                return DosError::general_failure;
            }
            ToolResult attributes = tool("mattrib", { "-/", "::" });
            if (attributes.ok())
                apply_mattrib_listing(attributes.out, listing);
            listing_ = std::move(listing);
            return DosError::none;
        }

        DosError find_listed_entry(const DosPath& file, const DirEntry*& entry)
        {
            if (DosError error = load_listing(); error != DosError::none)
                return error;
            if (file.empty())
                return DosError::file_not_found;
            if (!valid_components(DosPath(file.begin(), file.end() - 1)))
                return DosError::path_not_found;
            auto folder = listing_->folders.find(folder_key(file, file.size() - 1));
            if (folder == listing_->folders.end())
                return DosError::path_not_found;
            for (const auto& candidate : folder->second) {
                if (candidate.name == file.back()) {
                    entry = &candidate;
                    return DosError::none;
                }
            }
            return DosError::file_not_found;
        }

        DosError find_held(const DosPath& file, HeldFile*& held)
        {
            if (file.empty())
                return DosError::file_not_found;
            if (file.size() != 1)
                return DosError::path_not_found;
            held = find_held_name(file.back());
            return held ? DosError::none : DosError::file_not_found;
        }

        HeldFile* find_held_name(const std::string& name)
        {
            for (auto& file : held_) {
                if (file.name == name)
                    return &file;
            }
            return nullptr;
        }

        // Write protection is the image file's permission bits, for every user:
        // root may write anything, but a disk someone protected stays protected.
        DosError writable_disk()
        {
            struct stat info { };
            bool exists = ::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode);
            if (!fresh_) {
                refresh();
                if (status_ != DosError::none)
                    return status_;
            } else if (!exists) {
                return DosError::not_ready;
            }
            return (info.st_mode & write_bits) == 0 ? DosError::write_protected : DosError::none;
        }

        static std::uint64_t clusters_for(std::uint64_t bytes, const FatGeometry& geometry)
        {
            std::uint64_t cluster = geometry.cluster_bytes();
            return cluster ? (bytes + cluster - 1) / cluster : 0;
        }

        std::uint64_t free_held_clusters() const
        {
            std::uint64_t used = 0;
            for (const auto& file : held_)
                used += clusters_for(file.data.size(), fresh_geometry_);
            std::uint64_t total = fresh_geometry_.data_clusters();
            return used >= total ? 0 : total - used;
        }

        std::int64_t root_slots_left() const
        {
            return std::int64_t(fresh_geometry_.root_entries) - std::int64_t(held_.size())
                - (fresh_label_ ? 1 : 0);
        }

        void hold_files()
        {
            if (!holding_) {
                holding_ = true;
                static bool registered = false;
                if (!registered) {
                    registered = true;
                    std::atexit(flush_held_files_at_exit);
                }
                drives_holding_files().insert(this);
            }
        }

        void discard_held()
        {
            fresh_ = false;
            held_.clear();
            fresh_label_.reset();
            holding_ = false;
            drives_holding_files().erase(this);
        }

        // mformat's size: the disk's own geometry when it has a valid parameter
        // block; else the standard floppy its size is; else a 1.44 MB floppy, the
        // file grown to that size if it is shorter (a new, empty file).
        bool geometry_arguments(std::uint64_t file_size, std::vector<std::string>& arguments)
        {
            std::string sector;
            std::optional<FatGeometry> old;
            if (read_boot_sector(sector))
                old = parse_boot_sector(sector);
            if (old) {
                if (auto kilobytes = floppy_size_of(old->total_bytes())) {
                    arguments.insert(arguments.end(), { "-f", std::to_string(*kilobytes) });
                    return true;
                }
                std::uint32_t track = old->heads * old->sectors_per_track;
                if (old->bytes_per_sector == 512 && track && old->total_sectors % track == 0) {
                    arguments.insert(arguments.end(),
                        { "-t", std::to_string(old->total_sectors / track), "-h", std::to_string(old->heads),
                            "-n", std::to_string(old->sectors_per_track) });
                    return true;
                }
            }
            if (auto kilobytes = floppy_size_of(file_size); kilobytes && !old) {
                arguments.insert(arguments.end(), { "-f", std::to_string(*kilobytes) });
                return true;
            }
            if (file_size < floppy_1440_bytes
                && ::truncate(path_.c_str(), static_cast<off_t>(floppy_1440_bytes)) != 0)
                return false;
            arguments.insert(arguments.end(), { "-f", "1440" });
            return true;
        }

        static void append_attribute_flags(std::uint8_t attribute, std::vector<std::string>& arguments)
        {
            arguments.push_back(attribute & dos::attr::readonly ? "+r" : "-r");
            arguments.push_back(attribute & dos::attr::hidden ? "+h" : "-h");
            arguments.push_back(attribute & dos::attr::sysfile ? "+s" : "-s");
            arguments.push_back(attribute & dos::attr::archive ? "+a" : "-a");
        }

        // A name for the new data beside the old file, free in that folder.
        std::string temporary_name(const DosPath& file)
        {
            for (int i = 0; i < 100; ++i) {
                std::string name
                    = i == 0 ? "KESTRINE.$$$" : "KESTR" + std::to_string(100 + i).substr(1) + "~.$$$";
                DosPath candidate = file;
                candidate.back() = name;
                const DirEntry* entry = nullptr;
                if (find_listed_entry(candidate, entry) == DosError::file_not_found)
                    return name;
            }
            return "KESTRINE.$$$";
        }

        // After a failed write: what mtools said, and no partial file left behind.
        DosError failure_of(const ToolResult& failed, const DosPath& partial)
        {
            drop_cache();
            const DirEntry* entry = nullptr;
            if (!partial.empty() && find_listed_entry(partial, entry) == DosError::none) {
                tool("mdel", { tool_path(partial) });
                drop_cache();
            }
            const std::string& said = failed.err;
            if (said.find("Permission denied") != std::string::npos
                || said.find("Read-only file system") != std::string::npos)
                return DosError::write_protected;
            return DosError::access_denied;
        }

        // The staged files are named on mtools command lines: an absolute folder,
        // so that no TMPDIR can make one of them read as an option, and one that
        // can name the image link below.
        bool make_staging()
        {
            if (!staging_.empty())
                return true;
            const char* base = std::getenv("TMPDIR");
            std::string folder = base && base[0] == '/' && plain_path(base) ? base : "/tmp";
            std::string pattern = folder + "/kestrine-image-XXXXXX";
            if (!::mkdtemp(pattern.data()))
                return false;
            staging_ = pattern;
            return true;
        }

        // A path that mtools takes as it stands after -i. It reads "name@@offset"
        // as a partition at an offset (opening "name"), and hands a path holding
        // "$", "`", "~", brackets and the like to a shell to expand.
        static bool plain_path(std::string_view path)
        {
            return path.find("@@") == std::string_view::npos
                && std::all_of(path.begin(), path.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || std::strchr("/._-+,@:", c) != nullptr;
                   });
        }

        // What names the image to mtools: its path, or else a link to it in the
        // staging folder, whose path is plain.
        std::optional<std::string> image_argument()
        {
            if (plain_path(path_))
                return path_;
            if (!image_link_.empty())
                return image_link_;
            std::string target = path_;
            if (target.front() != '/') {
                char* cwd = ::getcwd(nullptr, 0);
                if (!cwd)
                    return std::nullopt;
                target = std::string(cwd) + "/" + target;
                std::free(cwd);
            }
            // ".image" is no DOS name, so no staged file of the disk takes its place.
            if (!make_staging() || !plain_path(staging_))
                return std::nullopt;
            std::string link = staging_ + "/.image";
            if (::symlink(target.c_str(), link.c_str()) != 0)
                return std::nullopt;
            image_link_ = link;
            return image_link_;
        }

        // Runs an mtools command on the image.
        ToolResult tool(const std::string& command, std::vector<std::string> arguments)
        {
            auto image = image_argument();
            if (!image) {
                ToolResult refused;
                refused.err = "the image path cannot be given to mtools";
                return refused;
            }
            arguments.insert(arguments.begin(), { "-i", *image });
            return run_mtools(command, arguments);
        }

        bool stage_file(const std::string& name, std::string_view data, std::string& host)
        {
            if (!make_staging())
                return false;
            host = staging_ + "/" + name;
            int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                return false;
            bool ok = write_all(fd, data) == 0;
            ok = ::close(fd) == 0 && ok;
            if (!ok)
                ::unlink(host.c_str());
            return ok;
        }

        void remove_staging()
        {
            if (staging_.empty())
                return;
            if (DIR* stream = ::opendir(staging_.c_str())) {
                while (dirent* item = ::readdir(stream)) {
                    std::string name = item->d_name;
                    if (name != "." && name != "..")
                        ::unlink((staging_ + "/" + name).c_str());
                }
                ::closedir(stream);
            }
            ::rmdir(staging_.c_str());
            staging_.clear();
            image_link_.clear();
        }

        std::string path_;

        Signature seen_;
        bool seen_valid_ = false;
        DosError status_ = DosError::not_ready;
        std::optional<FatGeometry> geometry_;
        std::optional<ImageListing> listing_;
        bool listing_failed_ = false;
        std::map<std::string, std::string> contents_;

        // A disk formatted in this run: its files until they are written.
        bool fresh_ = false;
        bool holding_ = false;
        FatGeometry fresh_geometry_;
        std::optional<std::string> fresh_label_;
        std::vector<HeldFile> held_;

        std::string staging_;
        std::string image_link_; // in staging_, when the image path needs one
    };

    void flush_held_files_at_exit()
    {
        std::set<ImageDrive*> drives = drives_holding_files();
        for (ImageDrive* drive : drives)
            drive->flush();
    }

} // namespace

bool flush_image_drives()
{
    bool ok = true;
    std::set<ImageDrive*> drives = drives_holding_files();
    for (ImageDrive* drive : drives)
        ok = drive->flush() == DosError::none && ok;
    return ok;
}

std::uint32_t FatGeometry::data_clusters() const
{
    if (!bytes_per_sector || !sectors_per_cluster)
        return 0;
    std::uint64_t root_sectors = (std::uint64_t(root_entries) * 32 + bytes_per_sector - 1) / bytes_per_sector;
    std::uint64_t meta
        = std::uint64_t(reserved_sectors) + std::uint64_t(fat_count) * sectors_per_fat + root_sectors;
    if (total_sectors <= meta)
        return 0;
    return static_cast<std::uint32_t>((total_sectors - meta) / sectors_per_cluster);
}

std::optional<FatGeometry> parse_boot_sector(std::string_view sector)
{
    if (sector.size() < boot_sector_size)
        return std::nullopt;
    FatGeometry geometry;
    geometry.bytes_per_sector = le16(sector, 11);
    geometry.sectors_per_cluster = static_cast<unsigned char>(sector[13]);
    geometry.reserved_sectors = le16(sector, 14);
    geometry.fat_count = static_cast<unsigned char>(sector[16]);
    geometry.root_entries = le16(sector, 17);
    geometry.total_sectors = le16(sector, 19) ? le16(sector, 19) : le32(sector, 32);
    auto media = static_cast<unsigned char>(sector[21]);
    geometry.sectors_per_fat = le16(sector, 22);
    geometry.sectors_per_track = le16(sector, 24);
    geometry.heads = le16(sector, 26);

    auto power_of_two = [](std::uint32_t n) { return n && (n & (n - 1)) == 0; };
    if (!power_of_two(geometry.bytes_per_sector) || geometry.bytes_per_sector < 512
        || geometry.bytes_per_sector > 4096)
        return std::nullopt;
    if (!power_of_two(geometry.sectors_per_cluster) || geometry.sectors_per_cluster > 128)
        return std::nullopt;
    if (geometry.reserved_sectors == 0 || geometry.fat_count < 1 || geometry.fat_count > 2)
        return std::nullopt;
    if (geometry.root_entries == 0 || geometry.sectors_per_fat == 0 || geometry.total_sectors == 0)
        return std::nullopt;
    if (media != 0xF0 && media < 0xF8) // the media bytes DOS knows
        return std::nullopt;
    std::uint32_t clusters = geometry.data_clusters();
    if (clusters == 0 || clusters >= 65525)
        return std::nullopt;
    // The FATs must hold an entry for every cluster (FAT12 below 4085 clusters).
    std::uint64_t fat_bytes
        = clusters < 4085 ? (std::uint64_t(clusters + 2) * 3 + 1) / 2 : std::uint64_t(clusters + 2) * 2;
    if (fat_bytes > std::uint64_t(geometry.sectors_per_fat) * geometry.bytes_per_sector)
        return std::nullopt;
    return geometry;
}

std::string merge_boot_code(std::string_view old_sector, std::string_view new_sector)
{
    constexpr std::size_t parameters_begin = 11, parameters_end = 62;
    std::string merged(new_sector.substr(0, boot_sector_size));
    merged.resize(boot_sector_size, '\0');
    if (old_sector.size() >= parameters_end)
        merged.replace(parameters_begin, parameters_end - parameters_begin,
            old_sector.substr(parameters_begin, parameters_end - parameters_begin));
    return merged;
}

bool parse_mdir_listing(const std::string& mdir_text, ImageListing& listing)
{
    listing = ImageListing {};
    std::optional<std::string> folder;
    for (std::string line : split(mdir_text, '\n')) {
        line = trim_right(line);
        if (line.starts_with(" Volume in drive ")) {
            auto is = line.find(" is ");
            if (is != std::string::npos && line.find(" has no label") == std::string::npos)
                listing.label = trim_right(line.substr(is + 4));
        } else if (line.starts_with("Directory for ::")) {
            std::string rest = line.substr(16);
            folder = resolve_folder(listing, split(rest, '/'));
            if (folder)
                listing.folders[*folder];
        } else if (line.ends_with(" bytes free")) {
            std::string digits;
            for (char c : line) {
                if (c >= '0' && c <= '9')
                    digits += c;
            }
            if (!digits.empty())
                listing.free_bytes = std::strtoull(digits.c_str(), nullptr, 10);
        } else if (folder) {
            DirEntry entry;
            std::string long_name;
            if (!is_entry_line(line, entry, long_name) || entry.name == "." || entry.name == "..")
                continue;
            if (!long_name.empty())
                listing.long_names[*folder][upper(long_name)] = entry.name;
            listing.folders[*folder].push_back(entry);
        }
    }
    if (listing.label && listing.label->empty())
        listing.label.reset();
    return listing.folders.count("") != 0;
}

void apply_mattrib_listing(const std::string& mattrib_text, ImageListing& listing)
{
    for (const std::string& line : split(mattrib_text, '\n')) {
        auto at = line.find("::/");
        if (at == std::string::npos)
            continue;
        std::vector<std::string> components = split(trim_right(line.substr(at + 3)), '/');
        std::string last = components.back();
        components.pop_back();
        if (last.empty() || last == "." || last == "..")
            continue;
        auto key = resolve_folder(listing, components);
        if (!key)
            continue;
        DirEntry* entry = find_listed(listing, *key, last);
        if (!entry)
            continue;
        std::string flags = line.substr(0, at);
        std::uint8_t attribute = entry->attribute & dos::attr::directory;
        if (flags.find('A') != std::string::npos)
            attribute |= dos::attr::archive;
        if (flags.find('S') != std::string::npos)
            attribute |= dos::attr::sysfile;
        if (flags.find('H') != std::string::npos)
            attribute |= dos::attr::hidden;
        if (flags.find('R') != std::string::npos)
            attribute |= dos::attr::readonly;
        entry->attribute = attribute;
    }
}

std::unique_ptr<Drive> make_image_drive(const std::string& image_path)
{
    // Said once, before the screen is taken over: without mtools every image
    // reads as unformatted and nothing can be written to it.
    static bool told = false;
    if (!told && !mtools_installed()) {
        told = true;
        std::fprintf(stderr,
            "kestrine: %s: image drives need mtools (Debian package mtools), which is not installed\n",
            image_path.c_str());
    }
    // A missing image is a drive without a disk that may still come: the file
    // is looked at again on every probe.
    return std::make_unique<ImageDrive>(image_path);
}

} // namespace platform
