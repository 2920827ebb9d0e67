// Whole boot-disk runs with drive A: a floppy image, read back with mtools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

using bootpc::game_cd;
using e2e::TempPc;
using e2e::fs::path;

constexpr std::uintmax_t floppy_bytes = 1474560;

// The opening key, the confirmation of FORMAT, and the space bar at the report:
// a standard run on a disk that must be formatted first.
const std::string format_run_keys = "<enter>"
                                    "<enter>"
                                    "<space>";

std::string tool_path(const std::string& command)
{
    const char* search = std::getenv("PATH");
    std::stringstream directories(search ? search : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        path candidate = path(directory.empty() ? "." : directory) / command;
        if (e2e::fs::exists(candidate))
            return candidate.string();
    }
    return {};
}

class ImageRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (tool_path("mtype").empty())
            GTEST_SKIP() << "mtools is not installed";
        bootpc::put_hard_disk(pc);
        image = pc.root() / "a.img";
        pc.map('A', image);
    }

    e2e::Run tool(const std::string& command, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), { tool_path(command), "-i", image.string() });
        return e2e::run_program(arguments);
    }
    std::string type(const std::string& name) { return tool("mtype", { "::" + name }).out; }
    std::vector<std::string> lines(const std::string& name) { return e2e::split_dos_lines(type(name)); }

    void make_image(const std::string& content)
    {
        std::ofstream(image, std::ios::binary | std::ios::trunc) << content;
    }

    void make_formatted_image_with(const std::string& name, const std::string& content)
    {
        make_image("");
        e2e::fs::resize_file(image, floppy_bytes);
        ASSERT_EQ(tool("mformat", { "-f", "1440", "-v", "SAVES", "::" }).status, 0);
        path host = pc.root() / "put.tmp";
        std::ofstream(host, std::ios::binary) << content;
        ASSERT_EQ(tool("mcopy", { "-o", host.string(), "::" + name }).status, 0);
    }

    // A boot floppy as the run leaves it: the system files hidden, system and
    // read-only, the label Morvex, the new start-up files with the re-run lines.
    void expect_boot_floppy()
    {
        EXPECT_EQ(e2e::fs::file_size(image), floppy_bytes);
        std::string attributes = tool("mattrib", { "-/", "::" }).out;
        EXPECT_NE(attributes.find("SHR     ::/IO.SYS"), std::string::npos) << attributes;
        EXPECT_NE(attributes.find("SHR     ::/MSDOS.SYS"), std::string::npos) << attributes;
        EXPECT_EQ(type("IO.SYS"), "io");
        EXPECT_EQ(type("MSDOS.SYS"), "msdos");
        EXPECT_EQ(type("COMMAND.COM"), "command");
        std::string listing = tool("mdir", { "-a", "::" }).out;
        EXPECT_NE(listing.find("Volume in drive : is MORVEX"), std::string::npos) << listing;
        auto autoexec = lines("AUTOEXEC.BAT");
        auto backup = lines("AUTOEXEC.BAK");
        const auto& rerun = bootpc::rerun_lines;
        ASSERT_GE(autoexec.size(), rerun.size());
        EXPECT_EQ(std::vector<std::string>(autoexec.end() - static_cast<long>(rerun.size()), autoexec.end()),
            rerun);
        EXPECT_EQ(
            std::vector<std::string>(autoexec.begin(), autoexec.end() - static_cast<long>(rerun.size())),
            backup);
        auto config = lines("CONFIG.SYS");
        EXPECT_FALSE(config.empty());
        EXPECT_NE(std::find(config.begin(), config.end(), "DEVICEHIGH=C:\\DOS\\HIMEM.SYS"), config.end())
            << type("CONFIG.SYS");
    }

    // The run stopped at "This disk did not format correctly" and wrote no
    // start-up files: it never said it made a boot disk.
    void expect_not_formatted(const e2e::Run& run)
    {
        ASSERT_GE(run.screens.size(), 2u);
        const e2e::Screen& warning = run.screens[run.screens.size() - 2];
        EXPECT_TRUE(warning.contains("This disk did not format correctly")) << warning.line(6);
        for (const auto& screen : run.screens)
            EXPECT_FALSE(screen.contains("Kestrine has created the boot disk"));
        EXPECT_EQ(run.err.find("warm boot"), std::string::npos) << run.err;
    }

    TempPc pc;
    path image;
};

TEST_F(ImageRun, FreshEmptyImage_IsFormattedAndMadeBootable)
{
    make_image("");
    auto run = pc.run({ game_cd }, format_run_keys);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.screens.empty());
    EXPECT_EQ(run.last().event, "warm boot");
    EXPECT_TRUE(run.screens[1].contains("Kestrine is about to format A:"));
    expect_boot_floppy();
    EXPECT_EQ(type("CONFIG.BAK"), "") << "a fresh disk has no CONFIG.SYS to keep";
}

// The floppy a run made without DOS boot code is named on stderr by that run
// alone: a later run that only reads it (the banner) says nothing of it.
TEST_F(ImageRun, FloppyWithoutDosBootCode_SaidByTheRunThatMadeItOnly)
{
    make_image("");
    auto made = pc.run({ game_cd }, format_run_keys);
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("has no DOS boot code"), std::string::npos) << made.err;
    auto banner = pc.run({ game_cd, "V" });
    EXPECT_EQ(banner.status, 0);
    EXPECT_EQ(banner.err.find("has no DOS boot code"), std::string::npos) << banner.err;
}

TEST_F(ImageRun, UnformattedImage_IsFormattedAndMadeBootable)
{
    make_image(std::string(floppy_bytes, '\0'));
    auto run = pc.run({ game_cd }, format_run_keys);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GE(run.screens.size(), 2u);
    EXPECT_TRUE(run.screens[1].contains("Kestrine is about to format A:"));
    EXPECT_EQ(run.last().event, "warm boot");
    expect_boot_floppy();
}

TEST_F(ImageRun, ImageWithFiles_EraseThisDiskFormatsIt)
{
    make_formatted_image_with("GAME.SAV", "saved");
    // Opening; the erase menu's first entry, "Erase this disk"; the confirmation; the report.
    auto run = pc.run({ game_cd },
        "<enter>"
        "<enter>"
        "<enter>"
        "<space>");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_GE(run.screens.size(), 3u);
    EXPECT_TRUE(run.screens[1].contains("Erase this disk"));
    EXPECT_TRUE(run.screens[2].contains("Kestrine is about to format A:"));
    EXPECT_EQ(run.last().event, "warm boot");
    expect_boot_floppy();
    EXPECT_EQ(tool("mdir", { "-a", "::" }).out.find("GAME"), std::string::npos);
}

TEST_F(ImageRun, ImageWithFiles_CommandWordFAddsTheSystemAndKeepsThem)
{
    make_formatted_image_with("GAME.SAV", "saved");
    auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.last().event, "warm boot");
    EXPECT_EQ(type("GAME.SAV"), "saved");
    EXPECT_NE(tool("mdir", { "-a", "::" }).out.find("Volume in drive : is SAVES"), std::string::npos)
        << "not formatted";
    std::string attributes = tool("mattrib", { "-/", "::" }).out;
    EXPECT_NE(attributes.find("SHR     ::/IO.SYS"), std::string::npos) << attributes;
    EXPECT_EQ(type("COMMAND.COM"), "command");
    auto autoexec = lines("AUTOEXEC.BAT");
    ASSERT_FALSE(autoexec.empty());
    EXPECT_EQ(autoexec.back(), "KESTRINE CHECK");
}

TEST_F(ImageRun, MissingImage_IsNoDiskAndIsNotMade)
{
    auto run = pc.run({ game_cd }, "<enter>x<esc>");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.screens.size(), 4u);
    EXPECT_TRUE(run.screens[1].contains("No disk is in drive A:"));
    EXPECT_TRUE(run.screens[2].contains("No disk is in drive A:"));
    EXPECT_FALSE(e2e::fs::exists(image));
}

// SYS cannot write the disk: it is no boot disk, and the run says so.
TEST_F(ImageRun, WriteProtectedImage_IsNoBootDiskAndKeepsItsFiles)
{
    make_formatted_image_with("GAME.SAV", "saved");
    e2e::fs::permissions(
        image, e2e::fs::perms::owner_read | e2e::fs::perms::group_read | e2e::fs::perms::others_read);
    auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 1) << "a write the drive refused: " << run.err;
    expect_not_formatted(run);
    EXPECT_EQ(run.err, "kestrine: drive A: is write-protected: the system was not transferred to A:\n");
    EXPECT_EQ(type("GAME.SAV"), "saved");
    EXPECT_EQ(tool("mdir", { "-a", "::" }).out.find("CONFIG"), std::string::npos);
}

// Boot code that names no system file is no DOS boot code: mkfs.fat's stub on
// C: is not copied, and F replaces mtools' stub on the floppy with the
// platform's own code, which says so on the PC's screen; stderr says why.
TEST_F(ImageRun, StubsOfFormattingTools_AreReplacedAndTheRunSaysWhy)
{
    std::string mkfs = tool_path("mkfs.fat");
    if (mkfs.empty())
        GTEST_SKIP() << "mkfs.fat is not installed";
    path disk = pc.root() / "c.img";
    ASSERT_EQ(e2e::run_program({ mkfs, "-F", "16", "-C", disk.string(), "16384" }).status, 0);
    std::vector<std::string> copy { tool_path("mcopy"), "-s", "-i", disk.string() };
    for (const auto& entry : e2e::fs::directory_iterator(pc.host_path('C', "")))
        copy.push_back(entry.path().string());
    copy.push_back("::");
    ASSERT_EQ(e2e::run_program(copy).status, 0);
    pc.map('C', disk);
    make_formatted_image_with("GAME.SAV", "saved");
    auto boot_code = [&] {
        std::ifstream file(image, std::ios::binary);
        std::string sector(512, '\0');
        file.read(sector.data(), 512);
        return sector.substr(62, 448);
    };
    ASSERT_EQ(boot_code().find("Non-System disk"), std::string::npos) << "mtools' own stub at first";

    auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(boot_code().find("Non-System disk or disk error"), std::string::npos);
    EXPECT_EQ(type("GAME.SAV"), "saved");
    auto notice = run.err.find("has no DOS boot code and will not start a PC");
    ASSERT_NE(notice, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("names no system file", notice), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--boot-sector", notice), std::string::npos) << run.err;
}

// A host write that fails while SYS writes (an I/O error, a full host disk),
// the later ones going through: the floppy lacks its system, so the run writes
// no start-up files there and reports no boot disk.
TEST_F(ImageRun, SysStoppedByAFailedHostWrite_IsNoBootDisk)
{
    const std::string strace = tool_path("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    for (const char* error : { "EIO", "ENOSPC" }) {
        SCOPED_TRACE(error);
        make_formatted_image_with("GAME.SAV", "saved");
        pc.wrap({ strace, "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
            std::string("inject=pwrite64:error=") + error + ":when=1" });
        auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
        pc.wrap({});
        expect_not_formatted(run);
        if (std::string(error) == "ENOSPC") {
            // The host disk is full: named, and the run is no success.
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_EQ(run.err,
                "kestrine: the host disk of drive A: is full: the system was not transferred to A:\n");
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(
                run.err, "kestrine: SYS A: did not transfer the system (General failure writing drive A)\n");
        }
        std::string listing = tool("mdir", { "-a", "::" }).out;
        EXPECT_EQ(listing.find("CONFIG"), std::string::npos) << listing;
        EXPECT_EQ(type("GAME.SAV"), "saved");
    }
}

// DOS boot code loads IO.SYS from root slot 0, at the first data cluster.
TEST_F(ImageRun, ImageWithFilesAtTheFirstSlotsAndClusters_SysMovesThemOutOfTheWay)
{
    make_formatted_image_with("GAME.SAV", std::string(5000, 's'));
    auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream file(image, std::ios::binary);
    std::string root(64, '\0');
    file.seekg(19 * 512); // after the boot sector and two 9-sector FATs
    file.read(root.data(), 64);
    EXPECT_EQ(root.substr(0, 11), "IO      SYS");
    EXPECT_EQ(root[26], '\x02');
    EXPECT_EQ(root.substr(32, 11), "MSDOS   SYS");
    EXPECT_TRUE(type("GAME.SAV") == std::string(5000, 's'));
    EXPECT_NE(tool("mdir", { "-a", "::" }).out.find("Volume in drive : is SAVES"), std::string::npos);
    EXPECT_EQ(e2e::run_program({ tool_path("fsck.fat").empty() ? "/sbin/fsck.fat" : tool_path("fsck.fat"),
                                   "-n", image.string() })
                  .status,
        0);
}

// A full root directory on a disk from elsewhere is seen before anything is
// written: SYS finds no room, and the run ends as on a write-protected disk,
// without a run-time error.
TEST_F(ImageRun, FullRootDirectory_IsNoBootDiskWithoutARunTimeError)
{
    make_formatted_image_with("GAME.SAV", "saved");
    std::vector<std::string> arguments { "-o" };
    for (int i = 0; i < 222; ++i) {
        path host = pc.root() / ("F" + std::to_string(i));
        std::ofstream(host) << "";
        arguments.push_back(host.string());
    }
    arguments.push_back("::");
    ASSERT_EQ(tool("mcopy", arguments).status, 0);
    auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    expect_not_formatted(run);
    EXPECT_EQ(run.err.find("Runtime error"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("(No room for system on destination disk)"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Runtime error"), std::string::npos);
    EXPECT_EQ(type("GAME.SAV"), "saved");
}

} // namespace
