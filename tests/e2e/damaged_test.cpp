// A C: image whose volume is damaged (two files share clusters) is never
// written: the run says so on stderr, and which backups it did not make.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

using bootpc::game_cd;
using e2e::TempPc;

// Ends in a newline because the tests join it with the notes that follow and compare stderr in
// exactly this order.
const std::string damaged = "kestrine: C: is damaged (two files share clusters): run a disk check first\n";
const std::string no_backups
    = "kestrine: the backup copy C:\\CONFIG.ATS of C:\\CONFIG.SYS was not made\n"
      "kestrine: the backup copy C:\\AUTOEXEC.ATS of C:\\AUTOEXEC.BAT was not made\n";

class DamagedDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testhost::find_program("mkfs.fat").empty() && !e2e::fs::exists("/sbin/mkfs.fat"))
            GTEST_SKIP() << "dosfstools is not installed";
        if (testhost::find_program("mcopy").empty())
            GTEST_SKIP() << "mtools is not installed";
        image_ = pc_.root() / "c.img";
        std::string mkfs = testhost::find_program("mkfs.fat");
        // With -C mkfs.fat creates the file itself, 20480 blocks of 1024 bytes, or 20 MiB. That is
        // small enough not to become FAT32, whose boot sector has zeros where cross_link reads the
        // root size.
        ASSERT_EQ(e2e::run_program({ mkfs.empty() ? "/sbin/mkfs.fat" : mkfs, "-C", image_.string(), "20480" })
                      .status,
            0);
        // The hard disk of the other tests, copied onto the image.
        TempPc files;
        bootpc::put_hard_disk(files);
        // Both files need content, since an empty file's directory entry has start cluster 0 and
        // there would be nothing to share.
        files.put('C', "ONE.TXT", std::string(3000, '1'));
        files.put('C', "TWO.TXT", std::string(3000, '2'));
        std::vector<std::string> arguments { testhost::find_program("mcopy"), "-s", "-i", image_.string() };
        for (const auto& entry : e2e::fs::directory_iterator(files.host_path('C', "")))
            arguments.push_back(entry.path().string());
        arguments.push_back("::");
        ASSERT_EQ(e2e::run_program(arguments).status, 0);
        // Done last, as mcopy needs a sound volume to copy onto. The names are in directory form:
        // eight characters padded with spaces, then the extension, no dot.
        cross_link("ONE     TXT", "TWO     TXT");
        pc_.map('C', image_);
    }

    // The second file's entry gets the first one's start cluster.
    void cross_link(const std::string& first, const std::string& second)
    {
        std::fstream file(image_, std::ios::binary | std::ios::in | std::ios::out);
        std::string boot(512, '\0');
        file.read(boot.data(), 512);
        // Little-endian, through unsigned char so that a byte above 0x7F is not sign-extended: 00
        // 02 gives 512.
        auto u16 = [&](std::size_t at) {
            return std::size_t(static_cast<unsigned char>(boot[at]))
                | std::size_t(static_cast<unsigned char>(boot[at + 1])) << 8;
        };
        // The root directory follows the reserved sectors and the FATs. With 1 reserved sector and
        // 2 FATs of 40 sectors at 512 bytes, it starts at (1 + 2 * 40) * 512 = 41472.
        const std::size_t root
            = (u16(14) + std::size_t(static_cast<unsigned char>(boot[16])) * u16(22)) * u16(11);
        std::string entries(u16(17) * 32, '\0');
        file.seekg(static_cast<std::streamoff>(root));
        file.read(entries.data(), static_cast<std::streamsize>(entries.size()));
        std::size_t a = std::string::npos, b = std::string::npos;
        for (std::size_t at = 0; at < entries.size(); at += 32) {
            if (entries.compare(at, 11, first) == 0)
                a = at;
            if (entries.compare(at, 11, second) == 0)
                b = at;
        }
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        // Bytes 26 and 27 of an entry hold its start cluster. The FAT itself stays as it was, so
        // both names now lead into the first file's chain.
        file.seekp(static_cast<std::streamoff>(root + b + 26));
        file.write(entries.data() + a + 26, 2);
    }

    std::string type(const std::string& name)
    {
        return e2e::run_program({ testhost::find_program("mtype"), "-i", image_.string(), "::" + name }).out;
    }

    TempPc pc_;
    e2e::fs::path image_;
};

TEST_F(DamagedDisk, MultiBoot_EndsWith1AndSaysWhyAndWhatWasNotMade)
{
    auto run = pc_.run({ game_cd, "M" }, "<enter><space>");
    EXPECT_EQ(run.status, 1);
    // Compared whole, so one extra or repeated note fails the test too.
    EXPECT_EQ(run.err, damaged + no_backups + "kestrine: C:\\CONFIG.SYS was not written\n");
    EXPECT_EQ(type("CONFIG.SYS"), bootpc::config_sys);
    EXPECT_EQ(type("AUTOEXEC.BAT"), bootpc::autoexec_bat);
    for (const auto& screen : run.screens)
        EXPECT_FALSE(screen.contains("damaged")) << "the notes never reach the DOS screens";
}

TEST_F(DamagedDisk, BootDisk_GoesOnAndSaysTheBackupsWereNotMade)
{
    pc_.drive('A');
    auto run = pc_.run({ game_cd }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(bootpc::bootable(pc_));
    EXPECT_NE(run.err.find(damaged + no_backups), std::string::npos) << run.err;
    // The search restarts one past the first hit. A missing note would slip through here, but the
    // check above has already caught that.
    EXPECT_EQ(run.err.find("damaged", run.err.find("damaged") + 1), std::string::npos) << "once";
}

} // namespace
