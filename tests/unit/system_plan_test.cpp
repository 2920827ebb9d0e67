// SYS's plan against volumes described as plain data: which clusters the
// kernels take, what moves where, which root entries move, and in which order
// the data, the flushes and the entries come.
#include <gtest/gtest.h>

#include "platform/fat/directory_entry.h"
#include "platform/fat/system_plan.h"

namespace {

using platform::DosError;
using platform::SystemFile;
using namespace platform::fat;
using Kind = SystemStep::Kind;
namespace attr = dos::attr;

// A volume of 512-byte clusters and sectors, every cluster free.
struct VolumeBuilder {
    SystemVolume volume;

    VolumeBuilder(std::uint32_t clusters, std::size_t root_slots, bool fat32 = false)
    {
        volume.cluster_count = clusters;
        volume.fat32 = fat32;
        volume.clusters.assign(clusters + 2, SystemVolume::Cluster::free);
        volume.root.assign(root_slots * entry_size, '\0');
    }
    void take(const std::vector<std::uint32_t>& clusters)
    {
        for (std::uint32_t c : clusters)
            volume.clusters[c] = SystemVolume::Cluster::taken;
    }
    // An entry in a root slot; with clusters, the file or directory owns them.
    VolumeBuilder& entry(std::size_t slot, const std::string& name, std::vector<std::uint32_t> clusters = {},
        std::uint8_t attribute = attr::archive)
    {
        std::string stored = attribute & attr::volumeid ? stored_label(name) : stored_name(name);
        volume.root.replace(slot * entry_size, entry_size,
            make_entry(stored, attribute, clusters.empty() ? 0 : clusters.front(),
                static_cast<std::uint32_t>(clusters.size() * 512), 0));
        if (!clusters.empty())
            owned(0, slot, clusters, attribute & attr::directory);
        return *this;
    }
    VolumeBuilder& owned(std::uint32_t directory, std::size_t slot, std::vector<std::uint32_t> clusters,
        bool is_directory = false)
    {
        take(clusters);
        volume.owners.push_back({ directory, slot, is_directory, std::move(clusters) });
        return *this;
    }
};

std::vector<SystemFile> system_files(std::size_t io = 1000, std::size_t msdos = 600)
{
    return { { "IO.SYS", std::string(io, 'I'), attr::hidden | attr::sysfile | attr::readonly },
        { "MSDOS.SYS", std::string(msdos, 'M'), attr::hidden | attr::sysfile | attr::readonly },
        { "COMMAND.COM", std::string(100, 'C'), attr::archive } };
}

std::string joined(const std::vector<std::uint32_t>& clusters)
{
    std::string text;
    for (std::uint32_t c : clusters)
        text += (text.empty() ? "" : ",") + std::to_string(c);
    return text;
}

// The steps in a line: "copy 2,3>6,7 | flush | entry 0:2>6 | ...".
std::string script(const SystemPlan& plan)
{
    std::string text;
    for (const auto& step : plan.steps) {
        std::string line;
        switch (step.kind) {
        case Kind::flush:
            line = "flush";
            break;
        case Kind::root_sectors:
            line = "root";
            for (std::size_t sector : step.sectors)
                line += " " + std::to_string(sector);
            break;
        case Kind::copy:
            line
                = std::string(step.sets_dot ? "copy. " : "copy ") + joined(step.from) + ">" + joined(step.to);
            break;
        case Kind::link:
            line = "link " + joined(step.to);
            break;
        case Kind::give_back:
            line = "free " + joined(step.from);
            break;
        case Kind::fat:
            line = "fat";
            break;
        case Kind::fat_counts:
            line = "counts";
            break;
        case Kind::entry:
            line = "entry " + std::to_string(step.directory) + ":" + std::to_string(step.slot) + ">"
                + std::to_string(step.cluster);
            break;
        case Kind::parent:
            line = "parent " + std::to_string(step.directory) + ">" + std::to_string(step.cluster);
            break;
        case Kind::kernel_data:
            line = "kernel " + std::to_string(step.file) + ">" + joined(step.to);
            break;
        case Kind::kernel_entries:
            line = "entries";
            break;
        case Kind::plain_file:
            line = "file " + std::to_string(step.file);
            break;
        }
        text += (text.empty() ? "" : " | ") + line;
    }
    return text;
}

// The kernels' part, the same in every plan where nothing old is kept: the
// run given back whole (lost clusters in it too), the data, the chains, the
// entries; no flush, as nothing that was there is at stake.
const std::string kernels_from_2 = "free 2,3,4,5 | kernel 0>2,3 | kernel 1>4,5 | link 2,3 | link 4,5 | fat | "
                                   "counts | entries | file 2";

struct PlanCase {
    const char* what;
    SystemVolume volume;
    std::vector<SystemFile> files;
    std::string steps; // empty: no room
};

TEST(SystemPlan, Plan_StepsInTheOrderThatKeepsEveryFileWhole)
{
    std::vector<PlanCase> cases;
    cases.push_back({ "an empty floppy", VolumeBuilder(40, 16).volume, system_files(), kernels_from_2 });
    // What is in slot 0 goes to slot 2, its root sector written as one.
    cases.push_back({ "a user file in the first slot and clusters: data, flush, entry, then its old clusters",
        VolumeBuilder(40, 16).entry(0, "DATA.TXT", { 2, 3, 4 }).volume, system_files(),
        "root 0 | copy 2,3,4>6,7,8 | link 6,7,8 | fat | flush | counts | entry 0:2>6 | flush | free 2,3,4 | "
        "fat | "
        "counts | "
            + kernels_from_2 });
    {
        // Same, formatted in this run: the same steps without a flush.
        VolumeBuilder fresh(40, 16);
        fresh.entry(0, "DATA.TXT", { 2, 3, 4 });
        fresh.volume.formatted_in_this_run = true;
        cases.push_back({ "the same on a floppy formatted in this run", fresh.volume, system_files(),
            "root 0 | copy 2,3,4>6,7,8 | link 6,7,8 | fat | counts | entry 0:2>6 | free 2,3,4 | fat | counts "
            "| " + kernels_from_2 });
    }
    cases.push_back(
        { "a file whose kept first cluster links into the run: its copies flushed before the link",
            VolumeBuilder(40, 16).entry(0, "TAIL.TXT", { 10, 3 }).volume, system_files(),
            "root 0 | copy 3>6 | flush | link 10,6 | fat | flush | counts | flush | free 3 | fat | counts | "
                + kernels_from_2 });
    {
        // A full first root sector: the entries in slots 0 and 1 go to the
        // second, written and flushed before the first is.
        VolumeBuilder full(40, 32);
        for (int i = 0; i < 16; ++i)
            full.entry(i, "F" + std::to_string(i) + ".TXT");
        cases.push_back({ "a root whose first sector is taken", full.volume, system_files(),
            "root 1 | flush | root 0 | free 2,3,4,5 | flush | kernel 0>2,3 | kernel 1>4,5 | link 2,3 | link "
            "4,5 | "
            "fat | counts | entries | file 2" });
    }
    cases.push_back({ "a label in slot 0 moves without a flush of its own",
        VolumeBuilder(40, 16).entry(0, "SAVES", {}, attr::volumeid).volume, system_files(),
        "root 0 | " + kernels_from_2 });
    cases.push_back({ "a directory in the way: its children's \"..\" follow it before its entry does",
        VolumeBuilder(40, 16)
            .entry(0, "GAMES", { 2 }, attr::directory)
            .owned(2, 2, { 10 }, true)
            .owned(10, 2, { 11 })
            .volume,
        system_files(),
        "root 0 | copy. 2>6 | flush | link 6 | fat | flush | counts | parent 10>6 | flush | entry 0:2>6 | "
        "flush | "
        "free 2 | fat | flush | counts | "
            + kernels_from_2 });
    cases.push_back({ "old kernels with room for both: kept until the new ones are whole",
        VolumeBuilder(40, 16)
            .entry(0, "IO.SYS", { 2, 3 }, attr::hidden | attr::sysfile)
            .entry(1, "MSDOS.SYS", { 4, 5 }, attr::hidden | attr::sysfile)
            .volume,
        system_files(),
        "copy 2,3>6,7 | copy 4,5>8,9 | link 6,7 | link 8,9 | fat | flush | counts | entry 0:0>6 | entry "
        "0:1>8 | "
        "flush | free 2,3,4,5 | fat | counts | free 2,3,4,5 | kernel 0>2,3 | kernel 1>4,5 | link 2,3 | link "
        "4,5 | "
        "fat | flush | counts | entries | flush | free 6,7,8,9 | fat | counts | file 2" });
    {
        // FAT32: the root's chain from cluster 2 stays, the run starts past it.
        VolumeBuilder fat32(40, 16, true);
        fat32.volume.root_chain = { 2 };
        fat32.take({ 2 });
        cases.push_back({ "a FAT32 volume", fat32.volume, system_files(),
            "free 3,4,5,6 | kernel 0>3,4 | kernel 1>5,6 | link 3,4 | link 5,6 | fat | counts | entries | "
            "file 2" });
    }
    {
        VolumeBuilder full(12, 16);
        full.entry(2, "BIG.DAT", { 6, 7, 8, 9, 10, 11, 12, 13 });
        cases.push_back({ "a disk too full", full.volume, system_files(), "" });
    }
    {
        // Room enough, but only below the run (3 and 4, between the root's
        // clusters), where nothing moved out of it goes.
        VolumeBuilder fat32(12, 16, true);
        fat32.volume.root_chain = { 2, 5 };
        fat32.take({ 2, 5 });
        fat32.entry(2, "X.DAT", { 6 });
        fat32.entry(3, "Y.DAT", { 10, 11, 12, 13 });
        cases.push_back({ "free clusters only below the run", fat32.volume, system_files(), "" });
    }
    {
        VolumeBuilder bad(40, 16);
        bad.volume.clusters[4] = SystemVolume::Cluster::bad;
        cases.push_back({ "a bad cluster where the kernels go", bad.volume, system_files(), "" });
    }
    {
        VolumeBuilder crowded(40, 16);
        for (int i = 0; i < 16; ++i)
            crowded.entry(i, "F" + std::to_string(i) + ".TXT");
        cases.push_back({ "a FAT12 root without a free slot", crowded.volume, system_files(), "" });
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SystemPlan plan = plan_system_transfer(c.volume, c.files, 2);
        if (c.steps.empty()) {
            EXPECT_EQ(plan.verdict, DosError::access_denied);
            EXPECT_TRUE(plan.steps.empty()) << "nothing written";
        } else {
            EXPECT_EQ(plan.verdict, DosError::none);
            EXPECT_EQ(script(plan), c.steps);
        }
    }
}

// The root as the kernels find it: what stood in slots 0 and 1 moved behind
// them with its long name, and the slots it left marked deleted.
TEST(SystemPlan, Root_EntriesInTheKernelsSlotsMoveWithTheirLongNames)
{
    VolumeBuilder builder(40, 16);
    builder.entry(2, "OTHER.TXT", { 20 });
    std::string long_name(entry_size, '\0');
    long_name[0] = 0x41;
    long_name[11] = static_cast<char>(long_name_attribute);
    builder.volume.root.replace(0, entry_size, long_name);
    builder.entry(1, "LONGNA~1.DOC", { 21 });
    SystemPlan plan = plan_system_transfer(builder.volume, system_files(), 2);
    ASSERT_EQ(plan.verdict, DosError::none);
    auto slot = [&](std::size_t i) { return std::string_view(plan.root).substr(i * entry_size, entry_size); };
    EXPECT_EQ(slot_kind(slot(0)), SlotKind::deleted);
    EXPECT_EQ(slot_kind(slot(1)), SlotKind::deleted);
    EXPECT_EQ(entry_name(slot(2)), "OTHER.TXT");
    EXPECT_EQ(slot_kind(slot(3)), SlotKind::long_name);
    EXPECT_EQ(entry_name(slot(4)), "LONGNA~1.DOC");
    EXPECT_EQ(plan.kernel_runs, (std::vector<std::vector<std::uint32_t>> { { 2, 3 }, { 4, 5 } }));
}

} // namespace
