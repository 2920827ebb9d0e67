// Multi-boot mode switches C:\CONFIG.SYS and C:\AUTOEXEC.BAT together: a run
// stopped at any write leaves both old or both new, or a next M run that
// completes the switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kestrine/program.h"
#include "kestrine/store.h"
#include "platform/fat/host_file.h"
#include "platform/internal.h"
#include "unit/disk_tools.h"
#include "unit/pc_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string old_config = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=20\r\n";
const std::string old_autoexec = "@ECHO OFF\r\nPATH C:\\DOS\r\n";
const std::string ini = "[KESTRINE_INI]\r\n[REQUIRED]\r\nHIMEM=YES\r\n[NOT_REQUIRED]\r\nPATH=YES\r\n";

// The opening screen, then the space bar at the report.
constexpr const char* m_keys = "<enter><space>";

int run_m(testpc::Pc& pc)
{
    kestrine::outlen = 0; // as in a new process
    pc.config.command_tail = "M";
    pc.config.cd = "C:\\GAME";
    pc.start(m_keys);
    return platform::run(kestrine::main);
}

class MenuSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!disk_tools::installed("mkfs.fat") || !disk_tools::installed("mcopy"))
            GTEST_SKIP() << "dosfstools or mtools is not installed";
        image_ = (pc_.root() / "c.img").string();
    }

    // C: as a 20 MB hard-disk volume with the start-up files and the game.
    void make_disk()
    {
        fs::remove(image_);
        ASSERT_TRUE(disk_tools::run("mkfs.fat", { "-C", image_, "20480" }).ok());
        ASSERT_TRUE(disk_tools::mtool("mmd", image_, { "::DOS", "::GAME" }).ok());
        put("CONFIG.SYS", old_config);
        put("AUTOEXEC.BAT", old_autoexec);
        put("DOS/HIMEM.SYS", "himem");
        put("GAME/KESTRINE.INI", ini);
        pc_.config.drives['C'] = image_;
    }
    void put(const std::string& name, const std::string& content)
    {
        fs::path host = pc_.root() / "put.tmp";
        std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
        ASSERT_TRUE(disk_tools::mtool("mcopy", image_, { "-o", host.string(), "::" + name }).ok()) << name;
    }
    std::string type(const std::string& name)
    {
        return disk_tools::mtool("mtype", image_, { "::" + name }).out;
    }

    testpc::Pc pc_;
    std::string image_;
};

TEST_F(MenuSwitch, Killed_AtAnyWriteTheNextRunEndsWithBothFilesSwitched)
{
    // The pair a whole run writes.
    make_disk();
    ASSERT_EQ(run_m(pc_), 0);
    const std::string new_config = type("CONFIG.SYS"), new_autoexec = type("AUTOEXEC.BAT");
    ASSERT_NE(new_config.find("[QUARVENTOS]"), std::string::npos);
    ASSERT_NE(new_autoexec.find(":QUARVENTOS"), std::string::npos);

    int half = 0;
    for (int budget = 0; budget < 200; ++budget) {
        SCOPED_TRACE(budget);
        make_disk();
        platform::fat::set_write_budget_for_tests(budget);
        int status = run_m(pc_);
        platform::fat::set_write_budget_for_tests(-1);
        const std::string config = type("CONFIG.SYS"), autoexec = type("AUTOEXEC.BAT");
        EXPECT_TRUE(config == old_config || config == new_config);
        EXPECT_TRUE(autoexec == old_autoexec || autoexec == new_autoexec);
        half += config == new_config && autoexec == old_autoexec;
        // The next run: a PC already switched refuses, any other is switched now.
        run_m(pc_);
        EXPECT_EQ(type("CONFIG.SYS"), new_config);
        EXPECT_EQ(type("AUTOEXEC.BAT"), new_autoexec);
        if (status == 0)
            break;
    }
    EXPECT_GT(half, 0) << "no stop fell between the two files";
}

// The same stop on a folder, made by hand: the menu's CONFIG.SYS, the old
// AUTOEXEC.BAT. A menu of the user's own is still refused.
TEST(MenuSwitchFolder, CutShort_NextRunCompletesItAndAUsersOwnMenuIsRefused)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", old_config);
    pc.put('C', "AUTOEXEC.BAT", old_autoexec);
    pc.put('C', "DOS\\HIMEM.SYS", "himem");
    pc.put('C', "GAME\\KESTRINE.INI", ini);
    ASSERT_EQ(run_m(pc), 0);
    const std::string new_config = pc.get('C', "CONFIG.SYS"), new_autoexec = pc.get('C', "AUTOEXEC.BAT");

    pc.put('C', "AUTOEXEC.BAT", old_autoexec);
    ASSERT_EQ(run_m(pc), 0);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), new_config);
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), new_autoexec);

    // A menu of the user's own: refused, nothing written.
    pc.put('C', "CONFIG.SYS", "[MENU]\r\nMENUITEM=WIN\r\n[WIN]\r\nFILES=30\r\n");
    pc.put('C', "AUTOEXEC.BAT", old_autoexec);
    pc.config.command_tail = "M";
    pc.start("<enter>x");
    EXPECT_EQ(platform::run(kestrine::main), 0);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "[MENU]\r\nMENUITEM=WIN\r\n[WIN]\r\nFILES=30\r\n");
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), old_autoexec);
}

} // namespace
