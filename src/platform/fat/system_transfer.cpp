// SYS on a FAT volume as DOS 5 and later do it: the kernel files in the first
// root slots and from the first data cluster on, contiguous, and whatever was
// there moved out of the way first. The whole plan is checked before the first
// write, so "no room" changes nothing.
#include <algorithm>
#include <iterator>

#include "platform/fat/directory_entry.h"
#include "platform/fat/file_system.h"

namespace platform::fat {

namespace {

    std::size_t clusters_for(std::uint64_t bytes, std::uint32_t cluster_bytes)
    {
        return static_cast<std::size_t>((bytes + cluster_bytes - 1) / cluster_bytes);
    }

} // namespace

DosError FileSystem::move_owner(const Owner& owner, std::uint32_t first, std::uint32_t last)
{
    std::uint32_t size = bpb_.cluster_bytes();
    std::vector<std::uint32_t> moved = owner.clusters, given_back;
    std::size_t count
        = std::count_if(moved.begin(), moved.end(), [&](std::uint32_t c) { return c >= first && c <= last; });
    std::vector<std::uint32_t> fresh = pick_free(count, last + 1);
    if (fresh.size() < count)
        return DosError::access_denied;
    // Copies first: until the chain is switched, nothing points at them.
    std::size_t next = 0;
    std::string data;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        if (moved[i] < first || moved[i] > last)
            continue;
        if (read_clusters({ moved[i] }, 0, size, data) != DosError::none)
            return DosError::general_failure;
        if (owner.directory && i == 0 && data.size() >= entry_size && data[0] == '.')
            set_start(data, fresh[next]); // "." names its own cluster
        if (DosError error = write_clusters({ fresh[next] }, data); error != DosError::none)
            return error;
        given_back.push_back(moved[i]);
        moved[i] = fresh[next++];
    }
    if (DosError error = barrier(); error != DosError::none)
        return error;
    // Each link switched holds the same data either way, so the file is whole
    // after every one of these writes.
    link(moved);
    if (DosError error = write_fat(); error != DosError::none)
        return error;
    if (moved.front() != owner.clusters.front()) {
        // The subdirectories' ".." name the copy before the entry does: a stop
        // between leaves them on an allocated, identical copy (a lost chain
        // fsck.fat reclaims), never on clusters given back and written over.
        if (owner.directory) {
            Directory self;
            if (DosError error = load_directory(moved.front(), self); error != DosError::none)
                return error;
            for (std::size_t i = 0; i < self.slots(); ++i) {
                std::string_view child = self.slot(i);
                if (slot_kind(child) == SlotKind::end)
                    break;
                if (slot_kind(child) != SlotKind::directory || !fat_.valid_cluster(start_of(child)))
                    continue;
                Directory below;
                if (DosError error = load_directory(start_of(child), below); error != DosError::none)
                    return error;
                if (below.slots() > 1 && below.slot(1).substr(0, 2) == "..") {
                    std::string parent(below.slot(1));
                    set_start(parent, moved.front());
                    if (DosError error = write_slots(below, 1, parent); error != DosError::none)
                        return error;
                }
            }
        }
        Directory holder;
        if (DosError error = load_directory(owner.directory_cluster, holder); error != DosError::none)
            return error;
        std::string entry(holder.slot(owner.slot));
        set_start(entry, moved.front());
        if (DosError error = write_slots(holder, owner.slot, entry); error != DosError::none)
            return error;
    }
    return free_chain(given_back);
}

DosError FileSystem::move_out_of(std::uint32_t first, std::uint32_t last)
{
    auto in_region = [&](std::uint32_t c) { return c >= first && c <= last; };
    auto holds_region = [&](const Owner& owner) {
        return std::any_of(owner.clusters.begin(), owner.clusters.end(), in_region);
    };
    std::vector<Owner> owners;
    // Directories one at a time, the tree read again after each: moving one
    // moves the entries of what it holds.
    for (std::size_t round = 0;; ++round) {
        if (round > std::size_t(last - first) + 1 || !scan(&owners))
            return DosError::general_failure;
        auto directory = std::find_if(owners.begin(), owners.end(),
            [&](const Owner& owner) { return owner.directory && holds_region(owner); });
        if (directory == owners.end())
            break;
        if (DosError error = move_owner(*directory, first, last); error != DosError::none)
            return error;
    }
    // Then every file at once, in the same steps as one: all the copies, all
    // the links, all the entries, then the old clusters given back.
    std::vector<Owner> files;
    std::copy_if(owners.begin(), owners.end(), std::back_inserter(files), holds_region);
    if (files.empty())
        return DosError::none;
    std::size_t count = 0;
    for (const auto& file : files)
        count += std::count_if(file.clusters.begin(), file.clusters.end(), in_region);
    std::vector<std::uint32_t> fresh = pick_free(count, last + 1), given_back;
    if (fresh.size() < count)
        return DosError::access_denied;
    std::vector<std::vector<std::uint32_t>> chains;
    std::size_t next = 0;
    std::string data;
    // A cluster that stays but whose link changes points at a copy at once:
    // only then must the copies be on the disk before the links.
    bool kept_link_changes = false;
    for (const auto& file : files) {
        for (std::size_t i = 0; i + 1 < file.clusters.size(); ++i)
            kept_link_changes
                = kept_link_changes || (!in_region(file.clusters[i]) && in_region(file.clusters[i + 1]));
    }
    for (const auto& file : files) {
        // Read and written a run of clusters at a time.
        std::vector<std::uint32_t> chain = file.clusters, from, to;
        for (auto& cluster : chain) {
            if (!in_region(cluster))
                continue;
            from.push_back(cluster);
            to.push_back(fresh[next]);
            cluster = fresh[next++];
        }
        if (read_clusters(from, 0, from.size() * bpb_.cluster_bytes(), data) != DosError::none)
            return DosError::general_failure;
        if (DosError error = write_clusters(to, data); error != DosError::none)
            return error;
        given_back.insert(given_back.end(), from.begin(), from.end());
        chains.push_back(std::move(chain));
    }
    if (kept_link_changes) {
        if (DosError error = barrier(); error != DosError::none)
            return error;
    }
    // Each link switched holds the same data either way, so every file is
    // whole after each of these writes.
    for (const auto& chain : chains)
        link(chain);
    if (DosError error = write_fat(); error != DosError::none)
        return error;
    // Each entry switches one file whole: one flush after all of them, before
    // the clusters they left are given back and written over.
    durable_ = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (chains[i].front() == files[i].clusters.front())
            continue;
        Directory holder;
        if (DosError error = load_directory(files[i].directory_cluster, holder); error != DosError::none)
            return error;
        std::string entry(holder.slot(files[i].slot));
        set_start(entry, chains[i].front());
        if (DosError error = write_slots(holder, files[i].slot, entry); error != DosError::none)
            return error;
    }
    durable_ = true;
    if (DosError error = barrier(); error != DosError::none)
        return error;
    durable_ = false; // clusters given back after their files moved lose nothing
    return free_chain(given_back);
}

DosError FileSystem::transfer_system(const std::vector<SystemFile>& files, std::size_t kernel_count)
{
    if (DosError error = writable(); error != DosError::none)
        return error;
    // The kernels take their clusters whatever is there: not while a file
    // being written holds data in free ones.
    if (reserved_count_ != 0)
        return DosError::access_denied;
    kernel_count = std::min(kernel_count, files.size());
    std::uint32_t size = bpb_.cluster_bytes();
    for (const auto& file : files) {
        if (stored_name(file.name).empty() || file.data.size() > 0xFFFFFFFFu)
            return DosError::access_denied;
    }
    std::vector<Owner> owners;
    if (!scan(&owners))
        return DosError::general_failure;
    Directory root;
    if (DosError error = load_directory(0, root); error != DosError::none)
        return error;

    // The root as it will be: the old kernels gone, what is in the first slots
    // moved (a long name with its entry) to free slots past them.
    std::string planned = root.bytes;
    // Past the first never-used slot DOS reads nothing; what is there is no entry.
    for (std::size_t i = 0; i < root.slots(); ++i) {
        if (slot_kind(root.slot(i)) == SlotKind::end) {
            std::fill(planned.begin() + static_cast<std::ptrdiff_t>(i * entry_size), planned.end(), '\0');
            break;
        }
    }
    auto planned_slot
        = [&](std::size_t i) { return std::string_view(planned).substr(i * entry_size, entry_size); };
    auto group_start = [&](std::size_t slot) {
        while (slot > 0 && slot_kind(planned_slot(slot - 1)) == SlotKind::long_name)
            --slot;
        return slot;
    };
    // Clusters: the kernels' run from cluster 2, what is in it moved past it,
    // and every other file written whole before its old copy is given back.
    std::size_t kernel_clusters = 0;
    for (std::size_t k = 0; k < kernel_count; ++k)
        kernel_clusters += clusters_for(files[k].data.size(), size);
    if (kernel_clusters > bpb_.cluster_count())
        return DosError::access_denied;
    std::uint32_t first = 2;
    if (bpb_.fat32 && kernel_clusters) {
        // FAT32's root is a chain the BPB names (from cluster 2, as a rule),
        // and it stays where it is: the run starts past what of it is in the
        // way, and FAT32's boot code finds the kernel through the root.
        std::vector<std::uint32_t> root_chain;
        if (!fat_.chain(bpb_.root_cluster, root_chain))
            return DosError::general_failure;
        std::sort(root_chain.begin(), root_chain.end());
        for (std::uint32_t c : root_chain) {
            if (c >= first && c - first < kernel_clusters)
                first = c + 1;
        }
        if (first - 2 + kernel_clusters > bpb_.cluster_count())
            return DosError::access_denied;
    }
    std::uint32_t last = static_cast<std::uint32_t>(first - 1 + kernel_clusters);
    auto in_region = [&](std::uint32_t c) { return kernel_clusters && c >= first && c <= last; };
    // A cluster marked bad there is no room: the kernels must be contiguous,
    // and what the mark keeps from use stays so.
    for (std::uint32_t c = first; kernel_clusters && c <= last; ++c) {
        if (fat_.is_bad(fat_.get(c)))
            return DosError::access_denied;
    }
    std::size_t others = 0;
    for (std::size_t i = kernel_count; i < files.size(); ++i)
        others += clusters_for(files[i].data.size(), size);
    // Whether all of it fits when the old kernels' clusters given are free.
    auto fits = [&](const std::vector<std::uint32_t>& given) {
        std::vector<std::uint8_t> given_back(std::size_t(fat_.last_cluster()) + 1, 0);
        for (std::uint32_t c : given)
            given_back[c] = 1;
        auto is_given = [&](std::uint32_t c) { return given_back[c] != 0; };
        std::size_t to_move = 0, free_outside = 0;
        for (const auto& owner : owners) {
            for (std::uint32_t c : owner.clusters)
                to_move += in_region(c) && !is_given(c);
        }
        for (std::uint32_t c = 2; c <= fat_.last_cluster(); ++c)
            free_outside += !in_region(c) && (fat_.is_free(fat_.get(c)) || is_given(c));
        return free_outside >= to_move + others;
    };

    // An old kernel in its own slot stays in force, moved like any file, until
    // the new one is whole, where the disk has room for both: a stop in
    // between leaves a disk that still starts. Without that room (and for
    // one elsewhere, which starts nothing) it goes first, as DOS's SYS does.
    std::vector<bool> kept(kernel_count, false);
    std::vector<std::uint32_t> all_old, not_kept;
    for (std::size_t k = 0; k < kernel_count; ++k) {
        std::size_t slot = find_slot(root, files[k].name);
        if (slot == std::string::npos)
            continue;
        kept[k] = slot == k && slot_kind(root.slot(slot)) == SlotKind::file
            && long_name_start(root, slot) == slot;
        for (const auto& owner : owners) {
            if (owner.directory_cluster == 0 && owner.slot == slot) {
                all_old.insert(all_old.end(), owner.clusters.begin(), owner.clusters.end());
                if (!kept[k])
                    not_kept.insert(not_kept.end(), owner.clusters.begin(), owner.clusters.end());
            }
        }
    }
    bool keep = std::find(kept.begin(), kept.end(), true) != kept.end() && fits(not_kept);
    if (!keep)
        std::fill(kept.begin(), kept.end(), false);
    std::vector<std::uint32_t> old_kernel_clusters;
    for (std::size_t k = 0; k < kernel_count; ++k) {
        std::size_t slot = find_slot(root, files[k].name);
        if (slot == std::string::npos || kept[k])
            continue;
        if (slot_kind(root.slot(slot)) == SlotKind::directory)
            return DosError::access_denied;
        for (const auto& owner : owners) {
            if (owner.directory_cluster == 0 && owner.slot == slot)
                old_kernel_clusters.insert(
                    old_kernel_clusters.end(), owner.clusters.begin(), owner.clusters.end());
        }
        for (std::size_t i = group_start(slot); i <= slot; ++i)
            planned[i * entry_size] = static_cast<char>(deleted_mark);
    }
    if (root.slots() < kernel_count)
        return DosError::access_denied;
    bool moves_entries = false; // of files or directories: a label moved loses no data
    for (std::size_t slot = 0; slot < kernel_count; ++slot) {
        SlotKind kind = slot_kind(planned_slot(slot));
        if (kind == SlotKind::end || kind == SlotKind::deleted || kept[slot])
            continue;
        std::size_t start = group_start(slot), end = slot;
        while (slot_kind(planned_slot(end)) == SlotKind::long_name && end + 1 < root.slots())
            ++end;
        std::size_t length = end - start + 1;
        std::size_t target = std::string::npos;
        for (std::size_t i = kernel_count, run = 0; i < root.slots(); ++i) {
            SlotKind free = slot_kind(planned_slot(i));
            run = free == SlotKind::end || free == SlotKind::deleted ? run + 1 : 0;
            if (run == length) {
                target = i + 1 - length;
                break;
            }
        }
        if (target == std::string::npos)
            return DosError::access_denied;
        moves_entries = moves_entries || slot_kind(planned_slot(end)) != SlotKind::label;
        planned.replace(target * entry_size, length * entry_size,
            planned.substr(start * entry_size, length * entry_size));
        for (std::size_t i = start; i <= end; ++i)
            planned[i * entry_size] = static_cast<char>(deleted_mark);
        slot = end;
    }
    // DOS stops reading a directory at the first never-used slot: every one
    // before the last entry now in use is marked deleted instead.
    std::size_t used_end = 0;
    for (std::size_t i = 0; i < root.slots(); ++i) {
        if (slot_kind(planned_slot(i)) != SlotKind::end)
            used_end = i + 1;
    }
    for (std::size_t i = 0; i < used_end; ++i) {
        if (slot_kind(planned_slot(i)) == SlotKind::end)
            planned[i * entry_size] = static_cast<char>(deleted_mark);
    }
    // Slots for the files that are new, past the kernels'.
    Directory after = root;
    after.bytes = planned;
    std::size_t new_files = 0;
    for (std::size_t i = kernel_count; i < files.size(); ++i)
        new_files += find_slot(after, files[i].name) == std::string::npos;
    std::size_t free_slots = 0;
    for (std::size_t i = kernel_count; i < root.slots(); ++i) {
        SlotKind kind = slot_kind(planned_slot(i));
        free_slots += kind == SlotKind::end || kind == SlotKind::deleted;
    }
    if (free_slots < new_files) {
        // FAT32's root grows for them, by clusters that must fit too.
        if (fixed_size(root))
            return DosError::access_denied;
        others += clusters_for((new_files - free_slots) * entry_size, size);
    }
    if (!fits(old_kernel_clusters))
        return DosError::access_denied;
    // Clusters in the run that no chain holds are lost ones: the kernels take them.

    // The plan holds: now the writes, each step leaving a whole disk. Moving
    // what is there flushes between the steps; the kernels' new data need not.
    // The root sectors that receive copies go first, flushed, and only then
    // the ones that delete an entry: a stop between leaves a moved file under
    // two entries (which fsck.fat mends), never under none.
    durable_ = true;
    std::size_t bps = bpb_.bytes_per_sector;
    auto deletes = [&](std::size_t sector) {
        std::size_t end = std::min(root.slots(), (sector + 1) * bps / entry_size);
        for (std::size_t i = sector * bps / entry_size; i < end; ++i) {
            SlotKind was = slot_kind(root.slot(i));
            if (was != SlotKind::end && was != SlotKind::deleted
                && slot_kind(planned_slot(i)) == SlotKind::deleted)
                return true;
        }
        return false;
    };
    for (bool deleting : { false, true }) {
        bool wrote = false;
        for (std::size_t sector = 0; sector < root.sectors.size(); ++sector) {
            if (deletes(sector) != deleting
                || planned.compare(sector * bps, bps, root.bytes, sector * bps, bps) == 0)
                continue;
            if (DosError error
                = file_.write(root.sectors[sector], std::string_view(planned).substr(sector * bps, bps));
                error != DosError::none)
                return error;
            wrote = true;
        }
        if (!deleting && wrote) {
            if (DosError error = barrier(); error != DosError::none)
                return error;
        }
    }
    root.bytes = planned;
    // The moved entries must be on the disk before the first slots are written
    // over; a flush of the moves below does that too.
    std::size_t flushes_before = flushes_;
    if (!old_kernel_clusters.empty()) {
        if (DosError error = barrier(); error != DosError::none)
            return error;
        if (DosError error = free_chain(old_kernel_clusters); error != DosError::none)
            return error;
    }
    if (kernel_clusters) {
        durable_ = true;
        if (DosError error = move_out_of(first, last); error != DosError::none)
            return error;
        for (std::uint32_t c = first; c <= last; ++c)
            fat_.set(c, 0); // lost clusters in the run
    }
    if (moves_entries && flushes_ == flushes_before) {
        durable_ = true;
        if (DosError error = barrier(); error != DosError::none)
            return error;
    }

    durable_ = false;
    std::string entries;
    std::vector<std::vector<std::uint32_t>> runs;
    std::uint32_t next = first;
    for (std::size_t k = 0; k < kernel_count; ++k) {
        std::vector<std::uint32_t> run;
        for (std::size_t i = 0; i < clusters_for(files[k].data.size(), size); ++i)
            run.push_back(next++);
        if (DosError error = write_clusters(run, files[k].data); error != DosError::none)
            return error;
        entries += make_entry(stored_name(files[k].name), files[k].attribute, run.empty() ? 0 : run.front(),
            static_cast<std::uint32_t>(files[k].data.size()), now());
        runs.push_back(std::move(run));
    }
    for (const auto& run : runs)
        link(run);
    // With old kernels still in force, the new ones are flushed whole before
    // their entries replace the old ones, in one sector.
    durable_ = keep;
    if (DosError error = write_fat(); error != DosError::none)
        return error;
    if (kernel_count) {
        // Moving data rewrote entries of the root since it was read.
        if (DosError error = load_directory(0, root); error != DosError::none)
            return error;
        std::vector<std::uint32_t> replaced, chain;
        for (std::size_t k = 0; k < kernel_count; ++k) {
            if (kept[k] && start_of(root.slot(k)) != 0 && fat_.chain(start_of(root.slot(k)), chain))
                replaced.insert(replaced.end(), chain.begin(), chain.end());
        }
        if (DosError error = write_slots(root, 0, entries); error != DosError::none)
            return error;
        durable_ = false;
        if (DosError error = free_chain(replaced); error != DosError::none)
            return error;
    }
    durable_ = false;

    for (std::size_t i = kernel_count; i < files.size(); ++i) {
        DosPath path { files[i].name };
        if (DosError error = set_attribute(path, 0);
            error != DosError::none && error != DosError::file_not_found)
            return error;
        if (DosError error = write(path, files[i].data, files[i].attribute); error != DosError::none)
            return error;
        if (DosError error = set_attribute(path, files[i].attribute); error != DosError::none)
            return error;
    }
    return DosError::none;
}

} // namespace platform::fat
