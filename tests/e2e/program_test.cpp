// Whole runs of the program driver: the command words, the order of the run and
// its ends.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using e2e::dos_lines;
using e2e::TempPc;

const std::string kIni = dos_lines(
    { "[KESTRINE_INI]", "[REQUIRED]", "HIMEM=YES", "[NOT_REQUIRED]", "PATH=YES", "[SOUNDCARDS]" });

// Checks the screen a run leaves behind: the box at the top, rows 5 to 25 empty, and the visible
// cursor at column 1 of row 5, where the DOS prompt will appear.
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
    // The cases vary the order and letter case of the words, and the last one repeats M, with and
    // without a slash, to show that V still ends the run at once.
    for (auto words : { std::vector<std::string> { "V", "CHECK" }, std::vector<std::string> { "check", "v" },
             std::vector<std::string> { "M", "/M", "V" } }) {
        TempPc pc;
        // The drive is left empty, so status 0 also proves that no settings file was needed.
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
    // With CONFIG.SYS in place, only the absent AUTOEXEC.BAT can stop the run.
    pc.put('C', "CONFIG.SYS", dos_lines({ "DEVICE=C:\\DOS\\HIMEM.SYS" }));
    pc.put('C', "GAME\\KESTRINE.INI", kIni);
    auto run = pc.run({ "--cd=C:\\GAME", "M" }, e2e::keys::to_analysis() + "x");
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.screens.size(), 2u);
    // The last screen is the one at exit, so the failure is the one before it. The size check
    // above keeps this unsigned index from wrapping.
    const auto& failure = run.screens[run.screens.size() - 2];
    EXPECT_EQ(failure.event, "key");
    EXPECT_EQ(failure.line(1), "Unable to read c:\\autoexec.bat");
    EXPECT_EQ(run.last().event, "exit 1");
    expect_banner(run.last());
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), dos_lines({ "DEVICE=C:\\DOS\\HIMEM.SYS" }));
}

// A file that the store cannot hold whole would lose lines in the menu's NORMAL
// section: more than 105 lines, or a line over 255 characters (a CONFIG.SYS with
// LF-only line ends is a single line to DOS).
TEST(Program, MultiBoot_RefusesAFileTheStoreCannotHoldWholeAndWritesNothing)
{
    std::vector<std::string> many;
    for (int i = 1; i <= 106; ++i)
        many.push_back("REM line " + std::to_string(i));
    // 40 lines stay well under the 105-line limit, but without a CR they make one line of about
    // 1,070 characters, so only the length limit can refuse the file.
    std::string lf_only;
    for (int i = 1; i <= 40; ++i)
        lf_only += "DEVICE=C:\\DOS\\DRIVER" + std::to_string(i) + ".SYS\n";
    // Each case breaks one limit in one file. In the last, "SET X=" and 250 x's make 256
    // characters, one too many, while CONFIG.SYS is acceptable.
    const struct {
        const char* what;
        std::string config, autoexec;
        const char* message;
    } cases[] = {
        { "106 lines", dos_lines(many), dos_lines({ "PATH C:\\DOS" }),
            "C:\\CONFIG.SYS has more than 105 lines." },
        { "LF line ends", lf_only, dos_lines({ "PATH C:\\DOS" }),
            "C:\\CONFIG.SYS has a line over 255 characters." },
        { "a long AUTOEXEC.BAT line", dos_lines({ "FILES=30" }),
            dos_lines({ "@ECHO OFF", "SET X=" + std::string(250, 'x') }),
            "C:\\AUTOEXEC.BAT has a line over 255 characters." },
    };
    for (const auto& c : cases) {
        TempPc pc;
        pc.put('C', "CONFIG.SYS", c.config);
        pc.put('C', "AUTOEXEC.BAT", c.autoexec);
        pc.put('C', "GAME\\KESTRINE.INI", kIni);
        // The final x answers the wait at the warning.
        auto run = pc.run({ "--cd=C:\\GAME", "M" }, e2e::keys::to_analysis() + "x");
        EXPECT_EQ(run.status, 1) << c.what;
        ASSERT_GE(run.screens.size(), 2u) << c.what;
        const auto& refusal = run.screens[run.screens.size() - 2];
        EXPECT_TRUE(refusal.contains("*** WARNING ***")) << c.what;
        EXPECT_TRUE(refusal.contains(c.message)) << c.what << ": " << refusal.line(6);
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), c.config) << c.what;
        EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), c.autoexec) << c.what;
    }
}

// Blank lines past the 105th lose nothing when they are dropped.
TEST(Program, MultiBoot_BlankLinesAfterThe105thAreNoReasonToRefuse)
{
    TempPc pc;
    std::vector<std::string> lines;
    // Exactly 105 lines, the most that is accepted.
    for (int i = 1; i <= 105; ++i)
        lines.push_back("REM line " + std::to_string(i));
    // The blank tail mixes empty, space-only and tab-only lines, and ends with a bare LF.
    pc.put('C', "CONFIG.SYS", dos_lines(lines) + "\r\n  \r\n\t\r\n\n");
    pc.put('C', "AUTOEXEC.BAT", dos_lines({ "PATH C:\\DOS" }));
    pc.put('C', "GAME\\KESTRINE.INI", kIni);
    auto run = pc.run({ "--cd=C:\\GAME", "M" }, e2e::keys::standard_run(false));
    // Status 1 is no refusal here: these keys leave the report with Esc, which ends a completed
    // run with 1.
    EXPECT_EQ(run.status, 1);
    for (const auto& screen : run.screens)
        EXPECT_FALSE(screen.contains("*** WARNING ***"));
    const std::string menu = pc.get('C', "CONFIG.SYS");
    // The section must hold all 105 lines, then a single one-space line before the next header, so
    // none of the blank tail was copied.
    EXPECT_NE(menu.find("[NORMAL]\r\n" + dos_lines(lines) + " \r\n[QUARVENTOS]"), std::string::npos) << menu;
}

TEST(Program, VerificationRun_EndsWith0AndLeavesTheBannerAboveThePrompt)
{
    TempPc pc;
    pc.put('C', "GAME\\KESTRINE.INI", kIni);
    // The last three lines are the ones that start the program again after a boot.
    pc.put('A', "AUTOEXEC.BAT", dos_lines({ "@ECHO OFF", " ", "C:", "CD \\GAME", "KESTRINE CHECK" }));
    auto run = pc.run({ "--cd=C:\\GAME", "CHECK", "M" }, "x");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.last().event, "exit 0");
    expect_banner(run.last());
    // The run removes those three lines and keeps what stood before them, even the line holding
    // one space.
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), dos_lines({ "@ECHO OFF", " " }));
}

} // namespace
