// A host directory as a DOS drive: the Drive adapter over the three parts
// that do the work. The sandboxed root (host_root) reaches every place from
// the mapped folder's descriptor, one host name at a time, following a link
// only to a place inside; the listing cache (listing_cache) says which host
// spelling a DOS name stands for, so case never matters and names that are no
// 8.3 names stay invisible; the crash-safe writer (safe_writer) puts each
// file's new content in place whole or not at all.
//
// This happens at each access, so a file or folder that someone swaps for a
// link to the outside while the run waits is never followed, and a mapped
// folder that is itself swapped stays the folder the run started with.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/directory_drive.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/host_io.h"
#include "platform/host_root.h"
#include "platform/internal.h"
#include "platform/listing_cache.h"
#include "platform/notes.h"
#include "platform/safe_writer.h"
#include "platform/unseen_entries.h"

namespace platform {

namespace {

    class DirectoryDrive;
    // Every directory drive of the process: two letters may map the same folder,
    // or one inside the other, so a change one drive makes reaches them all.
    // Never destroyed, as drives in the letter table outlive this file's statics.
    std::vector<DirectoryDrive*>& live_drives()
    {
        static auto* drives = new std::vector<DirectoryDrive*>;
        return *drives;
    }

    class DirectoryDrive final : public Drive {
    public:
        explicit DirectoryDrive(std::string root)
            : root_(std::move(root))
            , listings_(root_)
        {
            live_drives().push_back(this);
            root_.open();
        }
        ~DirectoryDrive() override
        {
            std::erase(live_drives(), this);
            if (live_drives().empty())
                forget_files_made();
        }
        DirectoryDrive(const DirectoryDrive&) = delete;
        DirectoryDrive& operator=(const DirectoryDrive&) = delete;

        DosError status() override
        {
            // A folder removed from the host is a disk taken out: the drive has
            // none until a folder is at the mapped path again.
            if (root_.let_go_if_removed())
                listings_.clear();
            if (DosError error = root_.open(); error != DosError::none)
                return error;
            return unformatted_ ? DosError::general_failure : DosError::none;
        }

        DosError list(const DosPath& directory, std::vector<DirEntry>& entries) override
        {
            entries.clear();
            HostPath host;
            if (DosError error = resolve_directory(directory, host); error != DosError::none)
                return error;
            Listing& made = listings_.listing(host);
            listings_.state_all(host, made);
            const auto& listed = made.entries;
            entries.reserve(listed.size());
            for (const auto& [name, entry] : listed)
                entries.push_back(dir_entry(name, entry));
            return DosError::none;
        }

        static DirEntry dir_entry(const std::string& name, const HostEntry& entry)
        {
            std::uint8_t attribute = entry.directory() ? dos::attr::directory : dos::attr::archive;
            if (!entry.directory() && entry.readonly())
                attribute |= dos::attr::readonly;
            std::uint32_t size
                = entry.directory() ? 0 : static_cast<std::uint32_t>(std::min<off_t>(entry.size, UINT32_MAX));
            return { name, attribute, size };
        }

        // One name is one status in its own spelling where its folder is not
        // listed, else one lookup in the listing (and one status for a plain
        // file listed without one): never the status of every file.
        DosError entry(const DosPath& file, DirEntry& found) override
        {
            HostEntry* listed = nullptr;
            if (DosError error = find(file, listed); error != DosError::none)
                return error;
            if (!listed->stated) {
                // What list would leave out, gone or no plain file any more, is not there.
                Place place;
                if (root_.walk(listed->target, LastLink::not_followed, place) != 0
                    || !S_ISREG(place.info.st_mode))
                    return DosError::file_not_found;
                listed->stated = true;
                listed->mode = place.info.st_mode;
                listed->size = place.info.st_size;
            }
            found = dir_entry(file.back(), *listed);
            return DosError::none;
        }

        bool keeps_label() const override { return false; }

        bool is_directory(const DosPath& directory) override
        {
            HostPath host;
            return resolve_directory(directory, host) == DosError::none;
        }

        // The whole file is its one part from the start.
        DosError read_file(const DosPath& file, std::string& data) override
        {
            return read_part(file, 0, std::numeric_limits<std::size_t>::max(), data);
        }

        DosError read_part(
            const DosPath& file, std::uint64_t offset, std::size_t length, std::string& data) override
        {
            data.clear();
            UniqueFd fd;
            struct stat info { };
            if (DosError error = open_for_reading(file, fd, info); error != DosError::none)
                return error;
            if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                return DosError::none;
            // The string is sized by what the file holds past offset (one more
            // byte, so that a file grown since is read on), not by length: a
            // start-up file of a few KB read in 64 KB parts would otherwise
            // have 64 KB cleared and paged in for every part.
            const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
            const std::uint64_t held = size > offset ? size - offset : 0;
            data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, held + 1)));
            std::size_t used = 0;
            while (used < length) {
                if (used == data.size())
                    data.resize(std::min(length, data.size() + 65536));
                ssize_t count = ::pread(
                    fd.get(), data.data() + used, data.size() - used, static_cast<off_t>(offset + used));
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0) {
                    data.clear();
                    return DosError::access_denied;
                }
                if (count == 0)
                    break;
                used += static_cast<std::size_t>(count);
                if (used < data.size() && offset + used >= size)
                    break; // short, at the file's end when opened
            }
            data.resize(used);
            return DosError::none;
        }

        DosError check_create(const DosPath& file) override
        {
            Target target;
            return create_target(file, target);
        }

        DosError write_file(const DosPath& file, std::string_view data) override
        {
            std::unique_ptr<StagedFile> staged;
            if (DosError error = stage_file(file, data, staged); error != DosError::none)
                return error;
            return staged->commit();
        }

        DosError stage_file(
            const DosPath& file, std::string_view data, std::unique_ptr<StagedFile>& staged) override
        {
            staged.reset();
            std::unique_ptr<SafeWriter> writer;
            DosError error = open_host_writer(file, writer);
            if (error == DosError::none)
                error = writer->append(data);
            if (error == DosError::none)
                error = writer->seal();
            if (error == DosError::none)
                staged = std::move(writer);
            return error;
        }

        bool has_host_files() const override { return true; }

        DosError open_host_file(const DosPath& file, HostFile& opened) override
        {
            opened = {};
            UniqueFd fd;
            struct stat info { };
            if (DosError error = open_for_reading(file, fd, info); error != DosError::none)
                return error;
            opened.fd = std::make_shared<const UniqueFd>(std::move(fd));
            opened.size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
            return DosError::none;
        }

        // SYS writes the files plainly, one after the other, mostly into the
        // root: whether DOS may change the root is asked once for them all.
        // A host file is copied file to file, by the kernel where the host
        // lets it, and never held whole here.
        DosError transfer_system(const std::vector<SystemFile>& files, std::size_t) override
        {
            HeldDirectory root;
            for (const auto& file : files) {
                std::unique_ptr<SafeWriter> writer;
                DosError error = open_host_writer({ file.name }, writer, &root);
                if (error == DosError::none)
                    error
                        = file.host_file.fd ? writer->append_file(file.host_file) : writer->append(file.data);
                if (error == DosError::none)
                    error = writer->commit();
                if (error != DosError::none)
                    return error;
            }
            return DosError::none;
        }

        DosError open_writer(const DosPath& file, std::unique_ptr<FileWriter>& writer) override
        {
            writer.reset();
            std::unique_ptr<SafeWriter> made;
            DosError error = open_host_writer(file, made);
            if (error == DosError::none)
                writer = std::move(made);
            return error;
        }

        DosError remove_file(const DosPath& file) override
        {
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            listings_.take_status(*entry);
            if (entry->directory() || entry->readonly())
                return DosError::access_denied;
            // The entry itself goes, a link and not what it leads to.
            HostPath directory = parent_path(file);
            std::string name = entry->host_name;
            HeldDirectory held;
            if (DosError error = root_.writable_directory(directory, held); error != DosError::none)
                return error;
            DosError result = DosError::none;
            if (DosError gone = entry_still_there(held->get(), name); gone != DosError::none)
                result = gone;
            else if (::unlinkat(held->get(), name.c_str(), 0) != 0)
                result = from_errno(errno);
            std::string key = root_.key_of(directory);
            forget_file_made(child_key(key, name));
            list_anew(key);
            return result;
        }

        DosError rename_file(const DosPath& file, const std::string& new_name) override
        {
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            listings_.take_status(*entry);
            std::string name = normalize_dos_name(new_name, false);
            if (name.empty() || entry->directory() || entry->readonly())
                return DosError::access_denied;
            std::string from = entry->host_name;
            DosPath target = file;
            target.back() = name;
            HostEntry* existing = nullptr;
            if (find(target, existing) == DosError::none)
                return DosError::access_denied;
            HostPath directory = parent_path(file);
            HeldDirectory held;
            if (DosError error = root_.writable_directory(directory, held); error != DosError::none)
                return error;
            DosError result = DosError::none;
            if (DosError gone = entry_still_there(held->get(), from); gone != DosError::none)
                result = gone;
            // Nothing of that host name is replaced, not even one DOS cannot see.
            else if (::renameat2(held->get(), from.c_str(), held->get(), name.c_str(), RENAME_NOREPLACE) != 0
                && (errno != EINVAL || ::renameat(held->get(), from.c_str(), held->get(), name.c_str()) != 0))
                result = errno == EEXIST ? DosError::access_denied : from_errno(errno);
            std::string key = root_.key_of(directory);
            forget_file_made(child_key(key, from));
            list_anew(key);
            return result;
        }

        DosError set_attribute(const DosPath& file, std::uint8_t attribute) override
        {
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            if (entry->directory())
                return DosError::none;
            if (DosError error = root_.write_protection(); error != DosError::none)
                return error;
            listings_.take_status(*entry);
            // Only the read-only bit has a host form; hidden and system are dropped.
            mode_t mode = entry->mode & 07777;
            if (attribute & dos::attr::readonly)
                mode &= ~write_bits;
            else if (readonly_mode(mode))
                mode |= S_IWUSR;
            HostPath target = entry->target;
            Place place;
            DosError result = DosError::none;
            if (int error = root_.walk(target, LastLink::followed, place); error != 0)
                result = from_errno(error);
            else if (!S_ISREG(place.info.st_mode))
                result = DosError::access_denied;
            // The walk ended on a file, not a link; AT_SYMLINK_NOFOLLOW keeps it so
            // should the name be swapped for a link in between.
            else if (::fchmodat(place.directory, place.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
                result = from_errno(errno);
            list_anew(root_.key_of(parent_of(target)));
            return result;
        }

        DosError format(std::string_view) override
        {
            // A host folder keeps no volume label; formatting empties it.
            if (DosError error = root_.write_protection(); error != DosError::none)
                return error;
            UniqueFd root(::openat(root_.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!root)
                return from_errno(errno);
            // What DOS never showed is never deleted: a folder holding any of it
            // is checked whole first, and then is a disk that could not be
            // formatted, nothing removed, until a FORMAT finds it clean.
            if (auto unseen = first_unseen_entry(root.get(), root_.real_path(), is_temporary_name)) {
                unformatted_ = true;
                listings_.clear();
                note("FORMAT left the folder " + root_.real_path() + " as it was: it holds " + unseen->path
                    + " (" + std::string(unseen->why) + "), which DOS does not show");
                return DosError::general_failure;
            }
            unformatted_ = false;
            struct stat info { };
            DosError result = ::fstat(root.get(), &info) == 0 ? empty_directory(root.get(), info.st_dev)
                                                              : from_errno(errno);
            for (DirectoryDrive* drive : live_drives()) {
                drive->listings_.clear();
                drive->root_.check_again();
            }
            return result;
        }

    private:
        // The writer of a file: its temporary file made and locked beside its
        // target. Leftovers of killed runs in that directory go first. A root
        // checked already in this call is taken as it is (and kept there once
        // checked).
        DosError open_host_writer(
            const DosPath& file, std::unique_ptr<SafeWriter>& writer, HeldDirectory* root = nullptr)
        {
            writer.reset();
            Target target;
            if (DosError error = create_target(file, target, root); error != DosError::none)
                return error;
            for (const std::string& leftover : listings_.take_leftovers(target.directory))
                remove_leftover(target.held->get(), leftover);
            return SafeWriter::open(std::move(target.held), root_.key_of(target.directory),
                std::move(target.name), &DirectoryDrive::written_file, writer);
        }

        // Where write_file puts a file: the host directory and the host name there
        // (an existing file keeps its host spelling; a link inside the drive is
        // written through, at its target).
        struct Target {
            HostPath directory;
            std::string name;
            HeldDirectory held; // the directory, held open from the check to the write
        };

        // Whether the entry about to be removed or renamed is still one DOS may
        // change as the host has it now: there, no directory, and no file without
        // write bits.
        static DosError entry_still_there(int directory, const std::string& name)
        {
            struct stat info { };
            if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? DosError::file_not_found : from_errno(errno);
            if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && readonly_mode(info.st_mode)))
                return DosError::access_denied;
            return DosError::none;
        }

        DosError open_for_reading(const DosPath& file, UniqueFd& fd, struct stat& info)
        {
            if (file.empty())
                return DosError::file_not_found;
            HostPath host;
            if (DosError error = resolve_directory(DosPath(file.begin(), file.end() - 1), host);
                error != DosError::none)
                return error;
            // A plain file found in its own spelling is open already.
            HostEntry* entry = listings_.entry_to_read(host, file.back(), fd, info);
            if (!entry)
                return DosError::file_not_found;
            if (fd)
                return DosError::none;
            if (entry->directory())
                return DosError::access_denied;
            Place place;
            if (int error = root_.walk(entry->target, LastLink::followed, place, O_PATH, AtEnd::open_file);
                error != 0)
                return error == ENOENT || error == leads_outside || error == ELOOP ? DosError::file_not_found
                                                                                   : from_errno(error);
            if (!S_ISREG(place.info.st_mode))
                return DosError::access_denied;
            if (place.object) {
                fd = std::move(place.object);
                info = place.info;
                return DosError::none;
            }
            // O_NONBLOCK: should the name be swapped for a FIFO now, opening it
            // does not wait; it is then no regular file and refused.
            fd.reset(::openat(
                place.directory, place.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
                return DosError::access_denied;
            return DosError::none;
        }

        DosError resolve_directory(const DosPath& directory, HostPath& host)
        {
            host.clear();
            if (DosError error = root_.open(); error != DosError::none)
                return error;
            if (unformatted_)
                return DosError::general_failure;
            return listings_.resolve(directory, host);
        }

        // The host directory that holds the entry itself (not a link's target).
        HostPath parent_path(const DosPath& file)
        {
            HostPath host;
            resolve_directory(DosPath(file.begin(), file.end() - 1), host);
            return host;
        }

        // The entry stays valid until the next change or lookup of this drive.
        DosError find(const DosPath& file, HostEntry*& entry)
        {
            if (file.empty())
                return DosError::file_not_found;
            HostPath host;
            if (DosError error = resolve_directory(DosPath(file.begin(), file.end() - 1), host);
                error != DosError::none)
                return error;
            entry = listings_.entry_in(host, file.back());
            return entry ? DosError::none : DosError::file_not_found;
        }

        DosError create_target(const DosPath& file, Target& target, HeldDirectory* root = nullptr)
        {
            if (file.empty())
                return DosError::path_not_found;
            HostPath host;
            if (DosError error = resolve_directory(DosPath(file.begin(), file.end() - 1), host);
                error != DosError::none)
                return error;
            if (HostEntry* entry = listings_.entry_in(host, file.back())) {
                listings_.take_status(*entry);
                if (entry->directory() || entry->readonly())
                    return DosError::access_denied;
                target.directory = parent_of(entry->target);
                target.name = entry->target.back();
            } else {
                target.directory = host;
                target.name = file.back();
            }
            if (root && *root && target.directory.empty()) {
                target.held = *root;
                return DosError::none;
            }
            DosError error = root_.writable_directory(target.directory, target.held);
            if (root && error == DosError::none && target.directory.empty())
                *root = target.held;
            return error;
        }

    public:
        // A file a drive wrote: the listings of its directory learn it in place,
        // the others that may show it (through a link) are dropped.
        static void written_file(
            const std::string& directory, const std::string& host_name, mode_t mode, off_t size)
        {
            for (DirectoryDrive* drive : live_drives())
                drive->listings_.learn_written(directory, host_name, mode, size);
        }

    private:
        // Something in this host directory changed: every drive lists it anew.
        static void list_anew(const std::string& directory)
        {
            for (DirectoryDrive* drive : live_drives())
                drive->listings_.forget(directory);
        }

        // Removes everything below a host directory; links are removed, never
        // followed, and a folder of another file system than device is not entered.
        static DosError empty_directory(int directory, dev_t device)
        {
            UniqueFd listed(::dup(directory));
            DIR* stream = listed ? ::fdopendir(listed.get()) : nullptr;
            if (!stream)
                return from_errno(errno);
            listed.release();
            DosError result = DosError::none;
            while (dirent* item = ::readdir(stream)) {
                std::string name = item->d_name;
                if (name == "." || name == "..")
                    continue;
                struct stat info { };
                if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (info.st_dev != device) {
                    result = DosError::access_denied;
                } else if (S_ISDIR(info.st_mode)) {
                    UniqueFd below(
                        ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    struct stat opened { };
                    DosError error = !below ? from_errno(errno)
                        : ::fstat(below.get(), &opened) != 0 || opened.st_dev != device
                        ? DosError::access_denied
                        : empty_directory(below.get(), device);
                    if (error != DosError::none)
                        result = error;
                    else if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0)
                        result = from_errno(errno);
                } else if (::unlinkat(directory, name.c_str(), 0) != 0) {
                    result = from_errno(errno);
                }
            }
            ::closedir(stream);
            return result;
        }

        HostRoot root_;
        // FORMAT refused the folder: the disk reads as one that could not be formatted.
        bool unformatted_ = false;
        ListingCache listings_;
    };

} // namespace

std::unique_ptr<Drive> make_directory_drive(const std::string& host_path)
{
    return std::make_unique<DirectoryDrive>(host_path);
}

} // namespace platform