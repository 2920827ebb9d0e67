// The crash-safe writes of a directory drive: a file's new content goes to a
// locked temporary file beside it, flushed when the file it replaces holds
// the user's data, and takes the file's place in one rename (or, over a file
// the run made, one exchange of names); temporary files of killed runs are
// recognised and removed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "platform/drive.h"
#include "platform/host_io.h"
#include "platform/host_root.h"

namespace platform {

// Whether a host name is one of a write's temporary files (of this run or of
// an earlier one). DOS never sees them.
bool is_temporary_name(std::string_view name);

// Removes a temporary file of an earlier run that was killed while writing.
// A run that is still writing holds a lock on its temporary file, so only
// one whose writer is gone is removed.
void remove_leftover(int directory, const std::string& name);

// Told of every file a writer put in place: the key of its directory, its host
// name there, its mode and size.
using WrittenFile
    = void (*)(const std::string& directory, const std::string& host_name, mode_t mode, off_t size);

// The new content of a file, in a temporary file beside the file it
// replaces, which stays in force until commit puts the one in the other's
// place. Written in parts or staged whole (then sealed at once, and commit
// only renames). The temporary file is locked while it lives, so that
// another run does not take it for a leftover; a failure on the way, or a
// writer dropped, removes it.
class SafeWriter final : public FileWriter, public StagedFile {
public:
    // The writer of the file name in the directory held (known by its key):
    // what is there already is replaced and keeps its mode, whether DOS sees
    // it or not; a link there is replaced as a link.
    static DosError open(HeldDirectory directory, std::string key, std::string name, WrittenFile written,
        std::unique_ptr<SafeWriter>& writer);

    SafeWriter(HeldDirectory directory, std::string key, std::string temporary, std::string target,
        UniqueFd file, mode_t mode, mode_t created_mode, bool replacing, bool flush, WrittenFile written);
    ~SafeWriter() override { drop(); }
    SafeWriter(const SafeWriter&) = delete;
    SafeWriter& operator=(const SafeWriter&) = delete;

    DosError append(std::string_view part) override;
    // Appends a host file open for reading, whole (see copy_host_file),
    // without holding its data. A read of it that fails is file_not_found:
    // the copy failed for no cause of this disk's.
    DosError append_file(const HostFile& file);

    // The content complete: its mode set and, when the file replaces one
    // from before the run, flushed, so that a power loss after the rename
    // cannot leave an empty file where the user's file was.
    DosError seal();

    // For both interfaces: a staged file is sealed already.
    DosError commit() override;

private:
    DosError fail(int error);
    void drop();

    HeldDirectory directory_;
    std::string key_; // of the directory, as the listings know it
    std::string temporary_;
    std::string target_;
    UniqueFd file_;
    mode_t mode_;
    mode_t created_mode_; // what the host gave the temporary file (umask, default ACL)
    off_t size_ = 0;
    bool replacing_;
    bool flush_;
    WrittenFile written_;
    bool sealed_ = false;
    bool committed_ = false;
    bool done_ = false; // renamed, or the temporary file removed
    DosError error_ = DosError::none;
};

// A file of this run's removed or renamed by its host path: a file there
// later holds the user's data again.
void forget_file_made(const std::string& path);
// The last drive gone: the run made no files any more.
void forget_files_made();

} // namespace platform
