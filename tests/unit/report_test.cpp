/*
 * Runs the boot-disk routines against a PC set up by the fixture: adding the re-run lines to a new
 * AUTOEXEC.BAT, ending the report screen by key, and taking the re-run lines out again after the
 * boot. Each test fills drives and config first, then calls start, then the routine under test,
 * and reads the result from the drives or from the global output list. That list, outdata with its
 * length outlen, is shared by the tests, so those that depend on it refill it through setoutdata.
 * Routines that end the program do so by an exception, which end_of turns into a value to compare.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrine/report.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "unit/pc_fixture.h"

namespace {

using testpc::exit_code_of;

std::vector<std::string> outlines()
{
    std::vector<std::string> lines;
    // The list counts from 1 and outlen is the index of its last line, so the loop includes outlen
    // itself.
    for (int i = 1; i <= kestrine::outlen; ++i)
        lines.push_back(kestrine::outdata[i].str());
    return lines;
}

void setoutdata(const std::vector<std::string>& lines)
{
    // Setting the length to 0 discards what an earlier case left. Each line then goes in at outlen
    // + 1, one place past the end, which depends on addtolist moving outlen on.
    kestrine::outlen = 0;
    for (const auto& line : lines)
        kestrine::addtolist(line, kestrine::outlen + 1);
}

std::string dos_text(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

// Brackets keep line borders visible in a failure message: a line of one blank shows as [ ], an
// empty one as [], and two lines can't pass for one longer line.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "[" + line + "]";
    return text;
}

struct RebootCase {
    const char* name;
    const char* cd;
    bool change;
    const char* changestr;
    std::vector<std::string> appended;
};

TEST(Report, Addrebootlines_AppendsTheChangeAndTheStartDirectory)
{
    // The start directory is split into a drive line and a CD line, so D:\SETUP gives "D:" and "CD
    // \SETUP", and a root gives "CD \". A CHANGEDIR pair goes in front of the blank separator, and
    // is added when the flag is set and the directory exists.
    const RebootCase cases[] = {
        { "root of a CD-ROM drive", "D:\\", false, "", { " ", "D:", "CD \\", "KESTRINE CHECK" } },
        { "CHANGEDIR present", "C:\\GAMES\\FLY", true, "C:\\GAMES\\FLY",
            { "C:", "CD \\GAMES\\FLY", " ", "C:", "CD \\GAMES\\FLY", "KESTRINE CHECK" } },
        { "CHANGEDIR elsewhere", "D:\\SETUP", true, "C:\\GAMES",
            { "C:", "CD \\GAMES", " ", "D:", "CD \\SETUP", "KESTRINE CHECK" } },
        { "CHANGEDIR missing", "C:\\GAMES\\FLY", true, "C:\\GAMES\\JET",
            { " ", "C:", "CD \\GAMES\\FLY", "KESTRINE CHECK" } },
        { "CHANGEDIR not set", "C:\\GAMES\\FLY", false, "C:\\GAMES",
            { " ", "C:", "CD \\GAMES\\FLY", "KESTRINE CHECK" } },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        // These files bring the directories C:\GAMES, C:\GAMES\FLY and D:\SETUP into being.
        // C:\GAMES\JET is left out on purpose for the missing case.
        pc.put('C', "GAMES\\FLY\\FLY.EXE", "fly");
        pc.put('D', "SETUP\\SETUP.EXE", "setup");
        pc.config.cd = c.cd;
        pc.start();
        setoutdata({ "@ECHO OFF", "PATH C:\\DOS" });
        Line changestr = c.changestr;
        kestrine::addrebootlines(changestr, c.change);
        std::vector<std::string> expected { "@ECHO OFF", "PATH C:\\DOS" };
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(joined(outlines()), joined(expected)) << c.name;
        EXPECT_EQ(changestr, c.changestr) << c.name << ": only read";
    }
}

// The defaults describe a routine that came back normally: code -1 and no warm boot.
struct End {
    int code = -1;
    bool warm_boot = false;
};

// Catches ProgramEnd alone; any other exception passes through and fails the test.
template <typename Routine> End end_of(Routine routine)
{
    try {
        routine();
    } catch (const platform::ProgramEnd& end) {
        return { end.code, end.warm_boot };
    }
    return {};
}

TEST(Report, Showreport_EscEndsWith1AndOtherKeysDoNothing)
{
    // The second sequence puts other keys before Esc. Had one of them started the reboot, the exit
    // code, the floppy or outlen would show it.
    for (const char* keys : { "<esc>", "<enter>x<up><f10><esc>" }) {
        for (bool multi : { false, true }) {
            testpc::Pc pc;
            pc.drive('A');
            pc.config.cd = "C:\\";
            pc.drive('C');
            pc.start(keys);
            setoutdata({ "@ECHO OFF" });
            End end = end_of([&] { kestrine::showreport("", false, false, multi); });
            EXPECT_EQ(end.code, 1) << keys;
            EXPECT_FALSE(end.warm_boot) << keys;
            EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAT")) << keys;
            EXPECT_EQ(kestrine::outlen, 1) << keys << ": no reboot lines";
        }
    }
}

TEST(Report, Showreport_SpaceRewritesTheFloppysAutoexecAndWarmBoots)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.BAT", dos_text({ "@ECHO OFF" }));
    // Gives C: a GAME directory, so that the current directory set next exists.
    pc.put('C', "GAME\\KESTRINE.INI", "");
    pc.config.cd = "C:\\GAME";
    pc.start("<enter><space>");
    setoutdata({ "@ECHO OFF" });
    End end = end_of([] { kestrine::showreport("", false, false, false); });
    EXPECT_TRUE(end.warm_boot);
    // With the change flag off there is no CHANGEDIR pair: the output line is followed by the
    // separator, drive, directory and program lines. The .BAK must hold the former file byte for
    // byte.
    EXPECT_EQ(
        pc.get('A', "AUTOEXEC.BAT"), dos_text({ "@ECHO OFF", " ", "C:", "CD \\GAME", "KESTRINE CHECK" }));
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAK"), dos_text({ "@ECHO OFF" }));
}

// The floppy's AUTOEXEC.BAT is this run's own by now; a .BAK there holds the
// user's file and is not replaced by it.
TEST(Report, Showreport_SpaceKeepsABakThatIsThereAlready)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.BAT", dos_text({ "@ECHO OFF" }));
    pc.put('A', "AUTOEXEC.BAK", dos_text({ "USER FILE" }));
    pc.put('C', "GAME\\KESTRINE.INI", "");
    pc.config.cd = "C:\\GAME";
    pc.start("<enter><space>");
    setoutdata({ "@ECHO OFF" });
    End end = end_of([] { kestrine::showreport("", false, false, false); });
    EXPECT_TRUE(end.warm_boot);
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAK"), dos_text({ "USER FILE" }));
}

TEST(Report, Showreport_MultiBootRebootsAtOnceAndWritesNothing)
{
    testpc::Pc pc;
    pc.drive('A');
    pc.put('C', "AUTOEXEC.BAT", "old\r\n");
    pc.config.cd = "C:\\";
    pc.start("<space>");
    setoutdata({ "@ECHO OFF" });
    // A change directory is passed with its flag set, yet outlen must stay 1: in multi-boot mode
    // the last argument wins and no re-run lines are added.
    End end = end_of([] { kestrine::showreport("C:\\", true, false, true); });
    EXPECT_TRUE(end.warm_boot);
    EXPECT_EQ(kestrine::outlen, 1);
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), "old\r\n");
    EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAT"));
}

// Every line differs, so a lost, doubled or moved line shows up in the comparison.
std::vector<std::string> numbered(int count)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i)
        lines.push_back("REM " + std::to_string(i));
    return lines;
}

// The first list is taken by value, so the caller's own list stays as it was and can be used in
// several cases.
std::vector<std::string> plus(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

struct RemoveCase {
    const char* name;
    std::string autoexec;
    // Lines left in AUTOEXEC.BAT afterwards; an empty list means a file of zero length, not a
    // missing one.
    std::vector<std::string> expected;
    // The new file holds less than the old one kept: AUTOEXEC.OLD stays whole.
    bool old_kept = false;
};

TEST(Report, Removelines_DropsTheLastThreeLinesAfterAKestrineLine)
{
    // Four lines are written for the re-run but three are dropped, so the blank separator stays
    // behind as the new last line.
    const std::vector<std::string> rerun { " ", "C:", "CD \\GAME", "KESTRINE CHECK" };
    // The limit of 240 applies to what is written back. With 238 + 4 lines, dropping three leaves
    // 239, which fit, so AUTOEXEC.OLD can go. With 300 + 4 lines, 301 would remain; the first 240
    // are written and AUTOEXEC.OLD is kept. A line is cut at 255 characters: "REM " and 251 x.
    // That loses text too, so the old file is kept there as well.
    const RemoveCase cases[] = {
        { "re-run lines", dos_text(plus({ "@ECHO OFF" }, rerun)), { "@ECHO OFF", " " } },
        { "with change-directory lines", dos_text(plus({ "@ECHO OFF", "C:", "CD \\GAMES" }, rerun)),
            { "@ECHO OFF", "C:", "CD \\GAMES", " " } },
        { "last line without KESTRINE", dos_text({ "@ECHO OFF", "KESTRINE CHECK", "PATH C:\\DOS" }),
            { "@ECHO OFF", "KESTRINE CHECK", "PATH C:\\DOS" } },
        { "kestrine in lower case", dos_text({ "@ECHO OFF", " ", "C:", "CD \\", "kestrine check" }),
            { "@ECHO OFF", " ", "C:", "CD \\", "kestrine check" } },
        { "KESTRINE anywhere in the last line", dos_text({ "A", "B", "C", "D", "CALL XKESTRINEX" }),
            { "A", "B" } },
        { "one line", dos_text({ "KESTRINE CHECK" }), {} },
        { "two lines", dos_text({ "C:", "KESTRINE CHECK" }), {} },
        { "three lines", dos_text({ "C:", "CD \\", "KESTRINE CHECK" }), {} },
        { "empty file", "", {} },
        { "no line end and Ctrl-Z",
            "@ECHO OFF\r\nKESTRINE CHECK\x1a"
            "junk",
            {} },
        { "105 lines", dos_text(numbered(105)), numbered(105) },
        // The lines past the store's 105 stay, and AUTOEXEC.OLD is deleted after.
        { "more lines than the store holds", dos_text(plus(numbered(110), rerun)),
            plus(numbered(110), { " " }) },
        { "more lines, no re-run lines", dos_text(numbered(120)), numbered(120) },
        // No more is held than a boot-disk run writes (240 lines, re-run lines
        // included); the file's own last line still tells re-run lines.
        { "as many lines as a boot-disk run writes", dos_text(plus(numbered(236), rerun)),
            plus(numbered(236), { " " }) },
        { "more lines than a boot-disk run writes", dos_text(numbered(5000)), numbered(240), true },
        { "more lines, re-run lines past the limit", dos_text(plus(numbered(300), rerun)), numbered(240),
            true },
        { "a line over 255 characters",
            dos_text({ "@ECHO OFF", "REM " + std::string(300, 'x'), "PATH C:\\DOS" }),
            { "@ECHO OFF", "REM " + std::string(251, 'x'), "PATH C:\\DOS" }, true },
        { "more lines, re-run lines just past the limit", dos_text(plus(numbered(238), rerun)),
            plus(numbered(238), { " " }) },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.put('A', "AUTOEXEC.BAT", c.autoexec);
        pc.start();
        // Success is -1 here, against the 1 that the failure test expects.
        EXPECT_EQ(exit_code_of(kestrine::removelines), -1) << c.name;
        EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), dos_text(c.expected)) << c.name;
        EXPECT_EQ(pc.exists('A', "AUTOEXEC.OLD"), c.old_kept) << c.name;
        if (c.old_kept) {
            // Where the new file is cut short, the old one is the sole full copy, so it must match
            // the input exactly.
            EXPECT_EQ(pc.get('A', "AUTOEXEC.OLD"), c.autoexec) << c.name;
        }
        // Dropping three lines from a file of one or two must stop at zero; a plain subtraction
        // would give -2 or -1.
        EXPECT_GE(kestrine::inlen, 0) << c.name;
    }
}

TEST(Report, Removelines_FailuresEndWith1)
{
    {
        SCOPED_TRACE("no A:\\AUTOEXEC.BAT: AUTOEXEC.OLD cannot be opened");
        testpc::Pc pc;
        // The drive has a disk but no file on it, unlike the next case, where A: is not set up at
        // all.
        pc.drive('A');
        pc.start("x");
        EXPECT_EQ(exit_code_of(kestrine::removelines), 1);
    }
    {
        SCOPED_TRACE("no disk in A:");
        testpc::Pc pc;
        pc.start("x");
        EXPECT_EQ(exit_code_of(kestrine::removelines), 1);
    }
    {
        SCOPED_TRACE("no command interpreter");
        testpc::Pc pc;
        pc.put('A', "AUTOEXEC.BAT", dos_text({ "@ECHO OFF", " ", "C:", "CD \\", "KESTRINE CHECK" }));
        // An empty COMSPEC leaves no interpreter to run. The file must then be unchanged, re-run
        // lines included, so the failure may not leave it half processed.
        pc.config.env.emplace_back("COMSPEC", "");
        pc.start("x");
        EXPECT_EQ(exit_code_of(kestrine::removelines), 1);
        EXPECT_EQ(
            pc.get('A', "AUTOEXEC.BAT"), dos_text({ "@ECHO OFF", " ", "C:", "CD \\", "KESTRINE CHECK" }));
    }
}

TEST(Report, Verifyboot_RestoresTheFloppyThenWaitsForAKey)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.BAT", dos_text({ "@ECHO OFF", " ", "C:", "CD \\", "KESTRINE CHECK" }));
    // The queued key answers the wait at the end of verifyboot.
    pc.start("x");
    kestrine::set_defaults();
    kestrine::list[kestrine::cmouse].use = true;
    kestrine::list[kestrine::ccdroma].use = true;
    EXPECT_EQ(exit_code_of(kestrine::verifyboot), -1);
    // Same result as removelines alone: three lines gone, the separator kept.
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), dos_text({ "@ECHO OFF", " " }));
}

} // namespace
