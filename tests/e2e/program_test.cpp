// Whole runs of the program driver: the command words, the order of the run and
// its ends.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using e2e::dos_lines;
using e2e::TempPc;

const std::string kIni = dos_lines({ "[KESTRINE_INI]", "[REQUIRED]", "HIMEM=YES", "[NOT_REQUIRED]", "PATH=YES",
    "[SOUNDCARDS]" });

void expect_banner(const e2e::Screen& screen)
{
    EXPECT_EQ(screen.line(1), "       ╔═══════════════════════════════╗");
    EXPECT_EQ(screen.line(2), "       ║ Kestrine v.971                ║");
    EXPECT_EQ(screen.line(4), "       ╚═══════════════════════════════╝");
    for (int y = 5; y <= 25; ++y)
        EXPECT_EQ(screen.line(y), "") << "row " << y;
    EXPECT_EQ(screen.x, 1);
    EXPECT_EQ(screen.y, 5);
    EXPECT_TRUE(screen.shown);
}

TEST(Program, CommandWords_VAndCheckInEitherOrderEndAtOnceWithoutTheSettingsFile)
{
    for (auto words : { std::vector<std::string> { "V", "CHECK" }, std::vector<std::string> { "check", "v" },
             std::vector<std::string> { "M", "/M", "V" } }) {
        TempPc pc;
        pc.drive('C');
        auto run = pc.run(words);
        EXPECT_EQ(run.status, 0) << words[0];
        ASSERT_EQ(run.screens.size(), 1u) << "no wait for a key: " << words[0];
        EXPECT_EQ(run.last().event, "exit 0");
        expect_banner(run.last());
    }
}

TEST(Program, MissingAutoexec_ShowsTheFailureAndEndsWith1BeforeAnyFileIsWritten)
{
    TempPc pc;
    pc.put('C', "CONFIG.SYS", dos_lines({ "DEVICE=C:\\DOS\\HIMEM.SYS" }));
    pc.put('C', "GAME\\KESTRINE.INI", kIni);
    auto run = pc.run({ "--cd=C:\\GAME", "M" }, e2e::keys::to_analysis() + "x");
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.screens.size(), 2u);
    const auto& failure = run.screens[run.screens.size() - 2];
    EXPECT_EQ(failure.event, "key");
    EXPECT_EQ(failure.line(1), "Unable to read c:\\autoexec.bat");
    EXPECT_EQ(run.last().event, "exit 1");
    expect_banner(run.last());
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), dos_lines({ "DEVICE=C:\\DOS\\HIMEM.SYS" }));
}

TEST(Program, MultiBoot_RefusesAFileLongerThanTheStoreAndWritesNothing)
{
    TempPc pc;
    std::vector<std::string> lines;
    for (int i = 1; i <= 106; ++i)
        lines.push_back("REM line " + std::to_string(i));
    const std::string config = dos_lines(lines);
    pc.put('C', "CONFIG.SYS", config);
    pc.put('C', "AUTOEXEC.BAT", dos_lines({ "PATH C:\\DOS" }));
    pc.put('C', "GAME\\KESTRINE.INI", kIni);
    auto run = pc.run({ "--cd=C:\\GAME", "M" }, e2e::keys::to_analysis() + "x");
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.screens.size(), 2u);
    const auto& refusal = run.screens[run.screens.size() - 2];
    EXPECT_TRUE(refusal.contains("C:\\CONFIG.SYS has more than 105 lines.")) << refusal.line(6);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), config);
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), dos_lines({ "PATH C:\\DOS" }));
}

TEST(Program, VerificationRun_EndsWith0AndLeavesTheBannerAboveThePrompt)
{
    TempPc pc;
    pc.put('C', "GAME\\KESTRINE.INI", kIni);
    pc.put('A', "AUTOEXEC.BAT", dos_lines({ "@ECHO OFF", " ", "C:", "CD \\GAME", "KESTRINE CHECK" }));
    auto run = pc.run({ "--cd=C:\\GAME", "CHECK", "M" }, "x");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.last().event, "exit 0");
    expect_banner(run.last());
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), dos_lines({ "@ECHO OFF", " " }));
}

} // namespace
