#include "platform/fat/system_plan.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "platform/dos_names.h"
#include "platform/fat/bpb.h"
#include "platform/fat/directory_entry.h"

namespace platform::fat {

namespace {

    using Kind = SystemStep::Kind;
    using Cluster = SystemVolume::Cluster;

    std::string_view slot_of(std::string_view slots, std::size_t i)
    {
        return slots.substr(i * entry_size, entry_size);
    }

    // The owners in the order a walk of the tree finds them: each directory's
    // entries by slot, what a directory holds before the directory itself.
    std::vector<Owner> in_walk_order(std::vector<Owner> owners)
    {
        std::unordered_map<std::uint32_t, std::vector<std::size_t>> held;
        for (std::size_t i = 0; i < owners.size(); ++i)
            held[owners[i].directory_cluster].push_back(i);
        for (auto& [directory, indexes] : held) {
            std::sort(indexes.begin(), indexes.end(),
                [&](std::size_t a, std::size_t b) { return owners[a].slot < owners[b].slot; });
        }
        std::vector<Owner> ordered;
        std::function<void(std::uint32_t, int)> walk = [&](std::uint32_t directory, int depth) {
            auto found = held.find(directory);
            if (found == held.end() || depth > 64)
                return;
            for (std::size_t i : found->second) {
                if (owners[i].directory && !owners[i].clusters.empty())
                    walk(owners[i].clusters.front(), depth + 1);
                ordered.push_back(owners[i]);
            }
        };
        walk(0, 0);
        return ordered;
    }

    // The steps in the making, over the FAT as it will be after each of them.
    class Planner {
    public:
        Planner(const SystemVolume& volume)
            : volume_(volume)
            , use_(volume.clusters)
        {
        }

        std::vector<SystemStep> steps;
        std::size_t flushes = 0;

        void add(SystemStep step) { steps.push_back(std::move(step)); }
        void flush()
        {
            if (volume_.formatted_in_this_run)
                return;
            add({ Kind::flush });
            ++flushes;
        }
        void link(const std::vector<std::uint32_t>& chain)
        {
            if (chain.empty())
                return;
            for (std::uint32_t c : chain)
                use_[c] = Cluster::taken;
            add({ Kind::link, {}, chain });
        }
        // The FAT's changes on the disk, flushed before FSInfo counts them when
        // data that was there is at stake.
        void write_fat(bool flushed)
        {
            add({ Kind::fat });
            if (flushed)
                flush();
            add({ Kind::fat_counts });
        }
        void free_chain(const std::vector<std::uint32_t>& clusters, bool flushed)
        {
            if (clusters.empty())
                return;
            give_back(clusters);
            write_fat(flushed);
        }
        void give_back(const std::vector<std::uint32_t>& clusters)
        {
            for (std::uint32_t c : clusters)
                use_[c] = Cluster::free;
            add({ Kind::give_back, clusters });
        }
        // Free clusters from `from` on, as many as there are up to count.
        std::vector<std::uint32_t> pick_free(std::size_t count, std::uint32_t from) const
        {
            std::vector<std::uint32_t> picked;
            for (std::uint32_t c = std::max<std::uint32_t>(from, 2); c < use_.size() && picked.size() < count;
                 ++c) {
                if (use_[c] == Cluster::free)
                    picked.push_back(c);
            }
            return picked;
        }

    private:
        const SystemVolume& volume_;
        std::vector<Cluster> use_;
    };

    // Moves what the tree holds in clusters first..last past last: each
    // directory on its own, then every file at once, each step leaving every
    // file whole. False when there is no room for it.
    bool move_out_of(Planner& planner, std::vector<Owner>& owners, std::uint32_t first, std::uint32_t last)
    {
        auto in_region = [&](std::uint32_t c) { return c >= first && c <= last; };
        auto holds_region = [&](const Owner& owner) {
            return std::any_of(owner.clusters.begin(), owner.clusters.end(), in_region);
        };
        for (auto& owner : owners) {
            if (!owner.directory || !holds_region(owner))
                continue;
            std::vector<std::uint32_t> moved = owner.clusters, given_back;
            std::size_t count = std::count_if(moved.begin(), moved.end(), in_region);
            std::vector<std::uint32_t> fresh = planner.pick_free(count, last + 1);
            if (fresh.size() < count)
                return false;
            // Copies first: until the chain is switched, nothing points at them.
            std::size_t next = 0;
            for (std::size_t i = 0; i < moved.size(); ++i) {
                if (!in_region(moved[i]))
                    continue;
                SystemStep copy { Kind::copy, { moved[i] }, { fresh[next] } };
                copy.sets_dot = i == 0; // "." names its own cluster
                planner.add(std::move(copy));
                given_back.push_back(moved[i]);
                moved[i] = fresh[next++];
            }
            planner.flush();
            // Each link switched holds the same data either way, so the
            // directory is whole after every one of these writes.
            planner.link(moved);
            planner.write_fat(true);
            std::uint32_t was = owner.clusters.front(), now = moved.front();
            if (now != was) {
                // The subdirectories' ".." name the copy before the entry does:
                // a stop between leaves them on an allocated, identical copy (a
                // lost chain fsck.fat reclaims), never on clusters given back
                // and written over.
                std::vector<const Owner*> children;
                for (const auto& child : owners) {
                    if (child.directory_cluster == was && child.directory)
                        children.push_back(&child);
                }
                std::sort(children.begin(), children.end(),
                    [](const Owner* a, const Owner* b) { return a->slot < b->slot; });
                for (const Owner* child : children) {
                    SystemStep parent { Kind::parent };
                    parent.directory = child->clusters.front();
                    parent.cluster = now;
                    planner.add(std::move(parent));
                    planner.flush();
                }
                SystemStep entry { Kind::entry };
                entry.directory = owner.directory_cluster;
                entry.slot = owner.slot;
                entry.cluster = now;
                planner.add(std::move(entry));
                planner.flush();
                for (auto& held : owners) {
                    if (held.directory_cluster == was)
                        held.directory_cluster = now;
                }
            }
            owner.clusters = std::move(moved);
            planner.free_chain(given_back, true);
        }

        // Then every file at once, in the same steps as one: all the copies, all
        // the links, all the entries, then the old clusters given back.
        std::vector<Owner*> files;
        for (auto& owner : owners) {
            if (holds_region(owner))
                files.push_back(&owner);
        }
        if (files.empty())
            return true;
        std::size_t count = 0;
        for (const Owner* file : files)
            count += std::count_if(file->clusters.begin(), file->clusters.end(), in_region);
        std::vector<std::uint32_t> fresh = planner.pick_free(count, last + 1), given_back;
        if (fresh.size() < count)
            return false;
        // A cluster that stays but whose link changes points at a copy at once:
        // only then must the copies be on the disk before the links.
        bool kept_link_changes = false;
        for (const Owner* file : files) {
            for (std::size_t i = 0; i + 1 < file->clusters.size(); ++i)
                kept_link_changes = kept_link_changes
                    || (!in_region(file->clusters[i]) && in_region(file->clusters[i + 1]));
        }
        std::vector<std::vector<std::uint32_t>> chains;
        std::size_t next = 0;
        for (const Owner* file : files) {
            // Read and written a run of clusters at a time.
            std::vector<std::uint32_t> chain = file->clusters, from, to;
            for (auto& cluster : chain) {
                if (!in_region(cluster))
                    continue;
                from.push_back(cluster);
                to.push_back(fresh[next]);
                cluster = fresh[next++];
            }
            given_back.insert(given_back.end(), from.begin(), from.end());
            planner.add({ Kind::copy, std::move(from), std::move(to) });
            chains.push_back(std::move(chain));
        }
        if (kept_link_changes)
            planner.flush();
        // Each link switched holds the same data either way, so every file is
        // whole after each of these writes.
        for (const auto& chain : chains)
            planner.link(chain);
        planner.write_fat(true);
        // Each entry switches one file whole: one flush after all of them,
        // before the clusters they left are given back and written over.
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (chains[i].front() == files[i]->clusters.front())
                continue;
            SystemStep entry { Kind::entry };
            entry.directory = files[i]->directory_cluster;
            entry.slot = files[i]->slot;
            entry.cluster = chains[i].front();
            planner.add(std::move(entry));
        }
        planner.flush();
        for (std::size_t i = 0; i < files.size(); ++i)
            files[i]->clusters = std::move(chains[i]);
        // Clusters given back after their files moved lose nothing.
        planner.free_chain(given_back, false);
        return true;
    }

} // namespace

SystemPlan plan_system_transfer(
    const SystemVolume& volume, const std::vector<SystemFile>& files, std::size_t kernel_count)
{
    SystemPlan plan;
    auto no_room = [] {
        SystemPlan refused;
        refused.verdict = DosError::access_denied;
        return refused;
    };
    kernel_count = std::min(kernel_count, files.size());
    std::uint32_t size = volume.cluster_bytes;
    std::uint32_t last_cluster = volume.cluster_count + 1;
    const std::string& root = volume.root;
    std::size_t root_slots = root.size() / entry_size;
    const std::vector<Owner>& owners = volume.owners;
    auto is_free = [&](std::uint32_t c) { return volume.clusters[c] == Cluster::free; };

    // The root as it will be: the old kernels gone, what is in the first slots
    // moved (a long name with its entry) to free slots past them.
    std::string planned = root;
    // Past the first never-used slot DOS reads nothing; what is there is no entry.
    for (std::size_t i = 0; i < root_slots; ++i) {
        if (slot_kind(slot_of(root, i)) == SlotKind::end) {
            std::fill(planned.begin() + static_cast<std::ptrdiff_t>(i * entry_size), planned.end(), '\0');
            break;
        }
    }
    auto planned_slot = [&](std::size_t i) { return slot_of(planned, i); };
    // Clusters: the kernels' run from cluster 2, what is in it moved past it,
    // and every other file written whole before its old copy is given back.
    std::size_t kernel_clusters = 0;
    for (std::size_t k = 0; k < kernel_count; ++k)
        kernel_clusters += clusters_for(files[k].data.size(), size);
    if (kernel_clusters > volume.cluster_count)
        return no_room();
    std::uint32_t first = 2;
    if (volume.fat32 && kernel_clusters) {
        // FAT32's root is a chain the BPB names (from cluster 2, as a rule),
        // and it stays where it is: the run starts past what of it is in the
        // way, and FAT32's boot code finds the kernel through the root.
        std::vector<std::uint32_t> root_chain = volume.root_chain;
        std::sort(root_chain.begin(), root_chain.end());
        for (std::uint32_t c : root_chain) {
            if (c >= first && c - first < kernel_clusters)
                first = c + 1;
        }
        if (first - 2 + kernel_clusters > volume.cluster_count)
            return no_room();
    }
    std::uint32_t last = static_cast<std::uint32_t>(first - 1 + kernel_clusters);
    auto in_region = [&](std::uint32_t c) { return kernel_clusters && c >= first && c <= last; };
    // A cluster marked bad there is no room: the kernels must be contiguous,
    // and what the mark keeps from use stays so.
    for (std::uint32_t c = first; kernel_clusters && c <= last; ++c) {
        if (volume.clusters[c] == Cluster::bad)
            return no_room();
    }
    std::size_t others = 0;
    for (std::size_t i = kernel_count; i < files.size(); ++i)
        others += clusters_for(files[i].data.size(), size);
    // Whether all of it fits when the old kernels' clusters given are free.
    auto fits = [&](const std::vector<std::uint32_t>& given) {
        std::vector<std::uint8_t> given_back(std::size_t(last_cluster) + 1, 0);
        for (std::uint32_t c : given)
            given_back[c] = 1;
        auto is_given = [&](std::uint32_t c) { return given_back[c] != 0; };
        std::size_t to_move = 0, free_outside = 0;
        for (const auto& owner : owners) {
            for (std::uint32_t c : owner.clusters)
                to_move += in_region(c) && !is_given(c);
        }
        for (std::uint32_t c = 2; c <= last_cluster; ++c)
            free_outside += !in_region(c) && (is_free(c) || is_given(c));
        return free_outside >= to_move + others;
    };
    auto root_owner = [&](std::size_t slot) {
        return std::find_if(owners.begin(), owners.end(),
            [&](const Owner& owner) { return owner.directory_cluster == 0 && owner.slot == slot; });
    };

    // An old kernel in its own slot stays in force, moved like any file, until
    // the new one is whole, where the disk has room for both: a stop in
    // between leaves a disk that still starts. Without that room (and for
    // one elsewhere, which starts nothing) it goes first, as DOS's SYS does.
    std::vector<bool> kept(kernel_count, false);
    std::vector<std::uint32_t> not_kept;
    for (std::size_t k = 0; k < kernel_count; ++k) {
        std::size_t slot = named_slot(root, files[k].name);
        if (slot == std::string::npos)
            continue;
        kept[k] = slot == k && slot_kind(slot_of(root, slot)) == SlotKind::file
            && long_name_start(root, slot) == slot;
        if (auto owner = root_owner(slot); owner != owners.end() && !kept[k])
            not_kept.insert(not_kept.end(), owner->clusters.begin(), owner->clusters.end());
    }
    bool keep = std::find(kept.begin(), kept.end(), true) != kept.end() && fits(not_kept);
    if (!keep)
        std::fill(kept.begin(), kept.end(), false);
    std::vector<std::uint32_t> old_kernel_clusters;
    std::vector<std::size_t> old_kernel_slots;
    for (std::size_t k = 0; k < kernel_count; ++k) {
        std::size_t slot = named_slot(root, files[k].name);
        if (slot == std::string::npos || kept[k])
            continue;
        if (slot_kind(slot_of(root, slot)) == SlotKind::directory)
            return no_room();
        if (auto owner = root_owner(slot); owner != owners.end())
            old_kernel_clusters.insert(
                old_kernel_clusters.end(), owner->clusters.begin(), owner->clusters.end());
        old_kernel_slots.push_back(slot);
        for (std::size_t i = long_name_start(planned, slot); i <= slot; ++i)
            planned[i * entry_size] = static_cast<char>(deleted_mark);
    }
    if (root_slots < kernel_count)
        return no_room();
    std::vector<std::size_t> moved_to(root_slots, std::string::npos);
    bool moves_entries = false; // of files or directories: a label moved loses no data
    for (std::size_t slot = 0; slot < kernel_count; ++slot) {
        SlotKind kind = slot_kind(planned_slot(slot));
        if (kind == SlotKind::end || kind == SlotKind::deleted || kept[slot])
            continue;
        std::size_t start = long_name_start(planned, slot), end = slot;
        while (slot_kind(planned_slot(end)) == SlotKind::long_name && end + 1 < root_slots)
            ++end;
        std::size_t length = end - start + 1;
        std::size_t target
            = free_run(std::string_view(planned).substr(0, root_slots * entry_size), length, kernel_count);
        if (target == std::string::npos)
            return no_room();
        moves_entries = moves_entries || slot_kind(planned_slot(end)) != SlotKind::label;
        planned.replace(target * entry_size, length * entry_size,
            planned.substr(start * entry_size, length * entry_size));
        for (std::size_t i = start; i <= end; ++i)
            planned[i * entry_size] = static_cast<char>(deleted_mark);
        moved_to[end] = target + (end - start);
        slot = end;
    }
    // DOS stops reading a directory at the first never-used slot: every one
    // before the last entry now in use is marked deleted instead.
    std::size_t used_end = 0;
    for (std::size_t i = 0; i < root_slots; ++i) {
        if (slot_kind(planned_slot(i)) != SlotKind::end)
            used_end = i + 1;
    }
    for (std::size_t i = 0; i < used_end; ++i) {
        if (slot_kind(planned_slot(i)) == SlotKind::end)
            planned[i * entry_size] = static_cast<char>(deleted_mark);
    }
    // Slots for the files that are new, past the kernels'.
    std::size_t new_files = 0;
    for (std::size_t i = kernel_count; i < files.size(); ++i)
        new_files += named_slot(planned, files[i].name) == std::string::npos;
    std::size_t free_slots = 0;
    for (std::size_t i = kernel_count; i < root_slots; ++i) {
        SlotKind kind = slot_kind(planned_slot(i));
        free_slots += kind == SlotKind::end || kind == SlotKind::deleted;
    }
    if (free_slots < new_files) {
        // FAT32's root grows for them, by clusters that must fit too.
        if (!volume.fat32)
            return no_room();
        others += clusters_for((new_files - free_slots) * entry_size, size);
    }
    if (!fits(old_kernel_clusters))
        return no_room();
    // Clusters in the run that no chain holds are lost ones: the kernels take them.

    // The plan holds: now the steps, each leaving a whole disk. Moving what
    // is there flushes between the steps; the kernels' new data need not.
    // The root sectors that receive copies go first, flushed, and only then
    // the ones that delete an entry: a stop between leaves a moved file under
    // two entries (which fsck.fat mends), never under none.
    Planner planner(volume);
    std::size_t bps = volume.bytes_per_sector;
    std::size_t root_sectors = (root.size() + bps - 1) / bps;
    auto deletes = [&](std::size_t sector) {
        std::size_t end = std::min(root_slots, (sector + 1) * bps / entry_size);
        for (std::size_t i = sector * bps / entry_size; i < end; ++i) {
            SlotKind was = slot_kind(slot_of(root, i));
            if (was != SlotKind::end && was != SlotKind::deleted
                && slot_kind(planned_slot(i)) == SlotKind::deleted)
                return true;
        }
        return false;
    };
    for (bool deleting : { false, true }) {
        SystemStep sectors { Kind::root_sectors };
        for (std::size_t sector = 0; sector < root_sectors; ++sector) {
            if (deletes(sector) == deleting
                && planned.compare(sector * bps, bps, root, sector * bps, bps) != 0)
                sectors.sectors.push_back(sector);
        }
        if (sectors.sectors.empty())
            continue;
        planner.add(std::move(sectors));
        if (!deleting)
            planner.flush();
    }
    // The tree as the root now shows it.
    std::vector<Owner> tree;
    for (const auto& owner : owners) {
        Owner now = owner;
        if (owner.directory_cluster == 0) {
            if (std::find(old_kernel_slots.begin(), old_kernel_slots.end(), owner.slot)
                != old_kernel_slots.end())
                continue;
            if (moved_to[owner.slot] != std::string::npos)
                now.slot = moved_to[owner.slot];
        }
        tree.push_back(std::move(now));
    }
    const std::size_t in_tree = tree.size();
    tree = in_walk_order(std::move(tree));
    // An owner the walk did not reach (no directory holds it, or too deep)
    // could not be moved out of the kernels' way: no plan rather than one
    // that writes over it.
    if (tree.size() != in_tree)
        return no_room();
    // The moved entries must be on the disk before the first slots are written
    // over; a flush of the moves below does that too.
    std::size_t flushes_before = planner.flushes;
    if (!old_kernel_clusters.empty()) {
        planner.flush();
        planner.free_chain(old_kernel_clusters, true);
    }
    if (kernel_clusters) {
        if (!move_out_of(planner, tree, first, last))
            return no_room();
        std::vector<std::uint32_t> run;
        for (std::uint32_t c = first; c <= last; ++c)
            run.push_back(c); // lost clusters in it too
        planner.give_back(run);
    }
    if (moves_entries && planner.flushes == flushes_before)
        planner.flush();

    std::uint32_t next = first;
    for (std::size_t k = 0; k < kernel_count; ++k) {
        std::vector<std::uint32_t> run;
        for (std::size_t i = 0; i < clusters_for(files[k].data.size(), size); ++i)
            run.push_back(next++);
        SystemStep data { Kind::kernel_data, {}, run };
        data.file = k;
        planner.add(std::move(data));
        plan.kernel_runs.push_back(std::move(run));
    }
    for (const auto& run : plan.kernel_runs)
        planner.link(run);
    // With old kernels still in force, the new ones are flushed whole before
    // their entries replace the old ones, in one sector.
    planner.write_fat(keep);
    if (kernel_count) {
        std::vector<std::uint32_t> replaced;
        for (std::size_t k = 0; k < kernel_count; ++k) {
            auto old = std::find_if(tree.begin(), tree.end(),
                [&](const Owner& owner) { return owner.directory_cluster == 0 && owner.slot == k; });
            if (kept[k] && old != tree.end())
                replaced.insert(replaced.end(), old->clusters.begin(), old->clusters.end());
        }
        planner.add({ Kind::kernel_entries });
        if (keep)
            planner.flush();
        planner.free_chain(replaced, false);
    }
    for (std::size_t i = kernel_count; i < files.size(); ++i) {
        SystemStep plain { Kind::plain_file };
        plain.file = i;
        planner.add(std::move(plain));
    }
    plan.root = std::move(planned);
    plan.keeps_old_kernels = keep;
    plan.steps = std::move(planner.steps);
    return plan;
}

} // namespace platform::fat
