// The crash-safe writes of a directory drive: see safe_writer.h.
#include "platform/safe_writer.h"

#include <cstdint>
#include <ctime>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include "platform/directory_drive.h"
#include "platform/host_root.h"

namespace platform {

namespace {

    // The temporary files of a write: a leading "." keeps them invisible to DOS;
    // the rest is what leftovers of an earlier run are recognised by.
    constexpr std::string_view temporary_prefix = ".kestrine-";
    constexpr std::size_t temporary_suffix = 6;
    constexpr std::string_view temporary_characters
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

    std::string new_temporary_name()
    {
        // A small generator (splitmix64) seeded once by getrandom: the names
        // need only be unlikely to meet another run's, and the standard
        // engines' state costs more to set up than a run spends naming files.
        // std::random_device would also ask the processor for RDRAND first,
        // and CPUID traps to the hypervisor in a VM.
        static std::uint64_t state = [] {
            std::uint64_t seed = 0;
            if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != sizeof seed)
                seed = static_cast<std::uint64_t>(::getpid()) << 32
                    ^ static_cast<std::uint64_t>(::time(nullptr));
            return seed;
        }();
        std::uint64_t bits = state += 0x9e3779b97f4a7c15;
        bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9;
        bits = (bits ^ (bits >> 27)) * 0x94d049bb133111eb;
        bits ^= bits >> 31;
        // 62 to the sixth is far below 2 to the 64th: one draw names a file.
        static_assert(temporary_suffix <= 10);
        std::string name(temporary_prefix);
        for (std::size_t i = 0; i < temporary_suffix; ++i) {
            name += temporary_characters[bits % temporary_characters.size()];
            bits /= temporary_characters.size();
        }
        return name;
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

} // namespace

bool is_temporary_name(std::string_view name)
{
    if (name.size() != temporary_prefix.size() + temporary_suffix || !name.starts_with(temporary_prefix))
        return false;
    return name.substr(temporary_prefix.size()).find_first_not_of(temporary_characters)
        == std::string_view::npos;
}

void record_directory_steps_for_tests(std::vector<DirectoryStep>* steps) { recorded_steps = steps; }

void remove_leftover(int directory, const std::string& name)
{
    UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {
    }, named {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino
        && named.st_dev == opened.st_dev)
        ::unlinkat(directory, name.c_str(), 0);
}

DosError SafeWriter::open(HeldDirectory held, std::string key, std::string name, WrittenFile written,
    std::unique_ptr<SafeWriter>& writer)
{
    writer.reset();
    int directory = held->get();
    // What is there already is replaced and keeps its mode, whether DOS
    // sees it or not (a host name that is no file); a link there is
    // replaced as a link, and what it leads to is never looked at.
    mode_t mode = new_file_mode();
    bool replacing = false;
    if (struct stat old {}; ::fstatat(directory, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        replacing = true;
        // As the host has it now: read-only since it was listed is read-only.
        if (S_ISDIR(old.st_mode) || (S_ISREG(old.st_mode) && readonly_mode(old.st_mode)))
            return DosError::access_denied;
        if (!S_ISLNK(old.st_mode))
            mode = old.st_mode & 07777;
    }

    // The data goes to a temporary file beside the target, which takes the
    // target's place at commit in one rename, or in one exchange of names
    // with a file this run made: a failure on the way, or a run that is
    // killed, leaves the old file or the new one whole, never a part of one
    // (and a later run removes the temporary file, which may then hold the
    // old one).
    // It is made with the mode it is to have, which saves the change of
    // mode at the end whenever the host gives it that mode.
    std::string temporary;
    UniqueFd fd;
    struct stat info { };
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temporary = new_temporary_name();
        fd.reset(::openat(
            directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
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
    // A file this run made has nothing of the user's to lose: no flush.
    bool flush = replacing && !files_made_by_run().contains(child_key(key, name));
    writer = std::make_unique<SafeWriter>(std::move(held), std::move(key), std::move(temporary),
        std::move(name), std::move(fd), S_IFREG | mode, info.st_mode, replacing, flush, written);
    return DosError::none;
}

SafeWriter::SafeWriter(HeldDirectory directory, std::string key, std::string temporary, std::string target,
    UniqueFd file, mode_t mode, mode_t created_mode, bool replacing, bool flush, WrittenFile written)
    : directory_(std::move(directory))
    , key_(std::move(key))
    , temporary_(std::move(temporary))
    , target_(std::move(target))
    , file_(std::move(file))
    , mode_(mode)
    , created_mode_(created_mode)
    , replacing_(replacing)
    , flush_(flush)
    , written_(written)
{
}

DosError SafeWriter::append(std::string_view part)
{
    if (error_ != DosError::none || sealed_)
        return error_ != DosError::none ? error_ : DosError::access_denied;
    record(DirectoryStep::Kind::write, temporary_);
    if (int error = write_all(file_.get(), part); error != 0)
        return fail(error);
    size_ += static_cast<off_t>(part.size());
    return DosError::none;
}

DosError SafeWriter::append_file(const HostFile& file)
{
    if (error_ != DosError::none || sealed_)
        return error_ != DosError::none ? error_ : DosError::access_denied;
    record(DirectoryStep::Kind::write, temporary_);
    HostCopy copy = copy_host_file(file.fd->get(), file.size, file_.get());
    if (copy.error != 0 && copy.reading) {
        drop();
        return error_ = DosError::file_not_found;
    }
    if (copy.error != 0)
        return fail(copy.error);
    size_ += static_cast<off_t>(copy.copied);
    return DosError::none;
}

DosError SafeWriter::seal()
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

DosError SafeWriter::fail(int error)
{
    drop();
    return error_ = from_errno(error);
}
void SafeWriter::drop()
{
    if (!done_)
        ::unlinkat(directory_->get(), temporary_.c_str(), 0);
    done_ = true;
}

DosError SafeWriter::commit()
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
    const int dir = directory_->get();
    // A file this run made is replaced by trading places with it and then
    // removing it: a rename over it would have ext4 write its unflushed data
    // out first (its guard for files replaced without a flush), for a file
    // whose loss costs the user nothing.
    if (replacing_ && !flush_
        && ::renameat2(dir, temporary_.c_str(), dir, target_.c_str(), RENAME_EXCHANGE) == 0) {
        if (::unlinkat(dir, temporary_.c_str(), 0) != 0 && errno == EISDIR) {
            // A folder has taken the file's place since it was opened: it
            // goes back, as a rename over it would have been refused.
            if (::renameat2(dir, temporary_.c_str(), dir, target_.c_str(), RENAME_EXCHANGE) != 0)
                return fail(errno);
            return fail(EISDIR);
        }
    } else if (::renameat(dir, temporary_.c_str(), dir, target_.c_str()) != 0) {
        return fail(errno);
    }
    if (flush_)
        unflushed_files_made() = false;
    else
        unflushed_files_made() = true;
    committed_ = done_ = true;
    file_.reset();
    std::string path = child_key(key_, target_);
    if (!replacing_)
        files_made_by_run().insert(path);
    written_(key_, target_, mode_, size_);
    return DosError::none;
}

void forget_file_made(const std::string& path) { files_made_by_run().erase(path); }

void forget_files_made() { files_made_by_run().clear(); }

} // namespace platform
