// A host directory as a DOS drive. Every DOS name is looked up in a listing of
// the host directory, so case never matters and names that are no 8.3 names
// stay invisible; a symbolic link counts only when it leads to a place inside
// the mapped directory, so no DOS path reaches outside it.
//
// The drive holds the mapped directory open from its first use and reaches
// every file from there, one host name at a time, never following a link on
// the way without checking where it leads. This happens at each access, so a
// file or folder that someone swaps for a link to the outside while the run
// waits is never followed, and a mapped folder that is itself swapped stays the
// folder the run started with.
//
// Each host directory is listed once: the listings live as long as the drive
// (one run) and follow every change the drives of this process make. A change
// made on the host by someone else during the run may go unseen in a listing
// until the next run; it is never followed out of the drive.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/directory_drive.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/host_io.h"
#include "platform/internal.h"
#include "platform/notes.h"
#include "platform/unseen_entries.h"
#include "platform/write_faults.h"

namespace platform {

namespace {

    // Host names from the drive's root to a place; the root is the empty path.
    using HostPath = std::vector<std::string>;

    // A link that leads outside the drive (or nowhere a path can say).
    constexpr int leads_outside = EXDEV;
    // As the kernel's own limit on links followed in one path.
    constexpr int max_links = 40;

    // The temporary files of a write: a leading "." keeps them invisible to DOS;
    // the rest is what leftovers of an earlier run are recognised by.
    constexpr std::string_view temporary_prefix = ".kestrine-";
    constexpr std::size_t temporary_suffix = 6;
    constexpr std::string_view temporary_characters
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

    bool is_temporary_name(std::string_view name)
    {
        if (name.size() != temporary_prefix.size() + temporary_suffix || !name.starts_with(temporary_prefix))
            return false;
        return name.substr(temporary_prefix.size()).find_first_not_of(temporary_characters)
            == std::string_view::npos;
    }

    std::string new_temporary_name()
    {
        // Seeded by getrandom: std::random_device first asks the processor
        // whether it has RDRAND, and CPUID traps to the hypervisor in a VM.
        static std::mt19937 generator { [] {
            std::uint32_t seed = 0;
            if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed)
                seed = static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(::time(nullptr));
            return seed;
        }() };
        std::uniform_int_distribution<std::size_t> pick(0, temporary_characters.size() - 1);
        std::string name(temporary_prefix);
        for (std::size_t i = 0; i < temporary_suffix; ++i)
            name += temporary_characters[pick(generator)];
        return name;
    }

    // The key of a name in a directory known by its key.
    std::string child_key(const std::string& directory, const std::string& name)
    {
        return directory.ends_with('/') ? directory + name : directory + "/" + name;
    }

    bool readonly_mode(mode_t mode) { return !has_write_bits(mode); }

    DosError from_errno(int error)
    {
        note_host_write_error(error); // a full disk or the file-size limit, which DOS has no error for
        switch (error) {
        case ENOENT:
        case ENOTDIR:
        case leads_outside:
        case ELOOP:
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

    std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

    // Whether the host lets this user write in the directory open as fd (errno
    // says why not). faccessat2 asks about the descriptor itself; a kernel
    // before 5.8 (or a sandbox refusing the call) is asked through /proc, which
    // costs a fresh process far more.
    bool may_write_in(int fd)
    {
#ifdef SYS_faccessat2
        if (::syscall(SYS_faccessat2, fd, "", W_OK, AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOSYS && errno != EINVAL && errno != EPERM)
            return false;
#endif
        return ::access(fd_path(fd).c_str(), W_OK) == 0;
    }

    // The real path of an open directory, as the kernel has it; nothing when it
    // cannot tell (no /proc, or the folder removed).
    std::optional<std::string> held_path(int fd)
    {
        char text[PATH_MAX];
        ssize_t length = ::readlink(fd_path(fd).c_str(), text, sizeof text);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
            return std::nullopt;
        std::string path(text, static_cast<std::size_t>(length));
        if (path.ends_with(" (deleted)"))
            return std::nullopt;
        return path;
    }

    // Whether path names the folder open as fd.
    bool names_folder(const std::string& path, int fd)
    {
        struct stat named {
        }, held {};
        return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino;
    }

    HostPath parent_of(const HostPath& path)
    {
        return path.empty() ? path : HostPath(path.begin(), path.end() - 1);
    }

    HostPath joined(HostPath path, const std::string& name)
    {
        path.push_back(name);
        return path;
    }

    // Where a walk ended: the directory holding the place and the place's name
    // there (empty for the root), its host path and its status, and, when it is
    // a directory, the place itself, opened. A walk that stops at a missing last
    // name still tells the directory, for a file about to be made there.
    struct Place {
        int directory = -1; // held_directory's, or the drive's root
        UniqueFd held_directory;
        std::string name;
        HostPath path;
        UniqueFd object;
        struct stat info { };
    };

    // What a walk does with the place at its end.
    enum class AtEnd { look, open_file, open_directory };
    // Whether a walk follows a link that is the last name of its path.
    enum class LastLink { followed, not_followed };

    // A host entry DOS can see.
    struct HostEntry {
        std::string host_name;
        HostPath target; // where the data is: a link's target for a link inside
        mode_t mode = 0; // of that place
        off_t size = 0;
        // A plain file's status is taken when first needed, not as it is listed:
        // a run reads most files of a listing without it (reading walks anew).
        bool stated = true;
        bool directory() const { return S_ISDIR(mode); }
        bool readonly() const { return readonly_mode(mode); }
    };

    // What DOS sees of one host directory.
    struct Listing {
        std::map<std::string, HostEntry> entries; // by DOS name
        // Any symbolic link with an 8.3 name, followed or not: a change anywhere
        // may change what such a listing shows, so it is dropped on every change.
        bool has_links = false;
        // Temporary files an earlier, killed run may have left here, removed
        // when this run writes in the directory (a run that only reads changes
        // nothing).
        std::vector<std::string> leftovers;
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

    // Whether files have been written since the last flush of the disk without
    // a flush of their own.
    bool& unflushed_files_made()
    {
        static bool unflushed = false;
        return unflushed;
    }

    std::vector<DirectoryStep>* recorded_steps = nullptr;

    void record(DirectoryStep::Kind kind, const std::string& name)
    {
        if (recorded_steps)
            recorded_steps->push_back({ kind, name });
    }

    // Removes a temporary file of an earlier run that was killed while writing.
    // A run that is still writing holds a lock on its temporary file, so only
    // one whose writer is gone is removed.
    void remove_leftover(int directory, const std::string& name)
    {
        UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {
        }, named {};
        if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            return;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            return;
        if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            ::unlinkat(directory, name.c_str(), 0);
    }

    // The new content of a file, in a temporary file beside the file it
    // replaces, which stays in force until commit renames the one over the
    // other. Written in parts or staged whole (then sealed at once, and commit
    // only renames). The temporary file is locked while it lives, so that
    // another run does not take it for a leftover; a failure on the way, or a
    // writer dropped, removes it.
    class HostFileWriter final : public FileWriter, public StagedFile {
    public:
        HostFileWriter(UniqueFd directory, std::string key, std::string temporary, std::string target,
            UniqueFd file, mode_t mode, mode_t created_mode, bool replacing, bool flush)
            : directory_(std::move(directory))
            , key_(std::move(key))
            , temporary_(std::move(temporary))
            , target_(std::move(target))
            , file_(std::move(file))
            , mode_(mode)
            , created_mode_(created_mode)
            , replacing_(replacing)
            , flush_(flush)
        {
        }
        ~HostFileWriter() override { drop(); }
        HostFileWriter(const HostFileWriter&) = delete;
        HostFileWriter& operator=(const HostFileWriter&) = delete;

        DosError append(std::string_view part) override
        {
            if (error_ != DosError::none || sealed_)
                return error_ != DosError::none ? error_ : DosError::access_denied;
            record(DirectoryStep::Kind::write, temporary_);
            if (int error = write_all(file_.get(), part); error != 0)
                return fail(error);
            size_ += static_cast<off_t>(part.size());
            return DosError::none;
        }

        // The content complete: its mode set and, when the file replaces one
        // from before the run, flushed, so that a power loss after the rename
        // cannot leave an empty file where the user's file was.
        DosError seal()
        {
            if (error_ != DosError::none || sealed_)
                return error_;
            if ((created_mode_ & 07777) != (mode_ & 07777) && ::fchmod(file_.get(), mode_ & 07777) != 0)
                return fail(errno);
            if (flush_) {
                record(DirectoryStep::Kind::flush_file, temporary_);
                if (::fsync(file_.get()) != 0)
                    return fail(errno);
            }
            sealed_ = true;
            return DosError::none;
        }

        // For both interfaces: a staged file is sealed already.
        DosError commit() override;

    private:
        DosError fail(int error)
        {
            drop();
            return error_ = from_errno(error);
        }
        void drop()
        {
            if (!done_)
                ::unlinkat(directory_.get(), temporary_.c_str(), 0);
            done_ = true;
        }

        UniqueFd directory_;
        std::string key_; // of the directory, as the listings know it
        std::string temporary_;
        std::string target_;
        UniqueFd file_;
        mode_t mode_;
        mode_t created_mode_; // what the host gave the temporary file (umask, default ACL)
        off_t size_ = 0;
        bool replacing_;
        bool flush_;
        bool sealed_ = false;
        bool committed_ = false;
        bool done_ = false; // renamed, or the temporary file removed
        DosError error_ = DosError::none;
    };

    class DirectoryDrive final : public Drive {
    public:
        explicit DirectoryDrive(std::string root)
            : root_(std::move(root))
        {
            live_drives().push_back(this);
            open_root();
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
            // A folder removed from the host is a disk taken out: the drive has
            // none until a folder is at the mapped path again.
            if (root_fd_ && root_removed()) {
                root_fd_.reset();
                listings_.clear();
            }
            if (DosError error = open_root(); error != DosError::none)
                return error;
            return unformatted_ ? DosError::general_failure : DosError::none;
        }

        DosError list(const DosPath& directory, std::vector<DirEntry>& entries) override
        {
            entries.clear();
            HostPath host;
            if (DosError error = resolve_directory(directory, host); error != DosError::none)
                return error;
            Listing& made = listing(host);
            state_all(host, made);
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

        // One name is one lookup in its directory's listing, and one status
        // for a plain file listed without one: never the status of every file.
        DosError entry(const DosPath& file, DirEntry& found) override
        {
            HostEntry* listed = nullptr;
            if (DosError error = find(file, listed); error != DosError::none)
                return error;
            if (!listed->stated) {
                // What list would leave out, gone or no plain file any more, is not there.
                Place place;
                if (walk(listed->target, LastLink::not_followed, place) != 0 || !S_ISREG(place.info.st_mode))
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
            std::unique_ptr<HostFileWriter> writer;
            DosError error = open_host_writer(file, writer);
            if (error == DosError::none)
                error = writer->append(data);
            if (error == DosError::none)
                error = writer->seal();
            if (error == DosError::none)
                staged = std::move(writer);
            return error;
        }

        DosError open_writer(const DosPath& file, std::unique_ptr<FileWriter>& writer) override
        {
            writer.reset();
            std::unique_ptr<HostFileWriter> made;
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
            take_status(*entry);
            if (entry->directory() || entry->readonly())
                return DosError::access_denied;
            // The entry itself goes, a link and not what it leads to.
            HostPath directory = parent_path(file);
            std::string name = entry->host_name;
            UniqueFd held;
            if (DosError error = writable_directory(directory, held); error != DosError::none)
                return error;
            DosError result = DosError::none;
            if (DosError gone = entry_still_there(held.get(), name); gone != DosError::none)
                result = gone;
            else if (::unlinkat(held.get(), name.c_str(), 0) != 0)
                result = from_errno(errno);
            std::string key = key_of(directory);
            files_made_by_run().erase(child_key(key, name));
            list_anew(key);
            return result;
        }

        DosError rename_file(const DosPath& file, const std::string& new_name) override
        {
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            take_status(*entry);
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
            UniqueFd held;
            if (DosError error = writable_directory(directory, held); error != DosError::none)
                return error;
            DosError result = DosError::none;
            if (DosError gone = entry_still_there(held.get(), from); gone != DosError::none)
                result = gone;
            // Nothing of that host name is replaced, not even one DOS cannot see.
            else if (::renameat2(held.get(), from.c_str(), held.get(), name.c_str(), RENAME_NOREPLACE) != 0
                && (errno != EINVAL || ::renameat(held.get(), from.c_str(), held.get(), name.c_str()) != 0))
                result = errno == EEXIST ? DosError::access_denied : from_errno(errno);
            std::string key = key_of(directory);
            files_made_by_run().erase(child_key(key, from));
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
            if (DosError error = write_protection(); error != DosError::none)
                return error;
            take_status(*entry);
            // Only the read-only bit has a host form; hidden and system are dropped.
            mode_t mode = entry->mode & 07777;
            if (attribute & dos::attr::readonly)
                mode &= ~write_bits;
            else if (readonly_mode(mode))
                mode |= S_IWUSR;
            HostPath target = entry->target;
            Place place;
            DosError result = DosError::none;
            if (int error = walk(target, LastLink::followed, place); error != 0)
                result = from_errno(error);
            else if (!S_ISREG(place.info.st_mode))
                result = DosError::access_denied;
            // The walk ended on a file, not a link; AT_SYMLINK_NOFOLLOW keeps it so
            // should the name be swapped for a link in between.
            else if (::fchmodat(place.directory, place.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0)
                result = from_errno(errno);
            list_anew(key_of(parent_of(target)));
            return result;
        }

        DosError format(std::string_view) override
        {
            // A host folder keeps no volume label; formatting empties it.
            if (DosError error = write_protection(); error != DosError::none)
                return error;
            UniqueFd root(::openat(root_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!root)
                return from_errno(errno);
            // What DOS never showed is never deleted: a folder holding any of it
            // is checked whole first, and then is a disk that could not be
            // formatted, nothing removed, until a FORMAT finds it clean.
            if (auto unseen = first_unseen_entry(root.get(), real_root_, is_temporary_name)) {
                unformatted_ = true;
                listings_.clear();
                note("FORMAT left the folder " + real_root_ + " as it was: it holds " + unseen->path + " ("
                    + std::string(unseen->why) + "), which DOS does not show");
                return DosError::general_failure;
            }
            unformatted_ = false;
            struct stat info { };
            DosError result = ::fstat(root.get(), &info) == 0 ? empty_directory(root.get(), info.st_dev)
                                                              : from_errno(errno);
            for (DirectoryDrive* drive : live_drives())
                drive->listings_.clear();
            return result;
        }

    private:
        // Where write_file puts a file: the host directory and the host name there
        // (an existing file keeps its host spelling; a link inside the drive is
        // written through, at its target).
        // The temporary file of a write, made and locked beside its target.
        DosError open_host_writer(const DosPath& file, std::unique_ptr<HostFileWriter>& writer)
        {
            writer.reset();
            Target target;
            if (DosError error = create_target(file, target); error != DosError::none)
                return error;
            int directory = target.held.get();
            for (const std::string& leftover : std::exchange(listing(target.directory).leftovers, {}))
                remove_leftover(directory, leftover);

            // What is there already is replaced and keeps its mode, whether DOS
            // sees it or not (a host name that is no file); a link there is
            // replaced as a link, and what it leads to is never looked at.
            mode_t mode = new_file_mode();
            bool replacing = false;
            if (struct stat old {};
                ::fstatat(directory, target.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
                replacing = true;
                // As the host has it now: read-only since it was listed is read-only.
                if (S_ISDIR(old.st_mode) || (S_ISREG(old.st_mode) && readonly_mode(old.st_mode)))
                    return DosError::access_denied;
                if (!S_ISLNK(old.st_mode))
                    mode = old.st_mode & 07777;
            }

            // The data goes to a temporary file beside the target, which takes the
            // target's place at commit in one rename: a failure on the way, or a
            // run that is killed, leaves the old file whole and no part of the new
            // one (and a later run removes the temporary file).
            // It is made with the mode it is to have, which saves the change of
            // mode at the end whenever the host gives it that mode.
            std::string temporary;
            UniqueFd fd;
            struct stat info { };
            for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
                temporary = new_temporary_name();
                fd.reset(::openat(directory, temporary.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
                if (!fd && errno != EEXIST)
                    return from_errno(errno);
                // Another run may have taken the new file for a leftover before it
                // was locked: then it is gone, and another name is taken.
                if (fd
                    && (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &info) != 0
                        || info.st_nlink == 0))
                    fd.reset();
            }
            if (!fd)
                return DosError::access_denied;
            std::string key = key_of(target.directory);
            // A file this run made has nothing of the user's to lose: no flush.
            bool flush = replacing && !files_made_by_run().contains(child_key(key, target.name));
            writer = std::make_unique<HostFileWriter>(std::move(target.held), std::move(key),
                std::move(temporary), std::move(target.name), std::move(fd), S_IFREG | mode, info.st_mode,
                replacing, flush);
            return DosError::none;
        }

        struct Target {
            HostPath directory;
            std::string name;
            UniqueFd held; // the directory, held open from the check to the write
        };

        // The mapped folder, opened at the first use at which it is there and held
        // from then on. Its real path names the drive's places in the listings, as
        // another drive may map the same folder or one inside it.
        DosError open_root()
        {
            if (root_fd_)
                return DosError::none;
            // A folder that takes the place of one the drive held is taken only
            // when it is a folder itself, not a link put there, unless the
            // mapped path was a link from the start.
            int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
            if (held_before_ && !mapped_link_)
                flags |= O_NOFOLLOW;
            UniqueFd fd(::open(root_.c_str(), flags));
            if (!fd)
                return DosError::not_ready;
            // The mapped path's real path is taken when it names the folder held
            // (the same device and inode); else the kernel's name of the held
            // folder. Asking /proc first costs a fresh process more than the walk.
            auto real = real_path(root_);
            if (!real || !names_folder(*real, fd.get())) {
                if (auto held = held_path(fd.get()); held && held->starts_with('/'))
                    real = std::move(held);
            }
            if (!real)
                return DosError::not_ready;
            if (!held_before_) {
                // A mapped path that is its own real path holds no link.
                struct stat info { };
                mapped_link_ = *real != root_ && ::lstat(root_.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
                held_before_ = true;
            }
            real_root_ = *real;
            root_fd_ = std::move(fd);
            return DosError::none;
        }

        bool root_removed() const
        {
            struct stat info { };
            return ::fstat(root_fd_.get(), &info) != 0 || info.st_nlink == 0;
        }

        std::string key_of(const HostPath& path) const
        {
            std::string key = real_root_;
            for (const auto& name : path) {
                if (key.empty() || key.back() != '/')
                    key += '/';
                key += name;
            }
            return key;
        }

        // Where a link found at the host path link_directory leads, in host names
        // from the root; false when that is outside the drive. The places on the
        // way there are real directories (a walk follows links as it meets them),
        // so ".." is taken by name.
        bool link_target(const HostPath& link_directory, std::string_view text, HostPath& target) const
        {
            if (text.empty())
                return false;
            if (text.starts_with('/')) {
                // An absolute link counts when it names the mapped folder's own path.
                std::string_view root = real_root_ == "/" ? std::string_view() : std::string_view(real_root_);
                if (!text.starts_with(root) || (text.size() > root.size() && text[root.size()] != '/'))
                    return false;
                text.remove_prefix(root.size());
                target.clear();
            } else {
                target = link_directory;
            }
            while (!text.empty()) {
                std::size_t end = text.find('/');
                std::string_view name = text.substr(0, end);
                text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
                if (name.empty() || name == ".")
                    continue;
                if (name == "..") {
                    if (target.empty())
                        return false;
                    target.pop_back();
                } else {
                    target.emplace_back(name);
                }
            }
            return true;
        }

        // Walks from the root along host names, each looked up in the directory
        // before without following a link; a link met on the way (and the last
        // one when last_link says so) is followed only when it leads to a place inside
        // the drive. A directory at the end is opened with directory_flags. What
        // is at the end is looked at by name first, unless at_end asks to open
        // it at once, without following (looked at by name only when that fails:
        // a link): as a file to read, or as a directory whose status then says
        // no more than that it is one.
        // 0, or the errno that stopped the walk (leads_outside for a link out).
        int walk(HostPath path, LastLink last_link, Place& place, int directory_flags = O_PATH,
            AtEnd at_end = AtEnd::look) const
        {
            if (!root_fd_)
                return ENOENT;
            const int open_flags = directory_flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            int links = 0;
        restart:
            if (path.empty()) {
                place.directory = root_fd_.get();
                place.held_directory.reset();
                place.name.clear();
                place.path.clear();
                place.object.reset(::openat(root_fd_.get(), ".", open_flags));
                if (!place.object)
                    return errno;
                if (at_end == AtEnd::open_directory) {
                    place.info = {};
                    place.info.st_mode = S_IFDIR;
                } else if (::fstat(place.object.get(), &place.info) != 0) {
                    return errno;
                }
                return 0;
            }
            UniqueFd held;
            int directory = root_fd_.get();
            HostPath reached;
            for (std::size_t i = 0; i < path.size(); ++i) {
                const std::string& name = path[i];
                bool last = i + 1 == path.size();
                if (!last) {
                    // A folder on the way opens at once without following; only
                    // when that fails is the name looked at (a link, or none).
                    UniqueFd next(
                        ::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    if (next) {
                        held = std::move(next);
                        directory = held.get();
                        reached.push_back(name);
                        continue;
                    }
                }
                struct stat info { };
                // The walk ends at the last name: where it is, and what was opened there.
                auto arrive = [&](UniqueFd object) {
                    place.directory = directory;
                    place.held_directory = std::move(held);
                    place.name = name;
                    place.path = joined(std::move(reached), name);
                    place.object = std::move(object);
                };
                if (last && at_end == AtEnd::open_directory) {
                    UniqueFd object(::openat(directory, name.c_str(), open_flags));
                    if (object) {
                        arrive(std::move(object));
                        place.info = {};
                        place.info.st_mode = S_IFDIR;
                        return 0;
                    }
                }
                if (last && at_end == AtEnd::open_file) {
                    // O_NONBLOCK: a name swapped for a FIFO does not make the
                    // open wait; it is then no regular file, and refused.
                    UniqueFd object(
                        ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                    if (object && ::fstat(object.get(), &info) == 0) {
                        arrive(std::move(object));
                        place.info = info;
                        return 0;
                    }
                }
                if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    int error = errno;
                    if (last)
                        arrive(UniqueFd());
                    return error;
                }
                if (S_ISLNK(info.st_mode) && (!last || last_link == LastLink::followed)) {
                    if (++links > max_links)
                        return ELOOP;
                    char text[PATH_MAX];
                    ssize_t length = ::readlinkat(directory, name.c_str(), text, sizeof text);
                    if (length < 0 || static_cast<std::size_t>(length) >= sizeof text)
                        return length < 0 ? errno : ENAMETOOLONG;
                    HostPath next;
                    if (!link_target(reached, std::string_view(text, static_cast<std::size_t>(length)), next))
                        return leads_outside;
                    next.insert(next.end(), path.begin() + static_cast<std::ptrdiff_t>(i) + 1, path.end());
                    path = std::move(next);
                    goto restart;
                }
                if (last) {
                    // Opened without following: a directory swapped for a link
                    // since it was looked at fails here.
                    UniqueFd object;
                    if (S_ISDIR(info.st_mode)) {
                        object.reset(::openat(directory, name.c_str(), open_flags));
                        if (!object)
                            return errno;
                    }
                    arrive(std::move(object));
                    place.info = info;
                    return 0;
                }
                if (!S_ISDIR(info.st_mode))
                    return ENOTDIR;
                UniqueFd next(
                    ::openat(directory, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!next)
                    return errno;
                held = std::move(next);
                directory = held.get();
                reached.push_back(name);
            }
            return ENOENT; // not reached: the loop returns at the last name
        }

        // The drive is a write-protected disk when its folder has no write bits
        // or lies on a read-only file system, for root too.
        DosError write_protection()
        {
            if (DosError error = open_root(); error != DosError::none)
                return error;
            struct stat info { };
            if (::fstat(root_fd_.get(), &info) != 0 || info.st_nlink == 0)
                return DosError::not_ready;
            if (!has_write_bits(info.st_mode))
                return DosError::write_protected;
            return DosError::none;
        }

        // A directory DOS may change entries of, held open for the change: the
        // drive not write-protected, the directory with write bits, and the host
        // letting this user write there.
        DosError writable_directory(const HostPath& directory, UniqueFd& held)
        {
            if (DosError error = write_protection(); error != DosError::none)
                return error;
            Place place;
            if (int error = walk(directory, LastLink::followed, place); error != 0)
                return from_errno(error);
            if (!S_ISDIR(place.info.st_mode) || !has_write_bits(place.info.st_mode))
                return DosError::access_denied;
            // The host is asked about the folder held, not about a path.
            if (!may_write_in(place.object.get()) && errno != ENOENT)
                return errno == EROFS ? DosError::write_protected : DosError::access_denied;
            held = std::move(place.object);
            return DosError::none;
        }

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
            HostEntry* entry = nullptr;
            if (DosError error = find(file, entry); error != DosError::none)
                return error;
            if (entry->directory())
                return DosError::access_denied;
            Place place;
            if (int error = walk(entry->target, LastLink::followed, place, O_PATH, AtEnd::open_file);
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

        // The entries of a host directory that DOS sees, by DOS name. Two host
        // names that differ only in case are one DOS name: the upper-case spelling
        // wins, else the first in byte order, so the choice never depends on the
        // order the host lists them in. Temporary files an earlier, killed run
        // left here are noted on the way.
        Listing& listing(const HostPath& host_directory)
        {
            std::string key = key_of(host_directory);
            if (auto it = listings_.find(key); it != listings_.end())
                return it->second;
            Listing& made = listings_[key];
            Place place;
            if (walk(host_directory, LastLink::followed, place, O_RDONLY, AtEnd::open_directory) != 0
                || !S_ISDIR(place.info.st_mode))
                return made;
            const UniqueFd fd = std::move(place.object);
            if (!fd)
                return made;
            // Whether leftovers may go is asked only when one is met.
            int may_clean = -1;
            // Read with getdents64, not a DIR stream: fdopendir would stat and
            // query the folder held already.
            // On the heap, as a DIR stream's: a deeper stack would be paged in.
            constexpr std::size_t buffer_size = 8192;
            auto records
                = std::make_unique_for_overwrite<std::uint64_t[]>(buffer_size / sizeof(std::uint64_t));
            auto* buffer = reinterpret_cast<char*>(records.get());
            for (;;) {
                ssize_t count = ::getdents64(fd.get(), buffer, buffer_size);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    break;
                for (ssize_t at = 0; at < count;) {
                    const auto* item = reinterpret_cast<const dirent64*>(buffer + at);
                    at += item->d_reclen;
                    std::string host_name = item->d_name;
                    std::string name = dos_name(host_name);
                    if (name.empty()) {
                        if (!is_temporary_name(host_name))
                            continue;
                        struct stat held { };
                        if (may_clean < 0)
                            may_clean = write_protection() == DosError::none && ::fstat(fd.get(), &held) == 0
                                && has_write_bits(held.st_mode);
                        if (may_clean)
                            made.leftovers.push_back(host_name);
                        continue;
                    }
                    HostEntry entry;
                    entry.host_name = host_name;
                    entry.target = joined(host_directory, host_name);
                    struct stat info { };
                    if (item->d_type == DT_DIR) {
                        // A folder needs no status: DOS shows no more of it than
                        // that it is one, and every use walks to it anew.
                        info.st_mode = S_IFDIR;
                    } else if (item->d_type == DT_REG) {
                        info.st_mode = S_IFREG;
                        entry.stated = false;
                    } else if (::fstatat(fd.get(), host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                        continue;
                    }
                    if (S_ISLNK(info.st_mode)) {
                        made.has_links = true;
                        Place target;
                        if (walk(entry.target, LastLink::followed, target) != 0)
                            continue;
                        entry.target = target.path;
                        info = target.info;
                    }
                    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                        continue;
                    entry.mode = info.st_mode;
                    entry.size = info.st_size;
                    auto [it, added] = made.entries.try_emplace(name);
                    if (added
                        || (it->second.host_name != name
                            && (host_name == name || host_name < it->second.host_name)))
                        it->second = std::move(entry);
                }
            }
            return made;
        }

        // The status of a plain file listed without one. Should it be gone or
        // no plain file any more, it stays a file without write bits, which DOS
        // may not change.
        void take_status(HostEntry& entry) const
        {
            if (entry.stated)
                return;
            entry.stated = true;
            Place place;
            if (walk(entry.target, LastLink::not_followed, place) == 0 && S_ISREG(place.info.st_mode)) {
                entry.mode = place.info.st_mode;
                entry.size = place.info.st_size;
            }
        }

        // Every status a listing lacks, from one walk to its directory; what is
        // gone or no plain file any more since it was listed leaves the listing.
        void state_all(const HostPath& host_directory, Listing& listed) const
        {
            bool lacking = std::any_of(listed.entries.begin(), listed.entries.end(),
                [](const auto& item) { return !item.second.stated; });
            if (!lacking)
                return;
            Place place;
            bool opened = walk(host_directory, LastLink::followed, place) == 0 && place.object;
            for (auto it = listed.entries.begin(); it != listed.entries.end();) {
                HostEntry& entry = it->second;
                struct stat info { };
                if (entry.stated) {
                    ++it;
                } else if (!opened
                    || ::fstatat(place.object.get(), entry.host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
                    || !S_ISREG(info.st_mode)) {
                    it = listed.entries.erase(it);
                } else {
                    entry.stated = true;
                    entry.mode = info.st_mode;
                    entry.size = info.st_size;
                    ++it;
                }
            }
        }

        DosError resolve_directory(const DosPath& directory, HostPath& host)
        {
            host.clear();
            if (DosError error = open_root(); error != DosError::none)
                return error;
            if (unformatted_)
                return DosError::general_failure;
            for (const auto& component : directory) {
                const auto& entries = listing(host).entries;
                auto it = entries.find(component);
                if (it == entries.end() || !it->second.directory())
                    return DosError::path_not_found;
                host = it->second.target;
            }
            return DosError::none;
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
            auto& entries = listing(host).entries;
            auto it = entries.find(file.back());
            if (it == entries.end())
                return DosError::file_not_found;
            entry = &it->second;
            return DosError::none;
        }

        DosError create_target(const DosPath& file, Target& target)
        {
            if (file.empty())
                return DosError::path_not_found;
            HostPath host;
            if (DosError error = resolve_directory(DosPath(file.begin(), file.end() - 1), host);
                error != DosError::none)
                return error;
            auto& entries = listing(host).entries;
            if (auto it = entries.find(file.back()); it != entries.end()) {
                take_status(it->second);
                if (it->second.directory() || it->second.readonly())
                    return DosError::access_denied;
                target.directory = parent_of(it->second.target);
                target.name = it->second.target.back();
            } else {
                target.directory = host;
                target.name = file.back();
            }
            return writable_directory(target.directory, target.held);
        }

    public:
        // A file a drive wrote: the listings of its directory learn it in place,
        // the others that may show it (through a link) are dropped.
        static void written_file(
            const std::string& directory, const std::string& host_name, mode_t mode, off_t size)
        {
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
                entry.target = drive->path_of(directory, host_name);
                entry.mode = mode;
                entry.size = size;
                entry.stated = true;
            }
        }

    private:
        // The host path in this drive of a name in a directory known by its key.
        HostPath path_of(const std::string& directory, const std::string& host_name) const
        {
            HostPath path;
            std::string_view rest(directory);
            rest.remove_prefix(std::min(rest.size(), real_root_ == "/" ? std::size_t(0) : real_root_.size()));
            while (!rest.empty()) {
                std::size_t end = rest.find('/');
                std::string_view name = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                if (!name.empty())
                    path.emplace_back(name);
            }
            path.push_back(host_name);
            return path;
        }

        // Something in this host directory changed: every drive lists it anew.
        static void list_anew(const std::string& directory)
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

        std::string root_;
        UniqueFd root_fd_; // O_PATH; none until the folder is there
        bool held_before_ = false;
        bool mapped_link_ = false; // the mapped path was a link when the folder was first held
        std::string real_root_;
        // FORMAT refused the folder: the disk reads as one that could not be formatted.
        bool unformatted_ = false;
        std::map<std::string, Listing> listings_; // by the key of the host directory
    };

    DosError HostFileWriter::commit()
    {
        if (committed_)
            return DosError::none;
        if (DosError error = seal(); error != DosError::none)
            return error;
        // Files this run made unflushed (the .ATS copies of the start-up files
        // among them) reach the disk before a file of the user's is replaced, so
        // that a power loss cannot leave the new file beside an empty copy of
        // the old one.
        if (flush_ && unflushed_files_made()) {
            record(DirectoryStep::Kind::flush_disk, {});
            if (::syncfs(file_.get()) != 0)
                return fail(errno);
        }
        record(DirectoryStep::Kind::rename, target_);
        if (::renameat(directory_.get(), temporary_.c_str(), directory_.get(), target_.c_str()) != 0)
            return fail(errno);
        if (flush_)
            unflushed_files_made() = false;
        else
            unflushed_files_made() = true;
        committed_ = done_ = true;
        file_.reset();
        std::string path = child_key(key_, target_);
        if (!replacing_)
            files_made_by_run().insert(path);
        DirectoryDrive::written_file(key_, target_, mode_, size_);
        return DosError::none;
    }

} // namespace

void record_directory_steps_for_tests(std::vector<DirectoryStep>* steps) { recorded_steps = steps; }

std::unique_ptr<Drive> make_directory_drive(const std::string& host_path)
{
    return std::make_unique<DirectoryDrive>(host_path);
}

} // namespace platform
