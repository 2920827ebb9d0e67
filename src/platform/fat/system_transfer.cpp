// SYS on a FAT volume as DOS 5 and later do it: the volume read into plain
// data, a plan made of it (system_plan.h), then its steps in order. The whole
// plan is made before the first write, so "no room" changes nothing.
#include "platform/fat/directory_entry.h"
#include "platform/fat/file_system.h"
#include "platform/fat/system_plan.h"

namespace platform::fat {

// Reads the owners, the state of each cluster and the root's bytes into one SystemVolume, lets
// plan_system_transfer decide, and passes the plan to apply. A verdict other than none goes
// straight back to the caller with apply never run.
DosError FileSystem::transfer_system(const std::vector<SystemFile>& files, std::size_t kernel_count)
{
    if (DosError error = writable(); error != DosError::none)
        return error;
    // The kernels take their clusters whatever is there: not while a file
    // being written holds data in free ones.
    if (reserved_count_ != 0)
        return DosError::access_denied;
    for (const auto& file : files) {
        // The size limit keeps the 32-bit cast in apply's kernel_data step exact: 0xFFFFFFFF bytes
        // still fit, one more would be recorded as 0.
        if (stored_name(file.name).empty() || file.data.size() > 0xFFFFFFFFu)
            return DosError::access_denied;
    }
    SystemVolume volume;
    volume.cluster_bytes = bpb_.cluster_bytes();
    volume.bytes_per_sector = bpb_.bytes_per_sector;
    volume.cluster_count = bpb_.cluster_count();
    volume.fat32 = bpb_.fat32;
    volume.formatted_in_this_run = formatted_in_this_run_;
    if (!scan(&volume.owners))
        return DosError::general_failure;
    // Elsewhere than on FAT32 root_chain stays empty, as the root there lies outside the data
    // clusters.
    if (bpb_.fat32 && !fat_.chain(bpb_.root_cluster, volume.root_chain))
        return DosError::general_failure;
    // Indexed by cluster number, hence the extra element: a last cluster of 2848 gives 2849.
    // Numbers 0 and 1 are no data clusters; the loop starts at 2, so they stay taken.
    volume.clusters.assign(std::size_t(fat_.last_cluster()) + 1, SystemVolume::Cluster::taken);
    for (std::uint32_t c = 2; c <= fat_.last_cluster(); ++c) {
        std::uint32_t value = fat_.get(c);
        volume.clusters[c] = fat_.is_free(value) ? SystemVolume::Cluster::free
            : fat_.is_bad(value)                 ? SystemVolume::Cluster::bad
                                                 : SystemVolume::Cluster::taken;
    }
    Directory root;
    if (DosError error = load_directory(0, root); error != DosError::none)
        return error;
    volume.root = root.bytes;

    SystemPlan plan = plan_system_transfer(volume, files, kernel_count);
    if (plan.verdict != DosError::none)
        return plan.verdict;
    return apply(plan, files, root);
}

// Carries out the steps in the plan's order and returns at the first error, without undoing the
// steps before it. Some steps depend on earlier ones: link and give_back change only the FAT in
// memory until a fat step writes it, and kernel_entries writes what the kernel_data steps
// collected.
DosError FileSystem::apply(const SystemPlan& plan, const std::vector<SystemFile>& files, Directory& root)
{
    using Kind = SystemStep::Kind;
    std::size_t bps = bpb_.bytes_per_sector;
    // Outlives the single step because the fat step and the later fat_counts step share it.
    FatCounts counts;
    std::string entries; // the kernels', as their data is written
    for (const SystemStep& step : plan.steps) {
        DosError error = DosError::none;
        switch (step.kind) {
        case Kind::flush:
            error = file_.flush();
            break;
        case Kind::root_sectors:
            for (std::size_t sector : step.sectors) {
                // The same index picks the sector on the disk and its bytes in the planned root:
                // with 512-byte sectors, index 3 takes bytes 1536 to 2047.
                error = file_.write(
                    root.sectors[sector], std::string_view(plan.root).substr(sector * bps, bps));
                if (error != DosError::none)
                    break;
            }
            break;
        case Kind::copy: {
            std::string data;
            if (read_clusters(step.from, 0, step.from.size() * bpb_.cluster_bytes(), data) != DosError::none)
                return DosError::general_failure;
            // A directory's "." entry holds the directory's own first cluster, so the copy must
            // name its new place, not the old one.
            if (step.sets_dot && data.size() >= entry_size && data[0] == '.')
                set_start(data, step.to.front());
            error = write_clusters(step.to, data);
            break;
        }
        case Kind::link:
            link(step.to);
            break;
        case Kind::give_back:
            for (std::uint32_t c : step.from)
                fat_.set(c, 0);
            break;
        case Kind::fat:
            error = write_fat_tables(counts);
            break;
        case Kind::fat_counts:
            error = write_fat_counts(counts);
            break;
        case Kind::entry: {
            Directory holder;
            // The break leaves the switch with error set, and the check below it returns.
            if (error = load_directory(step.directory, holder); error != DosError::none)
                break;
            // Starts from the slot as it is now, so only the start cluster changes and name, size
            // and times stay.
            std::string entry(holder.slot(step.slot));
            set_start(entry, step.cluster);
            error = write_slots(holder, step.slot, entry, Flush::none);
            break;
        }
        case Kind::parent: {
            Directory below;
            if (error = load_directory(step.directory, below); error != DosError::none)
                break;
            // A directory without ".." in slot 1 is left as it is, and the step still succeeds.
            if (below.slots() > 1 && below.slot(1).substr(0, 2) == "..") {
                std::string parent(below.slot(1));
                set_start(parent, step.cluster);
                error = write_slots(below, 1, parent, Flush::none);
            }
            break;
        }
        case Kind::kernel_data: {
            const SystemFile& file = files[step.file];
            error = write_clusters(step.to, file.data);
            // Entries line up in the order of the kernel_data steps, the first for slot 0. An
            // empty file owns no clusters and gets start 0.
            entries += make_entry(stored_name(file.name), file.attribute,
                step.to.empty() ? 0 : step.to.front(), static_cast<std::uint32_t>(file.data.size()), now());
            break;
        }
        case Kind::kernel_entries:
            // Moving data rewrote entries of the root since it was read.
            if (error = load_directory(0, root); error != DosError::none)
                break;
            error = write_slots(root, 0, entries, Flush::none);
            break;
        case Kind::plain_file: {
            const SystemFile& file = files[step.file];
            DosPath path { file.name };
            // Clears the attributes of an existing file before it is written; a file not there yet
            // is no error.
            if (error = set_attribute(path, 0); error != DosError::none && error != DosError::file_not_found)
                break;
            if (error = write(path, file.data, file.attribute); error != DosError::none)
                break;
            error = set_attribute(path, file.attribute);
            break;
        }
        }
        if (error != DosError::none)
            return error;
    }
    return DosError::none;
}

} // namespace platform::fat
