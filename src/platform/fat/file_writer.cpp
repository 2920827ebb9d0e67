// Writing a file onto a mounted volume: its clusters and FAT before its
// entry, and the old file's clusters given back last (see file_system.h).
#include "platform/fat/file_system.h"

#include "platform/fat/directory_entry.h"

namespace platform::fat {

DosError FileSystem::write(const DosPath& path, std::string_view data, std::uint8_t attribute)
{
    std::unique_ptr<Writer> writer;
    if (DosError error = open_writer(path, writer, attribute); error != DosError::none)
        return error;
    if (data.size() > 0xFFFFFFFFu)
        return DosError::access_denied;
    // With the size known, a disk without room is refused before anything is
    // written (a new entry in a full directory takes one more cluster).
    Directory directory;
    if (DosError error = open_parent(path, directory); error != DosError::none)
        return error;
    bool grow = named_slot(directory.bytes, path.back()) == std::string::npos
        && free_run(directory.bytes) == std::string::npos;
    if (!has_room(clusters_for(data.size(), bpb_.cluster_bytes()) + (grow ? 1 : 0)))
        return DosError::access_denied;
    if (DosError error = writer->append(data); error != DosError::none)
        return error;
    return writer->commit();
}

DosError FileSystem::open_writer(const DosPath& path, std::unique_ptr<Writer>& writer, std::uint8_t attribute)
{
    writer.reset();
    if (DosError error = check_create(path); error != DosError::none)
        return error;
    writer.reset(new Writer(*this, path, attribute));
    return DosError::none;
}

FileSystem::Writer::~Writer()
{
    if (!done_)
        release();
}

void FileSystem::Writer::release()
{
    for (std::uint32_t cluster : clusters_)
        fs_.reserve(cluster, false);
    clusters_.clear();
}

DosError FileSystem::Writer::fail(DosError error)
{
    if (!done_)
        release();
    done_ = true;
    return error_ = error;
}

DosError FileSystem::Writer::write_whole_clusters(std::string_view data)
{
    std::uint32_t size = fs_.bpb_.cluster_bytes();
    std::size_t count = data.size() / size;
    // Taken at once, so that the search from the start, for what was freed
    // behind the last one, cannot find them again.
    std::vector<std::uint32_t> picked = fs_.pick_free(count, next_);
    for (std::uint32_t cluster : picked)
        fs_.reserve(cluster, true);
    if (picked.size() < count) {
        for (std::uint32_t cluster : fs_.pick_free(count - picked.size())) {
            fs_.reserve(cluster, true);
            picked.push_back(cluster);
        }
    }
    clusters_.insert(clusters_.end(), picked.begin(), picked.end());
    if (picked.size() < count)
        return fail(DosError::access_denied); // the disk is full
    if (!picked.empty())
        next_ = picked.back() + 1;
    if (DosError error = fs_.write_clusters(picked, data); error != DosError::none)
        return fail(error);
    return DosError::none;
}

DosError FileSystem::Writer::append(std::string_view part)
{
    if (done_)
        return error_ != DosError::none ? error_ : DosError::access_denied;
    if (part.size() > 0xFFFFFFFFu - size_)
        return fail(DosError::access_denied); // more than a FAT file holds
    size_ += part.size();
    std::size_t size = fs_.bpb_.cluster_bytes();
    if (!tail_.empty()) {
        std::size_t take = std::min(part.size(), size - tail_.size());
        tail_.append(part.substr(0, take));
        part.remove_prefix(take);
        if (tail_.size() < size)
            return DosError::none;
        if (DosError error = write_whole_clusters(tail_); error != DosError::none)
            return error;
        tail_.clear();
    }
    std::size_t whole = part.size() / size * size;
    if (DosError error = write_whole_clusters(part.substr(0, whole)); error != DosError::none)
        return error;
    tail_.assign(part.substr(whole));
    return DosError::none;
}

DosError FileSystem::Writer::seal()
{
    if (done_)
        return error_ != DosError::none ? error_ : DosError::access_denied;
    if (!tail_.empty()) {
        tail_.resize(fs_.bpb_.cluster_bytes(), '\0');
        if (DosError error = write_whole_clusters(tail_); error != DosError::none)
            return error;
        tail_.clear();
    }
    return DosError::none;
}

DosError FileSystem::Writer::commit()
{
    if (done_)
        return error_;
    if (DosError error = seal(); error != DosError::none)
        return error;
    // The directory as it is now: other changes may have come between the parts.
    if (DosError error = fs_.check_create(path_); error != DosError::none)
        return fail(error);
    Directory directory;
    if (DosError error = fs_.open_parent(path_, directory); error != DosError::none)
        return fail(error);
    std::size_t slot = named_slot(directory.bytes, path_.back());
    bool grow = false;
    if (slot == std::string::npos) {
        slot = free_run(directory.bytes);
        grow = slot == std::string::npos;
    }
    const Bpb& bpb = fs_.bpb_;
    FatTable& fat = fs_.fat_;
    std::uint32_t added = 0;
    if (grow) {
        std::vector<std::uint32_t> picked = fs_.pick_free(1);
        if (picked.empty())
            return fail(DosError::access_denied);
        added = picked.front();
    }
    // The flushes between the steps keep an old file whole even when the host
    // itself stops; without an old file a stop loses nothing that was there,
    // and the order of the writes alone keeps the disk sound for a killed run.
    std::pair<std::uint32_t, std::string> made { directory.first_cluster, path_.back() };
    bool replacing_old = !grow && slot_kind(directory.slot(slot)) == SlotKind::file
        && fs_.start_of(directory.slot(slot)) != 0 && !fs_.made_in_this_run_.contains(made);
    Flush flush = replacing_old ? Flush::after : Flush::none;
    // The data is written, where nothing points yet...
    if (grow) {
        if (DosError error = fs_.file_.zero(fs_.cluster_offset(added), bpb.cluster_bytes());
            error != DosError::none)
            return fail(error);
        // The directory's chain is about to take this cluster: a host stop
        // before its zeros arrived would leave the old data there read as
        // entries of a directory that was there before the run.
        if (DosError error = fs_.barrier(Flush::after); error != DosError::none)
            return fail(error);
    }
    // ...then the chains, which nothing points at until the entry does (so
    // one flush covers both)...
    done_ = true; // from here the clusters are the disk's
    fs_.link(clusters_);
    for (std::uint32_t cluster : clusters_)
        fs_.reserve(cluster, false);
    if (grow) {
        fat.set(added, fat.end_mark());
        std::vector<std::uint32_t> chain;
        fat.chain(fs_.chain_start(directory.first_cluster), chain);
        fat.set(chain.back(), added);
        slot = directory.slots();
        directory.bytes.resize(directory.bytes.size() + bpb.cluster_bytes(), '\0');
        for (std::uint32_t i = 0; i < bpb.sectors_per_cluster; ++i)
            directory.sectors.push_back(fs_.cluster_offset(added) + std::uint64_t(i) * bpb.bytes_per_sector);
    }
    // On a disk that holds the user's data even a file new in this run needs
    // its chain on the disk before its entry: a host stop that kept the entry
    // alone would leave it pointing into free clusters, and the volume
    // damaged. One flush after the FAT covers the data too.
    DosError fat_written = fs_.write_fat(replacing_old || !clusters_.empty() ? Flush::after : Flush::none);
    if (fat_written != DosError::none)
        return error_ = fat_written;
    // ...then the one entry that switches from the old file to the new...
    // Taking the never-used slot that ends the directory: what lies past it
    // is no entry, and must not become one.
    if (slot_kind(directory.slot(slot)) == SlotKind::end && slot + 1 < directory.slots()) {
        std::string rest(directory.bytes.size() - (slot + 1) * entry_size, '\0');
        if (directory.bytes.compare((slot + 1) * entry_size, rest.size(), rest) != 0) {
            if (DosError error = fs_.write_slots(directory, slot + 1, rest, flush); error != DosError::none)
                return error_ = error;
        }
    }
    std::uint32_t start = clusters_.empty() ? 0 : clusters_.front();
    std::vector<std::uint32_t> old;
    std::string entry;
    if (std::string_view existing = directory.slot(slot); slot_kind(existing) == SlotKind::file) {
        entry = std::string(existing);
        if (fs_.start_of(entry) != 0)
            fat.chain(fs_.start_of(entry), old);
        entry[11] = static_cast<char>(entry_attribute(entry) | dos::attr::archive);
        set_entry_time(entry, fs_.now());
        fs_.set_start(entry, start);
        set_entry_size(entry, static_cast<std::uint32_t>(size_));
    } else {
        entry = make_entry(
            stored_name(path_.back()), attribute_, start, static_cast<std::uint32_t>(size_), fs_.now());
    }
    if (DosError error = fs_.write_slots(directory, slot, entry, flush); error != DosError::none)
        return error_ = error;
    if (!replacing_old)
        fs_.made_in_this_run_.insert(made);
    // ...and only then the old data given back: a stop before this loses no
    // file, so it needs no flush of its own.
    return error_ = fs_.free_chain(old, Flush::none);
}

} // namespace platform::fat
