// A mounted FAT12, FAT16 or FAT32 volume: lookups, reads, and changes made in
// an order that leaves the old or the new file whole whenever the process stops
// (data, then the FATs, then the one directory sector, then the old chain
// freed; each step flushed before the next when data that was there is at
// stake). A volume
// whose structures are out of range gives DOS errors and is never written.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/drive.h"
#include "platform/fat/bpb.h"
#include "platform/fat/directory_entry.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/image_file.h"
#include "platform/fat/system_plan.h"

namespace platform::fat {

class FileSystem {
public:
    // general_failure when the region holds no FAT volume that fits it.
    static DosError mount(ImageFile& file, std::unique_ptr<FileSystem>& mounted);

    const Bpb& bpb() const { return bpb_; }
    // A disk formatted in this run holds nothing from before it: its changes
    // need no flushes, as the order of the writes alone keeps every file whole
    // when the process stops (as a directory drive treats files it made).
    void set_formatted_in_this_run(bool formatted) { formatted_in_this_run_ = formatted; }
    // All of them counted (which reads the whole FAT).
    std::uint32_t free_clusters() const
    {
        return fat_.free_count() - static_cast<std::uint32_t>(reserved_count_);
    }

    DosError list(const DosPath& directory, std::vector<DirEntry>& entries);
    // length npos: to the end of the file.
    DosError read(const DosPath& file, std::uint64_t offset, std::size_t length, std::string& data);
    DosError check_create(const DosPath& file);
    // A new file gets attribute (archive when 0 is not meant: give archive).
    DosError write(const DosPath& file, std::string_view data, std::uint8_t attribute = dos::attr::archive);
    // The same write in parts (see Drive::open_writer and Writer below).
    class Writer;
    DosError open_writer(
        const DosPath& file, std::unique_ptr<Writer>& writer, std::uint8_t attribute = dos::attr::archive);
    DosError remove(const DosPath& file);
    DosError rename(const DosPath& file, const std::string& new_name);
    DosError set_attribute(const DosPath& file, std::uint8_t attribute);
    // SYS: see Drive::transfer_system.
    DosError transfer_system(const std::vector<SystemFile>& files, std::size_t kernel_count);

    // Whether every chain and entry is in range, no cluster is in two chains and
    // no chain loops; computed once per mount.
    bool consistent();
    // What is wrong when it is not, in a few words; empty when it is.
    std::string_view damage();

private:
    struct Directory {
        std::uint32_t first_cluster = 0; // 0: the root
        std::vector<std::uint64_t> sectors; // volume byte offset of each sector
        std::string bytes;
        std::size_t slots() const { return bytes.size() / 32; }
        std::string_view slot(std::size_t i) const { return std::string_view(bytes).substr(i * 32, 32); }
    };
    // Whether a step's writes are flushed before the next step: when data
    // that was there is at stake.
    enum class Flush { none, after };

    FileSystem(ImageFile& file, const Bpb& bpb, FatTable fat)
        : file_(file)
        , bpb_(bpb)
        , fat_(std::move(fat))
    {
    }

    std::uint64_t cluster_offset(std::uint32_t cluster) const
    {
        return (std::uint64_t(bpb_.data_start()) + std::uint64_t(cluster - 2) * bpb_.sectors_per_cluster)
            * bpb_.bytes_per_sector;
    }
    std::uint32_t start_of(std::string_view entry) const { return entry_start(entry, fat_.bits()); }
    void set_start(std::string& entry, std::uint32_t cluster) const
    {
        set_entry_start(entry, cluster, fat_.bits());
    }
    // The directory's first cluster on the disk: FAT32's root is a chain too.
    std::uint32_t chain_start(std::uint32_t first_cluster) const
    {
        return first_cluster ? first_cluster : bpb_.root_cluster;
    }
    // A FAT12/FAT16 root: a fixed number of slots that never grows.
    bool fixed_size(const Directory& directory) const { return directory.first_cluster == 0 && !bpb_.fat32; }
    DosError load_directory(std::uint32_t first_cluster, Directory& directory) const;
    DosError open_directory(const DosPath& path, Directory& directory) const;
    // The directory that holds the path's last component.
    DosError open_parent(const DosPath& path, Directory& directory) const;
    // The entry the path names: file_not_found when there is none.
    DosError find_entry(const DosPath& path, Directory& directory, std::size_t& slot) const;
    // The same for a change to that one entry, on a disk that may be written.
    DosError entry_to_change(const DosPath& path, Directory& directory, std::size_t& slot);
    // The first of the long-name slots that stand before an entry (the entry's own when none).
    // Slots first up to (not including) end, each marked deleted.
    static std::string deleted_slots(const Directory& directory, std::size_t first, std::size_t end);
    // The slot of a file or directory entry of this name; npos when none.
    DosError write_slots(Directory& directory, std::size_t first, std::string_view entries, Flush flush);
    // The FAT's changed sectors, then (flushed first when asked) FSInfo's counts.
    DosError write_fat(Flush flush);
    // The same in two steps, for a plan that puts its own flush between them:
    // the counts made unknown and the FAT written, then the counts true again.
    struct FatCounts {
        bool change = false;
        std::uint32_t free = 0, next = 0;
    };
    DosError write_fat_tables(FatCounts& counts);
    DosError write_fat_counts(FatCounts& counts);
    // FAT32's FSInfo sector, as its counts are on the disk: never wrong,
    // unknown (FFFFFFFFh) while the FAT changes.
    struct FsInfo {
        bool present = false;
        std::uint32_t free = 0, next = 0;
        std::uint32_t free_at_mount = 0xFFFFFFFF; // when it was one a volume can have
    };
    static constexpr std::uint32_t unknown = 0xFFFFFFFF;
    DosError write_fsinfo(std::uint32_t free, std::uint32_t next);
    std::uint32_t fsinfo_free_count() const;
    // Whether this many free clusters are there for a new change, found
    // without counting them all.
    bool has_room(std::size_t count) const;
    // A flush between two steps, when asked, on a disk not formatted in this run.
    DosError barrier(Flush flush);
    DosError write_clusters(const std::vector<std::uint32_t>& clusters, std::string_view data);
    DosError read_clusters(const std::vector<std::uint32_t>& clusters, std::uint64_t offset,
        std::size_t length, std::string& data) const;
    std::vector<std::uint32_t> pick_free(std::size_t count, std::uint32_t from = 2) const;
    DosError free_chain(const std::vector<std::uint32_t>& clusters, Flush flush);
    void link(const std::vector<std::uint32_t>& clusters);
    bool scan(std::vector<Owner>* owners);
    bool scan_directory(
        std::uint32_t first_cluster, int depth, std::vector<bool>& used, std::vector<Owner>* owners);
    DosError writable();
    // SYS's plan, step by step; root: as the plan was made of it.
    DosError apply(const SystemPlan& plan, const std::vector<SystemFile>& files, Directory& root);

    ImageFile& file_;
    Bpb bpb_;
    FatTable fat_;
    FsInfo fsinfo_;
    int consistent_ = -1; // unknown until the first change asks
    bool shared_clusters_ = false; // what the scan that found the volume damaged met
    bool formatted_in_this_run_ = false;
    // Files this mount wrote that were not there before (by directory and
    // name): like a new file, replacing one of them puts nothing at stake.
    std::set<std::pair<std::uint32_t, std::string>> made_in_this_run_;
    // Free clusters an open Writer holds data in: nothing else takes them, and
    // the FAT written for other changes still shows them free.
    std::vector<bool> reserved_;
    std::size_t reserved_count_ = 0;
    void reserve(std::uint32_t cluster, bool taken);
    std::time_t now() const { return std::time(nullptr); }
};

// A file written in parts. Each whole cluster of data goes to a free cluster
// as it arrives; the clusters are set aside in memory only, so that nothing
// else on this mount takes them, while the disk does not point at them yet (a
// FAT written for another change still shows them free). Commit writes
// the last cluster, then the FATs, then the entry, then
// frees the old chain, as a write does. Dropped uncommitted, or after a failed
// append, it gives its clusters back, and the disk holds the old file
// as it was. It lives no longer than its file system.
class FileSystem::Writer {
public:
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    DosError append(std::string_view part);
    // Writes what is left of the data (the last, part-filled cluster), so that
    // commit has only the FATs and the entry to write.
    DosError seal();
    DosError commit();
    // For a file system that is gone (the disk mounted afresh): forgets the
    // clusters without touching it.
    void abandon() { done_ = true; }

private:
    friend class FileSystem;
    Writer(FileSystem& fs, DosPath path, std::uint8_t attribute)
        : fs_(fs)
        , path_(std::move(path))
        , attribute_(attribute)
    {
    }
    DosError write_whole_clusters(std::string_view data);
    DosError fail(DosError error);
    void release();

    FileSystem& fs_;
    DosPath path_;
    std::uint8_t attribute_;
    std::vector<std::uint32_t> clusters_;
    std::string tail_; // less than a cluster, not written yet
    std::uint64_t size_ = 0;
    std::uint32_t next_ = 2; // where the search for free clusters goes on
    DosError error_ = DosError::none;
    bool done_ = false; // committed, failed, or abandoned
};

} // namespace platform::fat
