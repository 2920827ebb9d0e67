// Whole verification runs on a boot floppy made by a boot-disk run: the re-run
// lines come off A:\AUTOEXEC.BAT, and the drivers the settings file asks for
// are checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

using bootpc::expect_dialog;
using bootpc::game_cd;
using e2e::TempPc;

// A boot-disk run that ends at the reboot.
void make_boot_floppy(TempPc& pc, bool mouse_and_cdrom = true)
{
    bootpc::put_hard_disk(pc, true, mouse_and_cdrom);
    pc.drive('A');
    auto run = pc.run({ game_cd }, e2e::keys::standard_run(true));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(e2e::split_dos_lines(pc.get('A', "AUTOEXEC.BAT")).back(), "KESTRINE CHECK");
}

void expect_passed(const e2e::Screen& screen)
{
    expect_dialog(screen, 4, 4, 55, 8, true,
        { { 6, 5, 'F', "All drivers appear to be installed correctly." },
            { 6, 7, 'E', "Press any key to exit to DOS" } });
}

void expect_failed(const e2e::Screen& screen, bool mouse, bool cdrom)
{
    expect_dialog(screen, 4, 4, 68, 12, true,
        { { 20, 5, 'E', "*** WARNING ***" },
            { 6, 6, 'F', mouse ? "Mouse installed successfully" : "A mouse driver was not detected" },
            { 6, 7, 'F',
                cdrom ? "CD-ROM drivers were successfully installed" : "CD-ROM drivers were not detected" },
            { 6, 9, 'F', "You may need to modify what has been loaded in" },
            { 6, 10, 'F', "the config.sys and autoexec.bat files on the boot disk." },
            { 6, 11, 'E', "Press any key to exit to DOS" } });
}

struct CheckCase {
    const char* name;
    std::vector<std::string> machine;
    bool mouse, cdrom;
};

TEST(VerifyRun, AfterABootDiskRun_RestoresTheFloppyAndReportsTheDrivers)
{
    const CheckCase cases[] = {
        { "mouse driver and CD-ROM", { "--mouse", "driver", "--cdrom", "D" }, true, true },
        { "two CD-ROM drives", { "--mouse=driver", "--cdrom=DE" }, true, true },
        { "neither", {}, false, false },
        { "a lone IRET is no mouse driver", { "--mouse=iret", "--cdrom=D" }, false, true },
        // Only the CD-ROM check fails: the mouse line still says it is installed.
        { "mouse driver only", { "--mouse=driver" }, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPc pc;
        make_boot_floppy(pc);
        auto rerun = e2e::split_dos_lines(pc.get('A', "AUTOEXEC.BAK"));
        rerun.push_back(" ");

        auto arguments = c.machine;
        arguments.push_back(game_cd);
        arguments.push_back("CHECK");
        auto run = pc.run(arguments, "x");
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.screens.size(), 2u);
        if (c.mouse && c.cdrom)
            expect_passed(run.screens[0]);
        else
            expect_failed(run.screens[0], c.mouse, c.cdrom);
        EXPECT_EQ(run.last().event, "exit 0");
        bootpc::expect_banner(run.last());
        EXPECT_EQ(e2e::split_dos_lines(pc.get('A', "AUTOEXEC.BAT")), rerun);
        EXPECT_FALSE(pc.exists('A', "AUTOEXEC.OLD"));
    }
}

TEST(VerifyRun, ChecksTheSettingsFileDoesNotAskFor_Pass)
{
    TempPc pc;
    make_boot_floppy(pc, false);
    auto run = pc.run({ game_cd, "CHECK" }, "x");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 2u);
    expect_passed(run.screens[0]);
}

// The mouse line speaks of success whenever the mouse check did not fail,
// also when the settings file did not ask for it.
TEST(VerifyRun, OnlyTheCdromCheckFails_SaysTheMouseIsInstalledUntested_Quirk)
{
    TempPc pc;
    make_boot_floppy(pc, false);
    pc.put('C', "GAME\\KESTRINE.INI", e2e::dos_lines({ "[KESTRINE_INI]", "[REQUIRED]", "CDROM=YES" }));
    auto run = pc.run({ game_cd, "CHECK" }, "x");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 2u);
    expect_failed(run.screens[0], true, false);
}

TEST(VerifyRun, ASecondCheck_LeavesTheRestoredFloppyAsItIs)
{
    TempPc pc;
    make_boot_floppy(pc);
    const std::vector<std::string> machine { "--mouse=driver", "--cdrom=D", game_cd, "CHECK" };
    ASSERT_EQ(pc.run(machine, "x").status, 0);
    const std::string restored = pc.get('A', "AUTOEXEC.BAT");
    auto run = pc.run(machine, "x");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), restored);
}

// An AUTOEXEC.OLD already on the floppy stops the rename: the current
// AUTOEXEC.BAT is restored where it is and the other file stays as it was.
TEST(VerifyRun, AnAutoexecOldOnTheFloppy_IsLeftAloneAndTheCurrentFileRestored)
{
    TempPc pc;
    make_boot_floppy(pc);
    std::vector<std::string> lines = e2e::split_dos_lines(pc.get('A', "AUTOEXEC.BAT"));
    lines.resize(lines.size() - 3);
    const std::string stale = e2e::dos_lines({ "@ECHO OFF", "C:\\OLD\\STALE.EXE" });
    pc.put('A', "AUTOEXEC.OLD", stale);
    auto run = pc.run({ "--mouse=driver", "--cdrom=D", game_cd, "CHECK" }, "x");
    EXPECT_EQ(run.status, 0);
    expect_passed(run.screens[0]);
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), e2e::dos_lines(lines));
    EXPECT_EQ(pc.get('A', "AUTOEXEC.OLD"), stale);
}

// A verification run cut short right after its rename left AUTOEXEC.OLD and
// no AUTOEXEC.BAT: the next one restores the floppy from it and keeps it.
TEST(VerifyRun, OnlyAutoexecOldOnTheFloppy_TheFloppyIsRestoredFromIt)
{
    TempPc pc;
    make_boot_floppy(pc);
    const std::string written = pc.get('A', "AUTOEXEC.BAT");
    std::vector<std::string> lines = e2e::split_dos_lines(written);
    lines.resize(lines.size() - 3);
    pc.put('A', "AUTOEXEC.OLD", written);
    e2e::fs::remove(pc.host_path('A', "AUTOEXEC.BAT"));
    auto run = pc.run({ "--mouse=driver", "--cdrom=D", game_cd, "CHECK" }, "x");
    EXPECT_EQ(run.status, 0);
    expect_passed(run.screens[0]);
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), e2e::dos_lines(lines));
    EXPECT_EQ(pc.get('A', "AUTOEXEC.OLD"), written);
}

// Killed at any call that changes a folder: A:\AUTOEXEC.BAT is there after
// every stop, and the next run ends as a whole run does, with no AUTOEXEC.OLD.
TEST(VerifyRun, Killed_AtAnyChangeTheFloppyKeepsAnAutoexecAndTheNextRunTidiesUp)
{
    const std::string strace = testhost::find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    const std::vector<std::string> machine { "--mouse=driver", "--cdrom=D", game_cd, "CHECK" };
    std::string restored;
    {
        TempPc pc;
        make_boot_floppy(pc);
        ASSERT_EQ(pc.run(machine, "x").status, 0);
        restored = pc.get('A', "AUTOEXEC.BAT");
    }
    int kills = 0;
    for (const char* call :
        { "write", "fchmod", "fsync", "syncfs", "renameat", "renameat2", "unlinkat", "linkat" }) {
        for (int when = 1; when < 100; ++when) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
            TempPc pc;
            make_boot_floppy(pc);
            pc.wrap(e2e::killed_at_call(strace, call, when));
            auto killed = pc.run(machine, "x");
            pc.wrap({});
            EXPECT_TRUE(pc.exists('A', "AUTOEXEC.BAT"));
            if (killed.status != 128 + 9)
                break;
            ++kills;
            EXPECT_EQ(pc.run(machine, "x").status, 0);
            EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), restored);
            EXPECT_FALSE(pc.exists('A', "AUTOEXEC.OLD"));
        }
    }
    EXPECT_GT(kills, 0);
}

TEST(VerifyRun, NoFloppyAutoexec_ShowsTheLoadFailureAndEndsWith1)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.drive('A');
    auto run = pc.run({ game_cd, "CHECK" }, "x");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.screens.size(), 2u);
    EXPECT_EQ(run.screens[0].line(1), "Unable to load A:\\AUTOEXEC.OLD");
    EXPECT_EQ(run.screens[0].fg_at(1, 1), 'F');
    bootpc::expect_banner(run.last());
}

TEST(VerifyRun, NoInterpreter_ShowsTheRestoreFailureAndKeepsTheFloppy)
{
    TempPc pc;
    make_boot_floppy(pc);
    const std::string autoexec = pc.get('A', "AUTOEXEC.BAT");
    auto run = pc.run({ game_cd, "CHECK", "--env", "COMSPEC=" }, "x");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.screens.size(), 2u);
    EXPECT_EQ(run.screens[0].line(1), "Unable to restore autoexec.bat file");
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), autoexec);
}

} // namespace
