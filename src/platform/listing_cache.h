// The 8.3 view of a directory drive's host folders: which host spelling a DOS
// name stands for, the listings that say so, kept for the run, and when they
// are taken anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/drive.h"
#include "platform/host_root.h"

namespace platform {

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

// Each host directory is listed once: the listings live as long as the drive
// (one run) and follow every change the drives of this process make (the
// drive tells them). A change made on the host by someone else during the run
// may go unseen in a listing until the next run; it is never followed out of
// the drive, as every use walks anew.
class ListingCache {
public:
    explicit ListingCache(HostRoot& root)
        : root_(root)
    {
    }

    // The entries of a host directory that DOS sees, by DOS name. Two host
    // names that differ only in case are one DOS name: the upper-case spelling
    // wins, else the first in byte order, so the choice never depends on the
    // order the host lists them in. Temporary files an earlier, killed run
    // left here are noted on the way.
    Listing& listing(const HostPath& host_directory);

    // The host directory of a DOS directory below the root (path_not_found
    // when a name on the way is no folder DOS sees).
    DosError resolve(const DosPath& directory, HostPath& host);

    // The entry of a DOS name in a host directory, or nullptr. It stays valid
    // until the next change (of its directory, for a name looked up alone).
    //
    // A directory listed already answers from its listing. Else a name whose
    // own (upper-case) spelling is a plain file or a folder there is that one,
    // as a listing would choose it over any other spelling, and costs one
    // status; it is kept until the next change in its directory. A name missing in its own spelling
    // is looked for among the names the directory holds, read once and kept as hashes of their DOS forms;
    // anything else (a link, a device, a name whose hash is there) is answered from a listing. No listing is
    // made to read one name, so a later listing shows what the host has then.
    HostEntry* entry_in(const HostPath& host_directory, const std::string& name);

    // entry_in for a file about to be read. Where entry_in would look the
    // name up alone, its own spelling is opened there at once, without
    // following: a plain file is then kept as the look-up would keep it, and
    // left open in file with its status in info, one status where the
    // look-up and the read took one each. Else file stays closed.
    HostEntry* entry_to_read(
        const HostPath& host_directory, const std::string& name, UniqueFd& file, struct stat& info);

    // The temporary files of killed runs in a host directory, to be removed
    // before this run writes there; each is handed out once.
    std::vector<std::string> take_leftovers(const HostPath& host_directory);

    // The status of a plain file listed without one. Should it be gone or
    // no plain file any more, it stays a file without write bits, which DOS
    // may not change.
    void take_status(HostEntry& entry) const;

    // Every status a listing lacks, from one walk to its directory; what is
    // gone or no plain file any more since it was listed leaves the listing.
    void state_all(const HostPath& host_directory, Listing& listed) const;

    // A file written in the directory known by its key: its listing learns it
    // in place, the others that may show it (through a link) are dropped.
    void learn_written(const std::string& directory, const std::string& host_name, mode_t mode, off_t size);

    // Something in the directory known by its key changed: it is listed anew,
    // and so is every listing with links.
    void forget(const std::string& directory);

    // Everything forgotten: the folder is another, or emptied.
    void clear();

private:
    // The DOS forms of the names of a host directory that is not listed.
    struct Names {
        std::vector<std::size_t> hashes; // sorted
        std::vector<std::string> leftovers; // as a listing's
    };

    void drop_listings_with_links();
    // Read once, when first needed; nullptr when the directory cannot be read.
    Names* names(const HostPath& host_directory, const std::string& key);
    // A name's entry as one status of its own spelling finds it; nothing when
    // that cannot tell.
    std::optional<HostEntry*> looked_up(
        const HostPath& host_directory, const std::string& key, const std::string& name);
    // A name found in its own spelling, kept until the next change in its directory (child:
    // the key of the entry).
    HostEntry& keep_looked_up(
        const std::string& child, const std::string& name, HostPath target, const struct stat& info);

    HostRoot& root_;
    std::map<std::string, Listing> listings_; // by the key of the host directory
    std::map<std::string, Names> names_; // by the key of the host directory
    std::map<std::string, HostEntry> looked_up_; // by the key of the entry
    // Names missing in every spelling, by the key of the entry: kept as
    // looked_up_ is, and until the next wait.
    std::set<std::string> absent_;
    // Whether a name missing in its own spelling is in no other spelling of
    // the directory's names either.
    bool absent_in_names(const HostPath& host_directory, const std::string& key, const std::string& name);
    bool known_absent(const std::string& child);
    // What a wait may have changed goes: absent_ and listable_.
    void forget_after_wait();
    std::uint64_t waited_after_ = 0; // waits_so_far() when they were begun
    // Whether a directory's names may be read (what a listing needs): a name
    // found by its status in one that may not is not shown, as a listing
    // would not show it. By the key of the directory, until the next wait.
    std::map<std::string, bool> listable_;
    bool listable(const std::string& key, int directory);
};

} // namespace platform
