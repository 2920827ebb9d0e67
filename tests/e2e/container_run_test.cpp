// Whole runs on the disks emulators make: C: and A: as dynamic VHD and qcow2
// images, each run beside a raw twin given the same PC, the same keys and the
// same clock. After every run the container must hold exactly the twin's disk
// (qemu-img compare) and pass qemu-img check; a run killed at any write of
// the host file leaves an image qemu-img finds sound, holding the disk from
// before the run or a state the run passes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using bootpc::game_cd;
using testhost::find_program;
using testhost::read_file;

struct Container {
    std::string format; // qemu-img's name
    std::vector<std::string> options;
    std::string label;
};

const Container containers[] = {
    { "vpc", { "-o", "subformat=dynamic" }, "dynamic VHD" },
    { "qcow2", { "-o", "cluster_size=512" }, "qcow2, 512-byte clusters" },
    { "qcow2", { "-o", "compat=0.10,cluster_size=4096" }, "qcow2 version 2, 4 KB clusters" },
    { "qcow2", { "-o", "cluster_size=65536" }, "qcow2, 64 KB clusters" },
};

constexpr std::uint64_t partition_start = 2048, partition_sectors = 32768;
const std::string fixed_clock = "2026-01-01 10:00:00";

class ContainerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "qemu-img", "mformat", "mcopy", "faketime" }) {
            if (find_program(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        }
        bootpc::put_hard_disk(pc);
        pc.put('C', "GAMES\\SAVES\\DEEP\\LEVEL1.SAV", std::string(9000, 'l'));
        hard_disk_raw = make_hard_disk();
        floppy_raw = make_floppy();
    }

    e2e::Run tool(const std::string& command, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), find_program(command));
        return e2e::run_program(arguments);
    }

    // The PC's C: folder as a FAT16 partition of an MBR disk.
    fs::path make_hard_disk()
    {
        fs::path disk = pc.root() / "hd.raw";
        std::string mbr = bootpc::mbr_sector(0x04, partition_start, partition_sectors);
        std::ofstream(disk, std::ios::binary) << mbr;
        fs::resize_file(disk, (partition_start + partition_sectors) * 512);
        std::string volume = disk.string() + "@@" + std::to_string(partition_start * 512);
        EXPECT_EQ(tool("mformat",
                      { "-i", volume, "-T", std::to_string(partition_sectors), "-h", "16", "-s", "63", "-H",
                          std::to_string(partition_start), "-c", "4", "::" })
                      .status,
            0);
        std::vector<std::string> copy { "-i", volume, "-s" };
        for (const auto& entry : fs::directory_iterator(pc.drive('C')))
            copy.push_back(entry.path().string());
        copy.push_back("::");
        EXPECT_EQ(tool("mcopy", copy).status, 0);
        return disk;
    }

    // A floppy from elsewhere holding a saved game where SYS puts the kernel.
    fs::path make_floppy()
    {
        fs::path floppy = pc.root() / "a.raw";
        std::ofstream(floppy, std::ios::binary);
        fs::resize_file(floppy, 1474560);
        EXPECT_EQ(tool("mformat", { "-i", floppy.string(), "-f", "1440", "-v", "SAVES", "::" }).status, 0);
        fs::path save = pc.root() / "GAME.SAV";
        std::ofstream(save, std::ios::binary) << std::string(5000, 's');
        EXPECT_EQ(tool("mcopy", { "-i", floppy.string(), save.string(), "::" }).status, 0);
        return floppy;
    }

    fs::path convert(const fs::path& raw, const Container& container, const std::string& name)
    {
        fs::path image = pc.root() / name;
        fs::remove(image);
        std::vector<std::string> arguments { "convert", "-f", "raw", "-O", container.format };
        arguments.insert(arguments.end(), container.options.begin(), container.options.end());
        arguments.insert(arguments.end(), { raw.string(), image.string() });
        auto made = tool("qemu-img", arguments);
        EXPECT_EQ(made.status, 0) << made.err;
        return image;
    }

    // A run of the built program with the clock held at one moment, so that
    // a twin run writes the same times; prefix goes before it (strace …).
    e2e::Run run(const fs::path& c, const fs::path& a, const std::vector<std::string>& words,
        const std::string& keys, const std::vector<std::string>& prefix = {})
    {
        std::vector<std::string> argv = e2e::sanitizer_quiet_prefix();
        argv.insert(argv.end(), prefix.begin(), prefix.end());
        argv.insert(argv.end(),
            { find_program("faketime"), fixed_clock, e2e::preloadable_kestrine_binary(),
                "--drive=C=" + c.string(), "--drive=A=" + a.string(), "--keys=" + keys, game_cd });
        argv.insert(argv.end(), words.begin(), words.end());
        return e2e::run_program(argv);
    }

    void expect_same_disk(const fs::path& image, const Container& container, const fs::path& raw)
    {
        auto compared = tool(
            "qemu-img", { "compare", "-f", container.format, "-F", "raw", image.string(), raw.string() });
        EXPECT_EQ(compared.status, 0)
            << container.label << " " << image.filename() << ": " << compared.out << compared.err;
        if (container.format == "qcow2") {
            auto checked = tool("qemu-img", { "check", "-f", "qcow2", image.string() });
            EXPECT_EQ(checked.status, 0) << container.label << ": " << checked.out << checked.err;
        }
    }

    e2e::TempPc pc;
    fs::path hard_disk_raw, floppy_raw;
};

TEST_F(ContainerRun, BootDiskAndBootMenuRuns_WriteWhatTheRawTwinGets)
{
    for (const auto& container : containers) {
        SCOPED_TRACE(container.label);
        fs::path c = convert(hard_disk_raw, container, "hd.img"), a = convert(floppy_raw, container, "a.img");
        fs::path c_twin = pc.root() / "hd-twin.raw", a_twin = pc.root() / "a-twin.raw";
        fs::copy_file(hard_disk_raw, c_twin, fs::copy_options::overwrite_existing);
        fs::copy_file(floppy_raw, a_twin, fs::copy_options::overwrite_existing);

        // F: the floppy keeps its files, SYS moves the saved game out of the
        // kernel's way; the backups go to C:.
        auto keys = e2e::keys::standard_run(true);
        auto on_container = run(c, a, { "F" }, keys);
        auto on_twin = run(c_twin, a_twin, { "F" }, keys);
        ASSERT_EQ(on_container.status, 0) << on_container.err;
        ASSERT_EQ(on_twin.status, 0) << on_twin.err;
        expect_same_disk(c, container, c_twin);
        expect_same_disk(a, container, a_twin);

        // M: both start-up files replaced on the hard disk.
        on_container = run(c, a, { "M" }, keys);
        on_twin = run(c_twin, a_twin, { "M" }, keys);
        ASSERT_EQ(on_container.status, 0) << on_container.err;
        expect_same_disk(c, container, c_twin);
        std::string volume = c_twin.string() + "@@" + std::to_string(partition_start * 512);
        EXPECT_NE(tool("mtype", { "-i", volume, "::CONFIG.SYS" }).out.find("[MENU]"), std::string::npos);
        EXPECT_TRUE(
            tool("mtype", { "-i", volume, "::GAMES/SAVES/DEEP/LEVEL1.SAV" }).out == std::string(9000, 'l'));
    }
}

// Killed at the n-th write of the host file, for every n until the run gets
// through: the image is sound to qemu-img, and qemu-img reads the files of
// the hard disk whole, old or new.
TEST_F(ContainerRun, KilledAtEveryHostWrite_LeavesASoundImage)
{
    std::string strace = find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    for (const auto& container : containers) {
        SCOPED_TRACE(container.label);
        fs::path c_before = convert(hard_disk_raw, container, "hd-before.img");
        fs::path c = pc.root() / "hd.img", a = pc.root() / "a.raw-copy";
        bool finished = false;
        for (int n = 1; n < 400 && !finished; ++n) {
            fs::copy_file(c_before, c, fs::copy_options::overwrite_existing);
            fs::copy_file(floppy_raw, a, fs::copy_options::overwrite_existing);
            auto killed = run(c, a, { "M" }, e2e::keys::standard_run(true),
                { strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                    "inject=pwrite64:signal=SIGKILL:when=" + std::to_string(n) });
            finished = killed.status == 0;
            ASSERT_NE(killed.status, 2) << killed.err;
            if (container.format == "qcow2") {
                // A stop may leave a cluster counted and not yet used (a leak,
                // exit 3); never an error (exit 2).
                auto checked = tool("qemu-img", { "check", "-f", "qcow2", c.string() });
                EXPECT_TRUE(checked.status == 0 || checked.status == 3)
                    << "killed at write " << n << ": " << checked.out << checked.err;
            }
            fs::path raw = pc.root() / "hd-after.raw";
            fs::remove(raw);
            auto converted = tool(
                "qemu-img", { "convert", "-f", container.format, "-O", "raw", c.string(), raw.string() });
            ASSERT_EQ(converted.status, 0) << "killed at write " << n << ": " << converted.err;
            std::string volume = raw.string() + "@@" + std::to_string(partition_start * 512);
            std::string config = tool("mtype", { "-i", volume, "::CONFIG.SYS" }).out;
            EXPECT_TRUE(config == read_file(pc.drive('C') / "CONFIG.SYS")
                || config.find("[MENU]") != std::string::npos)
                << "killed at write " << n << ": " << config;
            EXPECT_TRUE(tool("mtype", { "-i", volume, "::GAMES/SAVES/DEEP/LEVEL1.SAV" }).out
                == std::string(9000, 'l'))
                << "killed at write " << n;
        }
        EXPECT_TRUE(finished) << "the run never got through";
    }
}

} // namespace
