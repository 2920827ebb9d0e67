// Whole runs on a FreeDOS PC: C:\ as FreeDOS 1.3's installer leaves it, the
// boot disk made from FDCONFIG.SYS and FDAUTO.BAT, M refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/bootpc.h"
#include "e2e/freedospc.h"
#include "e2e/harness.h"

namespace {

using bootpc::game_cd;
using e2e::TempPc;
using freedospc::fdauto;
using freedospc::fdconfig;
using freedospc::put_freedos;

// Cuts by count, not by content: the last rerun_lines.size() lines go, whatever they say. The size
// check keeps the unsigned subtraction from wrapping around; a shorter list comes back unchanged
// and then fails the caller's comparison.
std::vector<std::string> without_rerun_lines(std::vector<std::string> lines)
{
    if (lines.size() >= bootpc::rerun_lines.size())
        lines.resize(lines.size() - bootpc::rerun_lines.size());
    return lines;
}

TEST(FreedosRun, BootDisk_FromFdconfigAndFdautoWithFreeDosKernel)
{
    TempPc pc;
    put_freedos(pc);
    pc.drive('A');
    auto run = pc.run({ game_cd }, e2e::keys::standard_run(true));
    ASSERT_EQ(run.status, 0) << run.err;
    // The contents are compared, not just the names, so an empty or wrong system file would fail.
    EXPECT_EQ(pc.get('A', "KERNEL.SYS"), "kernel");
    EXPECT_EQ(pc.get('A', "COMMAND.COM"), "command");
    EXPECT_FALSE(pc.exists('A', "FDCONFIG.SYS")) << "the floppy's kernel reads its CONFIG.SYS";
    const std::vector<std::string> config = {
        "DEVICEHIGH=C:\\FREEDOS\\BIN\\JEMMEX.EXE NOEMS X=TEST I=TEST NOVME NOINVLPG",
        "DOS=HIGH",
        "DEVICEHIGH=C:\\FREEDOS\\BIN\\UDVD2.SYS /D:FDCD0001",
    };
    EXPECT_EQ(e2e::split_dos_lines(pc.get('A', "CONFIG.SYS")), config);
    // The order matters when the floppy starts: DOSDIR must be set before PATH uses %DOSDIR%, and
    // CTMOUSE has no folder, so it is found through PATH.
    const std::vector<std::string> autoexec = {
        "@ECHO OFF",
        "SET DOSDIR=C:\\FREEDOS",
        "SET PATH=%DOSDIR%\\BIN",
        "LH C:\\FREEDOS\\BIN\\SHSUCDX.COM /D:FDCD0001",
        "LH CTMOUSE",
    };
    // This run reboots, so AUTOEXEC.BAT ends with the rerun lines; they are cut off before
    // comparing and their text is not checked here.
    EXPECT_EQ(without_rerun_lines(e2e::split_dos_lines(pc.get('A', "AUTOEXEC.BAT"))), autoexec);
    // The backups are of the files FreeDOS reads, under their names.
    EXPECT_EQ(pc.get('C', "FDCONFIG.ATS"), fdconfig);
    EXPECT_EQ(pc.get('C', "FDAUTO.ATS"), fdauto);
    // A backup under the MS-DOS names would mean that the wrong pair of files had been taken as
    // the start-up files.
    EXPECT_FALSE(pc.exists('C', "CONFIG.ATS"));
    EXPECT_FALSE(pc.exists('C', "AUTOEXEC.ATS"));
}

TEST(FreedosRun, Explain_NamesFreeDosLinesTaken)
{
    TempPc pc;
    put_freedos(pc);
    pc.drive('A');
    // No keys are passed: the explanation is read from standard output, not from screens.
    auto run = pc.run({ game_cd, "--explain" });
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* text :
        { "JEMMEX.EXE NOEMS X=TEST", "SHSUCDX.COM /D:FDCD0001", "SET DOSDIR=C:\\FREEDOS" })
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
}

TEST(FreedosRun, MultiBoot_IsRefusedAndNothingChanges)
{
    TempPc pc;
    put_freedos(pc);
    auto run = pc.run({ game_cd, "M" }, "<space>");
    EXPECT_EQ(run.status, 1) << run.err;
    // An ASSERT, because screens[0] below needs at least one screen.
    ASSERT_FALSE(run.screens.empty());
    EXPECT_NE(run.screens[0].line(6).find("This computer starts FreeDOS"), std::string::npos)
        << run.screens[0].line(6);
    EXPECT_EQ(pc.get('C', "FDCONFIG.SYS"), fdconfig);
    EXPECT_EQ(pc.get('C', "FDAUTO.BAT"), fdauto);
    EXPECT_FALSE(pc.exists('C', "FDCONFIG.ATS"));
    // FreeDOS reads FDCONFIG.SYS here, so a refused run must not leave a new CONFIG.SYS beside it.
    EXPECT_FALSE(pc.exists('C', "CONFIG.SYS"));

    // The explanation of that run fails as the run does.
    auto explained = pc.run({ game_cd, "--explain", "M" });
    // The refusal goes to standard error and standard output stays empty, so no partial
    // explanation is printed before the failure.
    EXPECT_EQ(explained.status, 1) << explained.err;
    EXPECT_NE(explained.err.find("This computer starts FreeDOS"), std::string::npos) << explained.err;
    EXPECT_EQ(explained.out, "");
}

} // namespace
