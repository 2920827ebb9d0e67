// Writes the host refuses (a write-protected drive, a full host disk, the
// file-size limit): the program goes its DOS way, the run ends with a failure
// status, and stderr says once what failed and what it left undone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/mount.h>
#include <sys/resource.h>

#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::TempPc;

// Boot-disk run: the opening dialogue, then a key for every later wait.
const std::string boot_disk_keys = "<enter>xxx";

void expect_one_line(const e2e::Run& run, const std::vector<std::string>& named)
{
    EXPECT_TRUE(run.err.starts_with("kestrine: ")) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    for (const auto& name : named)
        EXPECT_NE(run.err.find(name), std::string::npos) << name << " in: " << run.err;
}

// Drive A: write-protected, as an image or a folder without write bits: the
// screens are the program's own ("This disk did not format correctly"), whose
// exit code 0 becomes the failure status.
TEST(WriteFaults, WriteProtectedFloppy_FailureStatusAndOneLine)
{
    for (bool image : { true, false }) {
        SCOPED_TRACE(image ? "image" : "folder");
        TempPc pc;
        bootpc::put_hard_disk(pc);
        fs::path a = pc.root() / (image ? "a.img" : "A");
        if (image)
            ASSERT_EQ(std::system(("mkfs.fat -C " + a.string() + " 1440 >/dev/null").c_str()), 0);
        else
            fs::create_directory(a);
        fs::permissions(a, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
            fs::perm_options::remove);
        pc.map('A', a);
        auto run = pc.run({ bootpc::game_cd }, boot_disk_keys);
        EXPECT_EQ(run.status, 1) << run.err;
        expect_one_line(run, { "drive A: is write-protected", "the system was not transferred to A:" });
        bool notice = false;
        for (const auto& screen : run.screens)
            notice = notice || screen.contains("This disk did not format correctly");
        EXPECT_TRUE(notice);
        fs::permissions(a, fs::perms::owner_write, fs::perm_options::add);
    }
}

// A multi-boot run on a write-protected C: copies no backups and writes no
// new files.
TEST(WriteFaults, WriteProtectedHardDisk_MultiBootRun)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path c = pc.host_path('C', "");
    fs::permissions(c, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
        fs::perm_options::remove);
    auto run = pc.run({ bootpc::game_cd, "M" }, "<enter>xxx");
    fs::permissions(c, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_NE(run.status, 0) << run.err;
    expect_one_line(run, { "drive C: is write-protected", "C:\\CONFIG.ATS was not copied" });
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), bootpc::config_sys);
}

// Past the file-size limit the write fails as on a full disk instead of the
// signal killing the process (exit 153): FORMAT cannot make the 1.44 MB image.
TEST(WriteFaults, FileSizeLimit_IsAFailedWriteNotADeath)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path a = pc.root() / "a.img";
    std::ofstream(a).close();
    pc.map('A', a);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 100 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto run = pc.run({ bootpc::game_cd }, boot_disk_keys);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(run.status, 1) << run.err;
    expect_one_line(run, { "file-size limit", "A: was not formatted" });
}

// A host disk that fills up under C: (a small tmpfs; needs the right to mount).
TEST(WriteFaults, FullHostDisk_MultiBootRun)
{
    TempPc pc;
    fs::path mount_point = pc.root() / "small";
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=200k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        fs::path path;
        ~Unmount() { ::umount(path.c_str()); }
    } unmount { mount_point };
    fs::path c = mount_point / "C";
    pc.map('C', c);
    fs::create_directories(c / "GAME");
    std::ofstream(c / "CONFIG.SYS", std::ios::binary) << bootpc::config_sys;
    std::ofstream(c / "AUTOEXEC.BAT", std::ios::binary) << bootpc::autoexec_bat;
    std::ofstream(c / "GAME" / "KESTRINE.INI", std::ios::binary) << bootpc::ini();
    {
        // The rest of the disk taken by a host file DOS cannot see.
        std::ofstream fill(mount_point / "filler-that-is-no-8.3-name", std::ios::binary);
        std::string block(4096, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) { }
    }
    auto run = pc.run({ bootpc::game_cd, "M" }, "<enter>xxx");
    EXPECT_NE(run.status, 0) << run.err;
    expect_one_line(run, { "the host disk of drive C: is full", "was not" });
    std::ifstream config(c / "CONFIG.SYS", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(config), {}), bootpc::config_sys);
}

} // namespace
