/*
 * Mounts a FAT12, FAT16 or FAT32 volume from an image and carries out lookups, listings, reads,
 * removals, renames and attribute changes on it. A path is resolved by loading the root and then
 * one directory per component into a Directory, which pairs the bytes with the disk offset of each
 * sector so that changed slots can be written back in place. Changes first pass writable(), which
 * relies on one scan of all chains, cached for the life of the mount. FAT edits are made in memory
 * through fat_ and reach the disk only when write_fat or its two halves run. Callers therefore
 * order the steps themselves: an entry stops pointing at a chain before that chain is freed.
 */
#include "platform/fat/file_system.h"

#include <algorithm>

#include "platform/dos_names.h"
#include "platform/fat/bytes.h"
#include "platform/fat/directory_entry.h"

namespace platform::fat {

namespace {

    constexpr int deepest_directory = 32; // DOS paths are at most 64 characters
    constexpr std::size_t largest_directory = 65536 * entry_size;
    // The directory and volume label bits are left out, so a caller of set_attribute can't turn
    // one kind of entry into another.
    constexpr std::uint8_t settable_attributes
        = dos::attr::readonly | dos::attr::hidden | dos::attr::sysfile | dos::attr::archive;

    // An empty path, which means the root, passes, because all_of holds for an empty range.
    bool valid_components(const DosPath& path)
    {
        return std::all_of(
            path.begin(), path.end(), [](const std::string& component) { return is_dos_name(component); });
    }

} // namespace

// On failure mounted stays null. The new file system keeps a reference to file, so file must
// outlive it.
DosError FileSystem::mount(ImageFile& file, std::unique_ptr<FileSystem>& mounted)
{
    mounted.reset();
    std::string sector;
    if (!file.read(0, sector_size, sector))
        return DosError::general_failure;
    auto bpb = parse_bpb(sector);
    // A volume that claims more bytes than the region has is refused here, before any offset is
    // computed from its fields.
    if (!bpb || bpb->volume_bytes() > file.region_length())
        return DosError::general_failure;
    // FAT32's table is read only as far as it maps clusters, from the copy in
    // use (the first one when all are mirrored).
    std::uint32_t bps = bpb->bytes_per_sector;
    std::uint64_t table_bytes = std::uint64_t(bpb->sectors_per_fat) * bps;
    // Two entries precede the first cluster's, and each takes 4 bytes; the sum is rounded up to
    // whole sectors. With 1000 clusters and 512-byte sectors, 1002 * 4 = 4008 bytes become 4096,
    // unless the table itself is shorter.
    if (bpb->fat32)
        table_bytes
            = std::min<std::uint64_t>(table_bytes, (std::uint64_t(bpb->cluster_count()) + 2) * 4 + bps - 1)
            / bps * bps;
    std::uint64_t table_start
        = (std::uint64_t(bpb->reserved_sectors) + std::uint64_t(bpb->active_fat()) * bpb->sectors_per_fat)
        * bps;
    FatTable fat;
    if (bpb->fat32) {
        // Read as its entries are asked for: a run that reads a few files
        // reads a few pieces of it.
        fat = FatTable(32, bpb->cluster_count(), static_cast<std::size_t>(table_bytes),
            [&file, table_start](std::uint64_t at, std::size_t length, std::string& data) {
                return file.read(table_start + at, length, data);
            });
    } else {
        std::string table;
        if (!file.read(table_start, static_cast<std::size_t>(table_bytes), table))
            return DosError::general_failure;
        fat = FatTable(bpb->fat_bits(), bpb->cluster_count(), std::move(table));
    }
    mounted.reset(new FileSystem(file, *bpb, std::move(fat)));
    // An FSInfo sector without its three signatures is none: never written.
    std::string info;
    // The read comes before the signature tests, so get32 looks only at a sector that was really
    // read. A free count above the cluster count is kept as the disk's value but not as
    // free_at_mount, which makes fsinfo_free_count count the FAT instead.
    if (bpb->fsinfo_sector != 0 && file.read(std::uint64_t(bpb->fsinfo_sector) * bps, sector_size, info)
        && get32(info, 0) == 0x41615252 && get32(info, 484) == 0x61417272 && get32(info, 508) == 0xAA550000) {
        std::uint32_t free = get32(info, 488);
        mounted->fsinfo_
            = FsInfo { true, free, get32(info, 492), free <= bpb->cluster_count() ? free : unknown };
    }
    return DosError::none;
}

// Fills bytes and sectors in step: sectors[i] is the disk offset of the bytes from i *
// bytes_per_sector on. write_slots depends on that pairing. A first_cluster of 0 means the root on
// every FAT type.
DosError FileSystem::load_directory(std::uint32_t first_cluster, Directory& directory) const
{
    directory = Directory {};
    directory.first_cluster = first_cluster;
    std::uint32_t bps = bpb_.bytes_per_sector;
    if (fixed_size(directory)) {
        for (std::uint32_t i = 0; i < bpb_.root_sectors(); ++i)
            directory.sectors.push_back((std::uint64_t(bpb_.root_start()) + i) * bps);
        // The fixed root lies in consecutive sectors, so one read from the first offset covers it.
        if (!file_.read(directory.sectors.front(), std::size_t(bpb_.root_sectors()) * bps, directory.bytes))
            return DosError::general_failure;
        // Cuts the sector-sized read down to the entries the volume declares, so slots() never
        // reports more than that.
        directory.bytes.resize(std::size_t(bpb_.root_entries) * entry_size);
        return DosError::none;
    }
    // At most 65536 entries, as DOS reads them: a longer chain is a damaged one.
    std::vector<std::uint32_t> clusters;
    // The limit is in clusters: with 32-byte entries and 4096-byte clusters it is 2097152 / 4096 =
    // 512.
    if (!fat_.chain(chain_start(first_cluster), clusters, largest_directory / bpb_.cluster_bytes()))
        return DosError::general_failure;
    for (std::uint32_t cluster : clusters) {
        for (std::uint32_t i = 0; i < bpb_.sectors_per_cluster; ++i)
            directory.sectors.push_back(cluster_offset(cluster) + std::uint64_t(i) * bps);
    }
    if (read_clusters(clusters, 0, clusters.size() * bpb_.cluster_bytes(), directory.bytes) != DosError::none)
        return DosError::general_failure;
    return DosError::none;
}

// Walks down from the root, reusing the one Directory for each level. After an error it may hold
// an ancestor of the wanted directory, so callers use it only on success.
DosError FileSystem::open_directory(const DosPath& path, Directory& directory) const
{
    if (!valid_components(path))
        return DosError::path_not_found;
    if (DosError error = load_directory(0, directory); error != DosError::none)
        return error;
    for (const auto& component : path) {
        std::size_t slot = named_slot(directory.bytes, component);
        if (slot == std::string::npos || slot_kind(directory.slot(slot)) != SlotKind::directory)
            return DosError::path_not_found;
        // Copied out before load_directory, which clears the bytes that the slot's view points
        // into.
        std::uint32_t start = start_of(directory.slot(slot));
        // load_directory takes 0 for the root, so a subdirectory's start has to be checked before
        // it is passed on.
        if (!fat_.valid_cluster(start))
            return DosError::general_failure;
        if (DosError error = load_directory(start, directory); error != DosError::none)
            return error;
    }
    return DosError::none;
}

// The path must not be empty, since its last component is dropped; callers test for that first.
DosError FileSystem::open_parent(const DosPath& path, Directory& directory) const
{
    return open_directory(DosPath(path.begin(), path.end() - 1), directory);
}

// The slot is an index into the directory filled here, so the two are only meaningful together.
// The root has no entry of its own, hence file_not_found for an empty path.
DosError FileSystem::find_entry(const DosPath& path, Directory& directory, std::size_t& slot) const
{
    if (path.empty())
        return DosError::file_not_found;
    if (DosError error = open_parent(path, directory); error != DosError::none)
        return error;
    slot = named_slot(directory.bytes, path.back());
    return slot == std::string::npos ? DosError::file_not_found : DosError::none;
}

// Writability is tested before the lookup, so a write-protected disk gives write_protected even
// for a name that isn't there.
DosError FileSystem::entry_to_change(const DosPath& path, Directory& directory, std::size_t& slot)
{
    if (path.empty())
        return DosError::file_not_found;
    if (DosError error = writable(); error != DosError::none)
        return error;
    return find_entry(path, directory, slot);
}

// Works on a copy: the directory changes only when the result goes through write_slots. Only the
// first byte of each slot is replaced, and first equal to end gives an empty string.
std::string FileSystem::deleted_slots(const Directory& directory, std::size_t first, std::size_t end)
{
    std::string entries(directory.bytes.substr(first * entry_size, (end - first) * entry_size));
    for (std::size_t i = 0; i < entries.size(); i += entry_size)
        entries[i] = static_cast<char>(deleted_mark);
    return entries;
}

// Patches the directory in memory, then writes each sector the patch touches. entries must not be
// empty, because the last sector is found from its final byte. After a failed write the memory
// copy already holds the change, and earlier sectors may be on the disk.
DosError FileSystem::write_slots(
    Directory& directory, std::size_t first, std::string_view entries, Flush flush)
{
    directory.bytes.replace(first * entry_size, entries.size(), entries);
    std::uint32_t bps = bpb_.bytes_per_sector;
    // With 512-byte sectors and 32-byte entries, two entries from slot 15 cover bytes 480 to 543,
    // so from is 0 and to is 1 and both sectors are written.
    std::size_t from = first * entry_size / bps, to = (first * entry_size + entries.size() - 1) / bps;
    for (std::size_t sector = from; sector <= to; ++sector) {
        if (DosError error = file_.write(
                directory.sectors[sector], std::string_view(directory.bytes).substr(sector * bps, bps));
            error != DosError::none)
            return error;
    }
    return barrier(flush);
}

DosError FileSystem::barrier(Flush flush)
{
    if (flush == Flush::none || formatted_in_this_run_)
        return DosError::none;
    return file_.flush();
}

// The barrier stands between the tables and the counts, so that FSInfo doesn't become definite
// again on the disk before the FAT it describes.
DosError FileSystem::write_fat(Flush flush)
{
    FatCounts counts;
    if (DosError error = write_fat_tables(counts); error != DosError::none)
        return error;
    if (DosError error = barrier(flush); error != DosError::none)
        return error;
    return write_fat_counts(counts);
}

DosError FileSystem::write_fat_tables(FatCounts& counts)
{
    // The sectors from the first changed one to the last go in one host write
    // per copy: the links of one change (a FAT12 entry split across two
    // sectors among them) reach each copy together, never half of them.
    counts = {};
    std::uint32_t bps = bpb_.bytes_per_sector;
    FatTable::SectorSpan dirty = fat_.take_dirty_sectors(bps);
    // With no changed sector, counts.change stays false and write_fat_counts leaves FSInfo alone
    // too.
    if (dirty.empty())
        return DosError::none;
    // FSInfo's counts are given up before the FAT changes and set true after
    // it, so that a stop between finds them unknown, never wrong.
    std::uint32_t free = fsinfo_.present ? fsinfo_free_count() : 0, next = fat_.next_free(2);
    next = next && free != unknown ? next : unknown;
    bool counts_change = fsinfo_.present && (fsinfo_.free != free || fsinfo_.next != next);
    // When both fields on the disk are unknown already, the first FSInfo write would change
    // nothing and is skipped.
    if (counts_change && (fsinfo_.free != unknown || fsinfo_.next != unknown)) {
        if (DosError error = write_fsinfo(unknown, unknown); error != DosError::none)
            return error;
    }
    std::string bytes = fat_.span_bytes(dirty, bps);
    for (std::uint32_t copy = 0; copy < bpb_.fat_count; ++copy) {
        // Without mirroring, only the FAT in use is written.
        if (!bpb_.mirrored() && copy != bpb_.active_fat())
            continue;
        std::uint64_t at = (std::uint64_t(bpb_.reserved_sectors) + std::uint64_t(copy) * bpb_.sectors_per_fat
                               + dirty.first)
            * bps;
        if (DosError error = file_.write(at, bytes); error != DosError::none)
            return error;
    }
    counts = { counts_change, free, next };
    return DosError::none;
}

// The flag is cleared before the write, so a second call with the same counts does nothing, even
// if the first one failed.
DosError FileSystem::write_fat_counts(FatCounts& counts)
{
    if (!counts.change)
        return DosError::none;
    counts.change = false;
    return write_fsinfo(counts.free, counts.next);
}

// The count FSInfo had when the volume was mounted, with what changed since,
// as DOS 7.1 keeps it: the whole FAT is counted only where FSInfo had none.
std::uint32_t FileSystem::fsinfo_free_count() const
{
    if (fat_.unreadable())
        return unknown;
    if (!fat_.free_counted() && fsinfo_.free_at_mount != unknown) {
        // Signed 64-bit arithmetic lets the change be negative: 1000 free at mount and a change of
        // -3 give 997. A result below 0 or above the cluster count is dropped, and the FAT is
        // counted instead.
        std::int64_t free = std::int64_t(fsinfo_.free_at_mount) + fat_.freed_since_read();
        if (free >= 0 && free <= std::int64_t(bpb_.cluster_count()))
            return static_cast<std::uint32_t>(free);
    }
    return fat_.free_count();
}

// Once the free clusters have been counted, the answer is a subtraction. Before that, pick_free
// stops as soon as it has found enough, and both ways leave out reserved clusters.
bool FileSystem::has_room(std::size_t count) const
{
    if (fat_.free_counted())
        return free_clusters() >= count;
    return pick_free(count).size() >= count;
}

// Writes only the 8 bytes that hold the two counts, leaving the rest of the sector as it is.
// fsinfo_ follows the disk, so it changes only after the write has succeeded.
DosError FileSystem::write_fsinfo(std::uint32_t free, std::uint32_t next)
{
    std::string counts(8, '\0');
    put32(counts, 0, free);
    put32(counts, 4, next);
    if (DosError error = file_.write(std::uint64_t(bpb_.fsinfo_sector) * bpb_.bytes_per_sector + 488, counts);
        error != DosError::none)
        return error;
    fsinfo_.free = free;
    fsinfo_.next = next;
    return DosError::none;
}

// Runs of consecutive clusters go in one host write each.
DosError FileSystem::write_clusters(const std::vector<std::uint32_t>& clusters, std::string_view data)
{
    std::uint32_t size = bpb_.cluster_bytes();
    // Declared outside the if because data may be made to view it, and the writes below still need
    // it. Short data is filled with zeros up to whole clusters.
    std::string padded;
    if (data.size() < std::size_t(clusters.size()) * size) {
        padded.assign(data);
        padded.resize(clusters.size() * size, '\0');
        data = padded;
    }
    // Clusters 5, 6, 7, 10 give two writes: three clusters at 5, then one at 10.
    for (std::size_t i = 0; i < clusters.size();) {
        std::size_t j = i + 1;
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1)
            ++j;
        if (DosError error = file_.write(cluster_offset(clusters[i]), data.substr(i * size, (j - i) * size));
            error != DosError::none)
            return error;
        i = j;
    }
    return DosError::none;
}

// A chain that ends early is no error here: data simply comes back shorter than length. Callers
// that need all of it check the chain's length beforehand.
DosError FileSystem::read_clusters(const std::vector<std::uint32_t>& clusters, std::uint64_t offset,
    std::size_t length, std::string& data) const
{
    data.clear();
    std::uint32_t size = bpb_.cluster_bytes();
    // With 2048-byte clusters, offset 5000 gives index 2 and within 904.
    std::size_t index = static_cast<std::size_t>(offset / size);
    std::uint32_t within = static_cast<std::uint32_t>(offset % size);
    std::string piece;
    while (data.size() < length && index < clusters.size()) {
        std::size_t j = index + 1;
        // Counts the skipped bytes at the start of the run as well. For within 904 and 3000 bytes
        // left it is 3904, so the run grows to two 2048-byte clusters if they are adjacent, and
        // take is min(4096 - 904, 3000) = 3000.
        std::uint64_t wanted = within + (length - data.size());
        while (j < clusters.size() && clusters[j] == clusters[j - 1] + 1 && (j - index) * size < wanted)
            ++j;
        std::size_t take = std::min<std::uint64_t>((j - index) * size - within, length - data.size());
        if (!file_.read(cluster_offset(clusters[index]) + within, take, piece))
            return DosError::general_failure;
        data += piece;
        // Only the first run starts inside a cluster; later ones start at a cluster's beginning.
        within = 0;
        index = j;
    }
    return DosError::none;
}

// Returns fewer clusters than asked when the search runs out, so callers must compare sizes. It
// looks upwards from from without wrapping round, and it neither reserves nor links what it finds.
std::vector<std::uint32_t> FileSystem::pick_free(std::size_t count, std::uint32_t from) const
{
    std::vector<std::uint32_t> picked;
    for (std::uint32_t cluster = fat_.next_free(std::max<std::uint32_t>(from, 2));
         cluster != 0 && picked.size() < count; cluster = fat_.next_free(cluster + 1)) {
        if (reserved_.empty() || !reserved_[cluster])
            picked.push_back(cluster);
    }
    return picked;
}

// The bitmap is made on first use, indexed by cluster number. Repeating a state is ignored, which
// keeps reserved_count_ equal to the number of set bits, as free_clusters needs.
void FileSystem::reserve(std::uint32_t cluster, bool taken)
{
    if (reserved_.empty())
        reserved_.assign(std::size_t(fat_.last_cluster()) + 1, false);
    if (reserved_[cluster] == taken)
        return;
    reserved_[cluster] = taken;
    // Adding size_t(-1) wraps round and so subtracts one: 5 becomes 4.
    reserved_count_ += taken ? 1 : std::size_t(-1);
}

// Clusters 5, 6, 9 become 5 to 6, 6 to 9, and 9 to the end mark. This is in memory only, until the
// FAT is written.
void FileSystem::link(const std::vector<std::uint32_t>& clusters)
{
    for (std::size_t i = 0; i < clusters.size(); ++i)
        fat_.set(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : fat_.end_mark());
}

// Takes the collected list rather than a start, since zeroing an entry loses the link to the next
// one. By then no entry on the disk should point at the chain.
DosError FileSystem::free_chain(const std::vector<std::uint32_t>& clusters, Flush flush)
{
    if (clusters.empty())
        return DosError::none;
    for (std::uint32_t cluster : clusters)
        fat_.set(cluster, 0);
    return write_fat(flush);
}

// Walks the tree depth first, with one used map for all levels, so a cluster claimed twice is
// found wherever the two claims are. When owners is given, a directory is added after everything
// inside it.
bool FileSystem::scan_directory(
    std::uint32_t first_cluster, int depth, std::vector<bool>& used, std::vector<Owner>* owners)
{
    if (depth > deepest_directory)
        return false;
    Directory directory;
    if (load_directory(first_cluster, directory) != DosError::none)
        return false;
    for (std::size_t i = 0; i < directory.slots(); ++i) {
        std::string_view entry = directory.slot(i);
        SlotKind kind = slot_kind(entry);
        if (kind == SlotKind::end)
            break;
        if (kind != SlotKind::file && kind != SlotKind::directory)
            continue;
        std::uint32_t start = start_of(entry);
        std::uint32_t size = entry_size_field(entry);
        Owner owner { first_cluster, i, kind == SlotKind::directory, {} };
        // Start 0 means no data: right for an empty file, but a directory or a file with a size
        // must have a chain.
        if (start == 0) {
            if (owner.directory || size != 0)
                return false;
            continue;
        }
        if (!fat_.chain(start, owner.clusters))
            return false;
        // A chain may be longer than the size needs, but not shorter.
        if (!owner.directory && owner.clusters.size() < clusters_for(size, bpb_.cluster_bytes()))
            return false;
        for (std::uint32_t cluster : owner.clusters) {
            if (used[cluster]) {
                shared_clusters_ = true;
                return false; // a cluster in two chains
            }
            // Marked before the descent below, so an entry leading back to a directory further up
            // meets a used cluster and ends the scan instead of recursing.
            used[cluster] = true;
        }
        if (owner.directory && !scan_directory(start, depth + 1, used, owners))
            return false;
        if (owners)
            owners->push_back(std::move(owner));
    }
    return true;
}

bool FileSystem::scan(std::vector<Owner>* owners)
{
    // Indexed by cluster number, so it needs one more place than the last cluster's number.
    std::vector<bool> used(std::size_t(fat_.last_cluster()) + 1, false);
    if (owners)
        owners->clear();
    // FAT32's root owns its chain as any directory does.
    if (bpb_.fat32) {
        std::vector<std::uint32_t> root;
        if (!fat_.chain(bpb_.root_cluster, root, largest_directory / bpb_.cluster_bytes()))
            return false;
        // No entry points at the root, so scan_directory would never mark these clusters itself.
        for (std::uint32_t cluster : root)
            used[cluster] = true;
    }
    return scan_directory(0, 0, used, owners);
}

// The first call scans, and later ones return the kept answer; changes made through this mount
// don't start a new scan.
bool FileSystem::consistent()
{
    if (consistent_ < 0)
        consistent_ = scan(nullptr) ? 1 : 0;
    return consistent_ == 1;
}

// consistent() has to run first, because its scan is what sets shared_clusters_.
std::string_view FileSystem::damage()
{
    if (consistent())
        return {};
    return shared_clusters_ ? "two files share clusters" : "its allocation table does not fit its files";
}

DosError FileSystem::writable()
{
    if (!file_.writable())
        return DosError::write_protected;
    // unreadable() is asked each time, unlike the cached scan, since FAT32's table is read piece
    // by piece and a read can fail later on.
    return consistent() && !fat_.unreadable() ? DosError::none : DosError::general_failure;
}

namespace {

    // A blank base name (eleven blanks, or blanks before an extension) is no
    // name DOS lists either.
    bool listable_name(const std::string& name)
    {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters.
        return !name.empty() && name[0] != '.' && std::none_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20;
        });
    }

} // namespace

DosError FileSystem::list(const DosPath& path, std::vector<DirEntry>& entries)
{
    entries.clear();
    Directory directory;
    if (DosError error = open_directory(path, directory); error != DosError::none)
        return error;
    for (std::size_t i = 0; i < directory.slots(); ++i) {
        std::string_view entry = directory.slot(i);
        SlotKind kind = slot_kind(entry);
        if (kind == SlotKind::end)
            break;
        // A label counts only in the root; elsewhere it falls through both branches and is left
        // out.
        if (kind == SlotKind::label && directory.first_cluster == 0)
            entries.push_back({ entry_name(entry), dos::attr::volumeid, 0 });
        // "." and "..", and names holding control characters, are no entries
        // of a listing, whatever a damaged disk says of them.
        // A second entry of a name already listed (a damaged disk) is none
        // either: every name opens its first entry, so only that one is seen.
        else if ((kind == SlotKind::file || kind == SlotKind::directory)
            && listable_name(entry_name(entry))) {
            std::string name = upper(entry_name(entry));
            // Labels are passed over in the comparison, so a file with the same name as the volume
            // is still listed.
            if (std::any_of(entries.begin(), entries.end(), [&](const DirEntry& listed) {
                    return listed.name == name && !(listed.attribute & dos::attr::volumeid);
                }))
                continue;
            entries.push_back({ std::move(name), static_cast<std::uint8_t>(entry_attribute(entry) & 0x3F),
                kind == SlotKind::directory ? 0 : entry_size_field(entry) });
        }
    }
    return DosError::none;
}

DosError FileSystem::read(const DosPath& path, std::uint64_t offset, std::size_t length, std::string& data)
{
    data.clear();
    Directory directory;
    std::size_t slot = 0;
    if (DosError error = find_entry(path, directory, slot); error != DosError::none)
        return error;
    std::string_view entry = directory.slot(slot);
    if (slot_kind(entry) == SlotKind::directory)
        return DosError::access_denied;
    std::uint32_t size = entry_size_field(entry);
    // Reading at or past the end succeeds with no data. This also keeps the subtraction below from
    // wrapping.
    if (offset >= size)
        return DosError::none;
    // A length of npos is cut to what is left: size 1000 and offset 900 give 100.
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
    std::vector<std::uint32_t> clusters;
    if (!fat_.chain(start_of(entry), clusters) || clusters.size() < clusters_for(size, bpb_.cluster_bytes()))
        return DosError::general_failure;
    return read_clusters(clusters, offset, length, data);
}

// Success means the name could be created or an existing file replaced. Nothing is changed or set
// aside, so the answer holds only until the next change.
DosError FileSystem::check_create(const DosPath& path)
{
    if (path.empty())
        return DosError::path_not_found;
    if (DosError error = writable(); error != DosError::none)
        return error;
    Directory directory;
    if (DosError error = open_parent(path, directory); error != DosError::none)
        return error;
    // open_parent has checked every component but the last; this covers the file name itself.
    if (!valid_components(path))
        return DosError::path_not_found;
    std::size_t slot = named_slot(directory.bytes, path.back());
    if (slot != std::string::npos) {
        std::string_view entry = directory.slot(slot);
        return slot_kind(entry) == SlotKind::directory || (entry_attribute(entry) & dos::attr::readonly)
            ? DosError::access_denied
            : DosError::none;
    }
    // A full FAT12/FAT16 root, a full directory on a full disk, or one of 65536
    // entries (as far as DOS goes) refuses a new name.
    if (free_run(directory.bytes) == std::string::npos
        && (fixed_size(directory) || !has_room(1)
            || directory.bytes.size() + bpb_.cluster_bytes() > largest_directory))
        return DosError::access_denied;
    return DosError::none;
}

DosError FileSystem::remove(const DosPath& path)
{
    Directory directory;
    std::size_t slot = 0;
    if (DosError error = entry_to_change(path, directory, slot); error != DosError::none)
        return error;
    // A copy, because write_slots changes the directory's bytes while the entry's start and
    // attributes come from here.
    std::string entry(directory.slot(slot));
    if (slot_kind(entry) == SlotKind::directory || (entry_attribute(entry) & dos::attr::readonly))
        return DosError::access_denied;
    std::vector<std::uint32_t> old;
    // The chain is collected while the entry still names it. An empty file has start 0 and leaves
    // old empty, so free_chain does nothing.
    if (start_of(entry) != 0)
        fat_.chain(start_of(entry), old);
    // The long name's slots are deleted together with the short entry, as they would otherwise
    // describe a file that is gone.
    std::size_t first = fat::long_name_start(directory.bytes, slot);
    // One sector, then the chain given back after its entry: nothing to flush.
    if (DosError error
        = write_slots(directory, first, deleted_slots(directory, first, slot + 1), Flush::none);
        error != DosError::none)
        return error;
    return free_chain(old, Flush::none);
}

// The entry stays in its own directory and keeps its start, size and attributes; only the name
// changes. Directories can be renamed too, as only the read-only bit is tested.
DosError FileSystem::rename(const DosPath& path, const std::string& new_name)
{
    Directory directory;
    std::size_t slot = 0;
    if (DosError error = entry_to_change(path, directory, slot); error != DosError::none)
        return error;
    std::string stored = is_dos_name(new_name) ? stored_name(new_name) : std::string();
    if (stored.empty())
        return DosError::access_denied;
    std::size_t clash = named_slot(directory.bytes, new_name);
    // Finding the same slot is no clash, so a file can be given the name it already has.
    if (clash != std::string::npos && clash != slot)
        return DosError::access_denied;
    std::string entry(directory.slot(slot));
    if (entry_attribute(entry) & dos::attr::readonly)
        return DosError::access_denied;
    entry.replace(0, 11, stored);
    // A file from before the run may now bear the name of one made in it.
    made_in_this_run_.erase({ directory.first_cluster, new_name });
    // A long name would no longer belong to the entry: it goes.
    std::size_t first = fat::long_name_start(directory.bytes, slot);
    // The deleted long-name slots and the renamed entry are joined, so that write_slots puts them
    // out in one pass, with the entry in its old slot.
    return write_slots(directory, first, deleted_slots(directory, first, slot) + entry, Flush::none);
}

DosError FileSystem::set_attribute(const DosPath& path, std::uint8_t attribute)
{
    Directory directory;
    std::size_t slot = 0;
    if (DosError error = entry_to_change(path, directory, slot); error != DosError::none)
        return error;
    std::string entry(directory.slot(slot));
    // As on a directory drive, a folder's attributes stay as they are.
    std::uint8_t old = entry_attribute(entry);
    // Bits outside the settable ones come from the old value: with old 0x20 and a requested 0x11,
    // the directory bit is dropped and the result is 0x01.
    std::uint8_t wanted
        = static_cast<std::uint8_t>((old & ~settable_attributes) | (attribute & settable_attributes));
    // Both cases report success without writing anything.
    if (slot_kind(entry) == SlotKind::directory || wanted == old)
        return DosError::none;
    entry[11] = static_cast<char>(wanted);
    return write_slots(directory, slot, entry, Flush::none);
}

} // namespace platform::fat
