// One interface for every kind of drive the PC has; the letter table and the DOS
// services above it never ask which kind a drive is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos.h"

namespace platform {

using dos::DosError;

// A path inside a drive: its components from the root, each an upper-case 8.3
// name ("DOS", "HIMEM.SYS"); the root is the empty path.
using DosPath = std::vector<std::string>;

struct DirEntry {
    std::string name; // upper-case 8.3 name, "CONFIG.SYS"; the volume label as stored
    std::uint8_t attribute; // dos::attr bits
    std::uint32_t size;
};

// A file written in two steps: staging puts the new content on the disk whole
// while the old file stays in force; commit then puts it in place in one step.
// Dropped uncommitted, it leaves the old file as it was. A staged file lives no
// longer than the drive that made it.
class StagedFile {
public:
    virtual ~StagedFile() = default;
    virtual DosError commit() = 0;
};

// A file written in parts, for content too large to hold whole: nothing
// replaces the old file until commit, and a writer dropped uncommitted (or
// after a failed append) leaves the old file as it was and nothing else in
// sight. A writer lives no longer than the drive that made it.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    virtual DosError append(std::string_view part) = 0;
    virtual DosError commit() = 0;
};

class UniqueFd;

// A file of a drive on host storage, open for reading, for another such
// drive to copy without holding its data: the descriptor and what the file
// held when it was opened.
struct HostFile {
    std::shared_ptr<const UniqueFd> fd;
    std::uint64_t size = 0;
};

// A file SYS puts on a disk, with the attributes it gets there: its data, or,
// between two drives that have host files, the host file it is copied from.
struct SystemFile {
    std::string name;
    std::string data;
    std::uint8_t attribute;
    HostFile host_file {};
};

class Drive {
public:
    virtual ~Drive() = default;

    // none when a formatted disk is there; not_ready without a disk,
    // general_failure for an unformatted one.
    virtual DosError status() = 0;
    // The entries of a directory (no "." or ".."), the volume label included
    // in the root of a drive that has one.
    virtual DosError list(const DosPath& directory, std::vector<DirEntry>& entries) = 0;
    // Whether the directory is there; a drive may tell it without listing it.
    virtual bool is_directory(const DosPath& directory)
    {
        std::vector<DirEntry> entries;
        return list(directory, entries) == DosError::none;
    }
    // The entry of one file or directory by its exact name, as list shows it
    // (never the volume label); file_not_found when its directory is there and
    // the name is not, or the error of listing its directory (path_not_found
    // for a directory that is not there). A drive may find it without listing
    // the directory and taking every file's status.
    virtual DosError entry(const DosPath& file, DirEntry& found);
    // Whether the root may hold a volume label (a host folder keeps none).
    virtual bool keeps_label() const { return true; }
    virtual DosError read_file(const DosPath& file, std::string& data) = 0;
    // Whether write_file would be refused: no disk, write-protected, a read-only
    // file of that name, a directory of that name, or a missing directory.
    virtual DosError check_create(const DosPath& file) = 0;
    // Replaces the file whole: a failure leaves what was there before.
    virtual DosError write_file(const DosPath& file, std::string_view data) = 0;
    // The first step of a write_file in two (see StagedFile); a drive that
    // cannot hold the content on the disk beforehand holds it in memory and
    // writes it at commit.
    virtual DosError stage_file(
        const DosPath& file, std::string_view data, std::unique_ptr<StagedFile>& staged);
    // A write_file in parts (see FileWriter), refused as write_file would be; a
    // drive that cannot write in parts holds the content in memory and writes
    // it whole at commit.
    virtual DosError open_writer(const DosPath& file, std::unique_ptr<FileWriter>& writer);
    virtual DosError remove_file(const DosPath& file) = 0;
    virtual DosError rename_file(const DosPath& file, const std::string& new_name) = 0;
    virtual DosError set_attribute(const DosPath& file, std::uint8_t attribute) = 0;
    // A fresh, empty file system with this volume label (upper case, at most 11
    // characters; empty for none).
    virtual DosError format(std::string_view label) = 0;
    // Boot code for a system disk; drives without boot sectors ignore it.
    virtual DosError write_boot_code(const std::string& boot_sector)
    {
        (void)boot_sector;
        return DosError::none;
    }
    // The drive's own boot sector (512 bytes: the volume's first sector on a
    // partitioned image); invalid_format for a drive that has none.
    virtual DosError read_boot_sector(std::string& sector)
    {
        sector.clear();
        return DosError::invalid_format;
    }
    // Part of a file: at most length bytes from offset (fewer at its end), so a
    // text file can be read without holding all of it.
    virtual DosError read_part(
        const DosPath& file, std::uint64_t offset, std::size_t length, std::string& data)
    {
        std::string whole;
        if (DosError error = read_file(file, whole); error != DosError::none)
            return error;
        data = offset < whole.size() ? whole.substr(static_cast<std::size_t>(offset), length) : std::string();
        return DosError::none;
    }
    // SYS's transfer to the root: on a disk with a FAT, the first kernel_count
    // files take root slots 0, 1, ... and the data clusters from the first on,
    // each contiguous, with what was there moved out of the way; the others are
    // plain files. access_denied when the disk has no room for all of them, and
    // then nothing has changed. Other drives write each file plainly. The
    // files hold their data, unless both drives have host files.
    virtual DosError transfer_system(const std::vector<SystemFile>& files, std::size_t kernel_count)
    {
        (void)kernel_count;
        for (const auto& file : files) {
            if (DosError error = write_file({ file.name }, file.data); error != DosError::none)
                return error;
        }
        return DosError::none;
    }
    // Whether the drive's files are host files: open_host_file opens one, and
    // transfer_system copies the host files of SystemFiles that have them.
    virtual bool has_host_files() const { return false; }
    // A file opened for reading as read_file reads it, for a drive that has
    // host files to copy; others never open one.
    virtual DosError open_host_file(const DosPath& file, HostFile& opened)
    {
        (void)file;
        opened = {};
        return DosError::access_denied;
    }
    // Why a drive with a disk refuses every change: its volume is damaged, in a
    // few words ("two files share clusters"); empty when it is not.
    virtual std::string damage() { return {}; }
    // Whether this drive is the platform's own read-only drive or a host folder.
    virtual bool is_image() const { return false; }
};

inline DosError Drive::stage_file(
    const DosPath& file, std::string_view data, std::unique_ptr<StagedFile>& staged)
{
    class InMemory final : public StagedFile {
    public:
        InMemory(Drive& drive, DosPath file, std::string_view data)
            : drive_(drive)
            , file_(std::move(file))
            , data_(data)
        {
        }
        DosError commit() override { return drive_.write_file(file_, data_); }

    private:
        Drive& drive_;
        DosPath file_;
        std::string data_;
    };
    staged.reset();
    if (DosError error = check_create(file); error != DosError::none)
        return error;
    staged = std::make_unique<InMemory>(*this, file, data);
    return DosError::none;
}

inline DosError Drive::open_writer(const DosPath& file, std::unique_ptr<FileWriter>& writer)
{
    class InMemory final : public FileWriter {
    public:
        InMemory(Drive& drive, DosPath file)
            : drive_(drive)
            , file_(std::move(file))
        {
        }
        DosError append(std::string_view part) override
        {
            data_.append(part);
            return DosError::none;
        }
        DosError commit() override { return drive_.write_file(file_, data_); }

    private:
        Drive& drive_;
        DosPath file_;
        std::string data_;
    };
    writer.reset();
    if (DosError error = check_create(file); error != DosError::none)
        return error;
    writer = std::make_unique<InMemory>(*this, file);
    return DosError::none;
}

inline DosError Drive::entry(const DosPath& file, DirEntry& found)
{
    if (file.empty())
        return DosError::file_not_found;
    std::vector<DirEntry> entries;
    if (DosError error = list(DosPath(file.begin(), file.end() - 1), entries); error != DosError::none)
        return error;
    for (const auto& candidate : entries) {
        if (!(candidate.attribute & dos::attr::volumeid) && candidate.name == file.back()) {
            found = candidate;
            return DosError::none;
        }
    }
    return DosError::file_not_found;
}

std::unique_ptr<Drive> make_directory_drive(const std::string& host_path);
std::unique_ptr<Drive> make_image_drive(const std::string& image_path);

} // namespace platform
