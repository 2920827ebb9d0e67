// The image drive: the Drive interface over the FAT engine. The image file is
// opened once, when the drive is made (or, for a floppy drive that stood
// empty, when a file first appears at the path), and that file is kept for
// the run: a path swapped for a link or another file meanwhile changes
// nothing. The open file is looked at again (one fstat) on every call, so a
// disk changed behind the program's back is seen as DOS would see a disk
// change; what the drive wrote itself does not make it read the disk again.
#include "platform/image_drive.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include <sys/stat.h>

#include "platform/boot_code.h"
#include "platform/dos_names.h"
#include "platform/fat/boot_sector.h"
#include "platform/fat/container.h"
#include "platform/fat/file_system.h"
#include "platform/fat/format_layout.h"
#include "platform/host_io.h"
#include "platform/notes.h"

namespace platform {

namespace {

    constexpr std::uint8_t floppy_drive_number = 0x00, hard_disk_drive_number = 0x80;

    struct Signature {
        bool exists = false;
        off_t size = 0;
        mode_t mode = 0;
        timespec mtime {}, ctime {};
        bool operator==(const Signature& other) const
        {
            return exists == other.exists && size == other.size && mode == other.mode
                && mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec
                && ctime.tv_sec == other.ctime.tv_sec && ctime.tv_nsec == other.ctime.tv_nsec;
        }
    };

    // The kept file as it is now; a file deleted from the host (no name left)
    // is a disk taken out of the drive.
    Signature signature_of(const fat::HostFile& file)
    {
        Signature signature;
        struct stat info { };
        if (!file.status(info) || info.st_nlink == 0)
            return signature;
        signature.exists = true;
        signature.size = info.st_size;
        signature.mode = info.st_mode;
        signature.mtime = info.st_mtim;
        signature.ctime = info.st_ctim;
        return signature;
    }

    // DOS's serial from the clock. Two formats within one hundredth of a
    // second would get the same number; a format takes longer than that on
    // DOS, so the second one counts a hundredth on.
    std::uint32_t next_serial()
    {
        static std::time_t last_second = -1;
        static int last_hundredths = -1;
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        int hundredths = static_cast<int>(now.tv_nsec / 10000000);
        if (now.tv_sec == last_second && hundredths <= last_hundredths)
            hundredths = last_hundredths + 1;
        last_second = now.tv_sec;
        last_hundredths = hundredths;
        std::tm local {};
        ::localtime_r(&now.tv_sec, &local);
        return fat::volume_serial(local, hundredths);
    }

    class ImageDrive final : public Drive {
    public:
        explicit ImageDrive(std::string path)
            : path_(std::move(path))
        {
            // The file the start of the run looked at, when it did: the very
            // file, not one put at the path since.
            if (auto looked_at = take_classified_image(path_)) {
                file_ = std::move(looked_at);
                opened_ = true;
            } else {
                open_file(true);
            }
        }

        bool is_image() const override { return true; }

        DosError status() override { return refresh(); }

        DosError list(const DosPath& directory, std::vector<DirEntry>& entries) override
        {
            entries.clear();
            if (DosError error = refresh(); error != DosError::none)
                return error;
            return fs_->list(directory, entries);
        }

        DosError read_file(const DosPath& file, std::string& data) override
        {
            return read_part(file, 0, std::string::npos, data);
        }

        DosError read_part(
            const DosPath& file, std::uint64_t offset, std::size_t length, std::string& data) override
        {
            data.clear();
            if (DosError error = refresh(); error != DosError::none)
                return error;
            return fs_->read(file, offset, length, data);
        }

        DosError check_create(const DosPath& file) override
        {
            if (DosError error = writable(); error != DosError::none)
                return error;
            return fs_->check_create(file);
        }

        DosError write_file(const DosPath& file, std::string_view data) override
        {
            return change_and_note(writable(), [&] { return fs_->write(file, data); });
        }

        DosError open_writer(const DosPath& file, std::unique_ptr<FileWriter>& writer) override
        {
            writer.reset();
            std::unique_ptr<Writer> made;
            DosError error = make_writer(file, made);
            writer = std::move(made);
            return error;
        }

        // The data goes to free clusters now, the FATs and the entry at commit:
        // files staged together are all on the disk before the first one
        // switches.
        DosError stage_file(
            const DosPath& file, std::string_view data, std::unique_ptr<StagedFile>& staged) override
        {
            staged.reset();
            std::unique_ptr<Writer> writer;
            if (DosError error = make_writer(file, writer); error != DosError::none)
                return error;
            if (DosError error = writer->append(data); error != DosError::none)
                return error;
            if (DosError error = writer->seal(); error != DosError::none)
                return error;
            staged = std::make_unique<Staged>(std::move(writer));
            return DosError::none;
        }

        DosError remove_file(const DosPath& file) override
        {
            return change_and_note(writable(), [&] { return fs_->remove(file); });
        }

        DosError rename_file(const DosPath& file, const std::string& new_name) override
        {
            return change_and_note(writable(), [&] { return fs_->rename(file, new_name); });
        }

        DosError set_attribute(const DosPath& file, std::uint8_t attribute) override
        {
            return change_and_note(writable(), [&] { return fs_->set_attribute(file, attribute); });
        }

        DosError transfer_system(const std::vector<SystemFile>& files, std::size_t kernel_count) override
        {
            return change_and_note(writable(), [&] { return fs_->transfer_system(files, kernel_count); });
        }

        std::string damage() override
        {
            return refresh() == DosError::none && fs_ ? std::string(fs_->damage()) : std::string();
        }

        DosError read_boot_sector(std::string& sector) override
        {
            sector.clear();
            refresh();
            if (!file_->is_open() || !file_->read(0, fat::sector_size, sector)) {
                sector.clear();
                return DosError::invalid_format;
            }
            return DosError::none;
        }

        DosError write_boot_code(const std::string& code) override
        {
            if (!fat::looks_bootable(code))
                return DosError::invalid_format;
            if (DosError error = writable(); error != DosError::none)
                return error;
            std::string old;
            if (!file_->read(0, fat::sector_size, old))
                return DosError::general_failure;
            std::string sector = fat::with_boot_code(old, code, drive_number());
            DosError error = file_->write(0, sector);
            if (error == DosError::none)
                error = file_->flush();
            seen_ = signature_of(file_->host());
            return error;
        }

        DosError format(std::string_view label) override
        {
            if (!open_file(false))
                return DosError::not_ready;
            Signature now = signature_of(file_->host());
            if (!now.exists)
                return DosError::not_ready;
            if (!has_write_bits(now.mode) || !file_->writable())
                return DosError::write_protected;
            std::string volume = upper(label);
            while (!volume.empty() && volume.back() == ' ')
                volume.pop_back();
            if (volume.size() > 11 || !std::all_of(volume.begin(), volume.end(), [](char c) {
                    return c == ' ' || dos_name_character(c);
                }))
                return DosError::invalid_format;
            if (!file_->host().hold_for_writing())
                return DosError::write_protected; // an emulator writes it now
            fs_.reset();
            ++mount_;
            seen_ = {};
            if (!file_->reopen_container())
                return DosError::general_failure;
            fat::VolumeLocation location = fat::locate_volume(*file_);
            bool fresh = location.kind == ImageKind::empty;
            if (fresh) {
                // A new floppy is allocated whole now; a host file system without
                // room for it leaves the file as empty as it was.
                if (file_->allocate(floppy_1440_bytes) != DosError::none) {
                    file_->truncate(0);
                    return DosError::general_failure;
                }
                location.length = floppy_1440_bytes;
                location.floppy = true;
            }
            std::optional<fat::Bpb> bpb = fat::bpb_to_format(*file_, location);
            if (!bpb)
                return DosError::general_failure; // no disk image: never formatted
            file_->set_region(location.offset, location.length);
            floppy_ = location.floppy;
            std::string boot = fat::formatted_boot_sector(
                nonsystem_boot_sector(), *bpb, drive_number(), next_serial(), volume);
            DosError error = fat::format_volume(*file_, *bpb, boot, volume, std::time(nullptr), fresh);
            seen_ = {};
            refresh();
            // Until someone else changes the file (and it is mounted afresh).
            if (error == DosError::none && fs_)
                fs_->set_formatted_in_this_run(true);
            return error;
        }

    private:
        // A writer of the mounted file system, good while that mount lasts: a
        // disk changed behind the program's back between two parts fails the
        // write, and the writer forgets clusters of a file system that is gone.
        class Writer final : public FileWriter {
        public:
            Writer(ImageDrive& drive, std::unique_ptr<fat::FileSystem::Writer> writer)
                : drive_(drive)
                , mount_(drive.mount_)
                , writer_(std::move(writer))
            {
            }
            ~Writer() override
            {
                if (drive_.mount_ != mount_)
                    writer_->abandon();
            }
            Writer(const Writer&) = delete;
            Writer& operator=(const Writer&) = delete;

            DosError append(std::string_view part) override
            {
                return step([&] { return writer_->append(part); });
            }
            DosError commit() override
            {
                return step([&] { return writer_->commit(); });
            }
            DosError seal()
            {
                return step([&] { return writer_->seal(); });
            }

        private:
            template <typename Step> DosError step(Step change)
            {
                DosError ready = drive_.writable();
                if (drive_.mount_ != mount_) {
                    writer_->abandon();
                    return ready != DosError::none ? ready : DosError::general_failure;
                }
                return drive_.change_and_note(ready, change);
            }

            ImageDrive& drive_;
            std::uint64_t mount_;
            std::unique_ptr<fat::FileSystem::Writer> writer_;
        };

        class Staged final : public StagedFile {
        public:
            explicit Staged(std::unique_ptr<Writer> writer)
                : writer_(std::move(writer))
            {
            }
            DosError commit() override { return writer_->commit(); }

        private:
            std::unique_ptr<Writer> writer_;
        };

        DosError make_writer(const DosPath& file, std::unique_ptr<Writer>& writer)
        {
            if (DosError error = writable(); error != DosError::none)
                return error;
            std::unique_ptr<fat::FileSystem::Writer> made;
            if (DosError error = fs_->open_writer(file, made); error != DosError::none)
                return error;
            writer = std::make_unique<Writer>(*this, std::move(made));
            return DosError::none;
        }

        std::uint8_t drive_number() const { return floppy_ ? floppy_drive_number : hard_disk_drive_number; }

        // The file, opened once: at the start, following a link the user gave;
        // later (a floppy drive that stood empty), only a regular file itself.
        bool open_file(bool at_start)
        {
            if (file_->host().is_open())
                return true;
            if (opened_)
                return false;
            struct stat info { };
            if (::lstat(path_.c_str(), &info) != 0 && !at_start)
                return false;
            // Root opens any file for writing; write protection is the mode
            // bits, looked at on every change.
            if (!file_->open(path_, true, at_start) && !file_->host().is_open()
                && !file_->open(path_, false, at_start) && !file_->host().is_open())
                return false;
            opened_ = true;
            return true;
        }

        // The disk as it is now: mounted again when the file is not as seen.
        DosError refresh()
        {
            if (!open_file(false))
                return status_ = DosError::not_ready;
            Signature now = signature_of(file_->host());
            if (now == seen_ && seen_.exists)
                return status_;
            seen_ = now;
            fs_.reset();
            ++mount_;
            if (!now.exists)
                return status_ = DosError::not_ready;
            // The container's tables, read when the file was opened, hold
            // until the file changes.
            if (!file_->container_current() && !file_->reopen_container())
                return status_ = DosError::general_failure;
            fat::VolumeLocation location = fat::locate_volume(*file_);
            floppy_ = location.floppy;
            file_->set_region(location.offset, location.length);
            if (location.kind == ImageKind::not_an_image || location.kind == ImageKind::empty
                || location.kind == ImageKind::unformatted_floppy || location.kind == ImageKind::refused)
                return status_ = DosError::general_failure;
            status_ = fat::FileSystem::mount(*file_, fs_);
            // DOS reads floppies of 512-byte sectors only: one of larger
            // sectors is a disk it cannot read, to be formatted anew.
            if (status_ == DosError::none && floppy_ && fs_->bpb().bytes_per_sector != fat::sector_size) {
                note(path_ + " holds a floppy of " + std::to_string(fs_->bpb().bytes_per_sector)
                    + "-byte sectors, which DOS cannot read: it is taken for an unformatted disk");
                fs_.reset();
                status_ = DosError::general_failure;
            }
            return status_;
        }

        // Write protection is the image file's permission bits, for every user:
        // root may write anything, but a disk someone protected stays protected.
        // An image another process writes (a running emulator) is protected too.
        DosError writable()
        {
            if (DosError error = refresh(); error != DosError::none)
                return error;
            if (!has_write_bits(seen_.mode) || !file_->writable() || !file_->host().hold_for_writing())
                return DosError::write_protected;
            return DosError::none;
        }

        template <typename Change> DosError change_and_note(DosError ready, Change change)
        {
            if (ready != DosError::none)
                return ready;
            DosError error = change();
            // What the drive wrote is known; anything else changing the file is not.
            seen_ = signature_of(file_->host());
            if (error != DosError::none && error != DosError::access_denied
                && error != DosError::file_not_found && error != DosError::path_not_found)
                seen_ = {}; // after a failed write the disk is read again
            return error;
        }

        std::string path_;
        Signature seen_;
        DosError status_ = DosError::not_ready;
        std::unique_ptr<fat::ImageFile> file_ = std::make_unique<fat::ImageFile>();
        std::unique_ptr<fat::FileSystem> fs_;
        std::uint64_t mount_ = 0; // counts the mounts, so that a writer knows its own
        bool floppy_ = true;
        bool opened_ = false; // the one file of the run was opened
    };

} // namespace

std::unique_ptr<Drive> make_image_drive(const std::string& image_path)
{
    return std::make_unique<ImageDrive>(image_path);
}

} // namespace platform
