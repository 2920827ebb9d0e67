// The C: of a Windows 95 OSR2 or 98 PC: a FAT32 volume, bare or the first
// partition of an MBR (type 0B or 0C), made by mkfs.fat and by mformat. A
// boot-disk run reads its start-up files and writes the backups there, M
// replaces both start-up files; afterwards fsck.fat finds the volume clean and
// every file that was there reads back as it was.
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

constexpr std::uint64_t partition_start = 2048;

class Fat32Run : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : { "mkfs.fat", "fsck.fat", "mcopy", "mtype", "mformat" }) {
            if (find_program(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        }
        bootpc::put_hard_disk(pc);
        folder = pc.drive('C');
        // Files of a 98 PC: long names, folders several deep, one large file.
        pc.put('C', "WINDOWS\\SYSTEM\\VMM32\\IOS.VXD", std::string(70000, 'v'));
        pc.put('C', "GAMES\\QUAKE\\ID1\\PAK0.PAK", std::string(300000, 'q'));
        // A fragmented FAT: files between which others were deleted.
        for (int i = 0; i < 6; ++i)
            pc.put('C', "TEMP\\F" + std::to_string(i) + ".TMP", std::string(3000 + 700 * i, 'f'));
    }

    e2e::Run tool(const std::string& command, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), find_program(command));
        return e2e::run_program(arguments);
    }

    // The C: folder copied onto a volume (image@@offset for a partition).
    void fill(const std::string& volume)
    {
        std::vector<std::string> copy { "-i", volume, "-s" };
        for (const auto& entry : fs::directory_iterator(folder))
            copy.push_back(entry.path().string());
        copy.push_back("::");
        ASSERT_EQ(tool("mcopy", copy).status, 0);
        // Holes between files, then a file across them: a fragmented chain.
        ASSERT_EQ(tool("mdel", { "-i", volume, "::TEMP/F1.TMP", "::TEMP/F3.TMP" }).status, 0);
        fs::path spread = pc.root() / "SPREAD.DAT";
        std::ofstream(spread, std::ios::binary) << std::string(9000, 'x');
        ASSERT_EQ(tool("mcopy", { "-i", volume, spread.string(), "::TEMP/" }).status, 0);
        fs::path long_name = pc.root() / "Long file name of a saved game.sav";
        std::ofstream(long_name, std::ios::binary) << "long";
        ASSERT_EQ(tool("mcopy", { "-i", volume, long_name.string(), "::GAMES/" }).status, 0);
    }

    // A whole disk: an MBR with one partition of this type, made by mkfs.fat.
    fs::path partitioned(unsigned char type, std::uint64_t sectors)
    {
        fs::path disk = pc.root() / "c.img", volume = pc.root() / "volume.img";
        fs::remove(volume);
        EXPECT_EQ(tool("mkfs.fat",
                      { "-F", "32", "-h", std::to_string(partition_start), "-C", volume.string(),
                          std::to_string(sectors / 2) })
                      .status,
            0);
        fill(volume.string());
        std::string mbr = bootpc::mbr_sector(type, partition_start, static_cast<std::uint32_t>(sectors));
        std::ofstream out(disk, std::ios::binary | std::ios::trunc);
        out << mbr << std::string((partition_start - 1) * 512, '\0') << read_file(volume);
        out.close();
        return disk;
    }

    // What fsck.fat says of the volume (the partition copied out of the disk).
    void expect_clean(const fs::path& disk, std::uint64_t offset)
    {
        fs::path volume = disk;
        if (offset) {
            volume = pc.root() / "check.img";
            std::ofstream(volume, std::ios::binary | std::ios::trunc) << read_file(disk).substr(offset);
        }
        auto checked = tool("fsck.fat", { "-n", volume.string() });
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    }

    // A boot-disk run, then M; the files checked after each.
    void run_both(const fs::path& disk, std::uint64_t offset)
    {
        std::string volume = disk.string() + (offset ? "@@" + std::to_string(offset) : std::string());
        auto type = [&](const std::string& name) { return tool("mtype", { "-i", volume, "::" + name }).out; };
        pc.map('C', disk);
        fs::path floppy = pc.root() / "a.img";
        std::ofstream(floppy, std::ios::binary | std::ios::trunc);
        pc.map('A', floppy);

        auto run = pc.run({ game_cd }, "<enter><enter><space>");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.last().event, "warm boot");
        EXPECT_EQ(type("CONFIG.ATS"), bootpc::config_sys);
        EXPECT_EQ(type("AUTOEXEC.ATS"), bootpc::autoexec_bat);
        EXPECT_EQ(tool("mtype", { "-i", floppy.string(), "::CONFIG.SYS" }).status, 0);
        expect_clean(disk, offset);

        run = pc.run({ game_cd, "M" }, e2e::keys::standard_run(true));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(type("CONFIG.SYS").find("[MENU]"), std::string::npos) << type("CONFIG.SYS");
        EXPECT_NE(type("AUTOEXEC.BAT").find(":QUARVENTOS"), std::string::npos);
        EXPECT_EQ(type("CONFIG.ATS"), bootpc::config_sys) << "the backups are made once";
        expect_clean(disk, offset);
        EXPECT_TRUE(type("WINDOWS/SYSTEM/VMM32/IOS.VXD") == std::string(70000, 'v'));
        EXPECT_TRUE(type("GAMES/QUAKE/ID1/PAK0.PAK") == std::string(300000, 'q'));
        EXPECT_EQ(type("GAMES/Long file name of a saved game.sav"), "long");
        EXPECT_TRUE(type("TEMP/SPREAD.DAT") == std::string(9000, 'x'));
    }

    e2e::TempPc pc;
    fs::path folder; // C:'s files before C: is an image
};

TEST_F(Fat32Run, BareVolumeByMkfsFat)
{
    fs::path disk = pc.root() / "c.img";
    ASSERT_EQ(tool("mkfs.fat", { "-F", "32", "-s", "1", "-C", disk.string(), "40000" }).status, 0);
    fill(disk.string());
    run_both(disk, 0);
}

TEST_F(Fat32Run, BareVolumeByMformat)
{
    fs::path disk = pc.root() / "c.img";
    std::ofstream(disk, std::ios::binary);
    fs::resize_file(disk, 300ull << 20);
    ASSERT_EQ(tool("mformat", { "-i", disk.string(), "-F", "-T", std::to_string((300ull << 20) / 512), "::" })
                  .status,
        0);
    fill(disk.string());
    run_both(disk, 0);
}

TEST_F(Fat32Run, PartitionOfType0BAnd0C)
{
    for (unsigned char type : { 0x0B, 0x0C }) {
        SCOPED_TRACE(static_cast<int>(type));
        fs::path disk = partitioned(type, 80000);
        run_both(disk, partition_start * 512);
    }
}

} // namespace
