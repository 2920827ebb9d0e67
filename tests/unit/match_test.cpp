/*
 * Checks how two start-up lines are judged equivalent and when a rule may add its line.
 * lookforcommon reduces a line to a common part, islinethere looks among the stored lines for an
 * equivalent one and reports its position, and addline joins that search with the flags of one
 * entry in list. The last argument of all three picks device or program reading. The search and
 * addline work on the globals outdata, outlen and list, so the MatchStore fixture clears the
 * length and the flags around each of its tests, and a test fills the store before it asks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "kestrine/ruletable.h"
#include "kestrine/store.h"

namespace {

using kestrine::addline;
using kestrine::islinethere;
using kestrine::lookforcommon;

// The choice argument: true has a line read as a device line, false as a program line.
constexpr bool device = true;
constexpr bool program = false;

// A line and the exact text lookforcommon must return for it, including a leading equals sign or
// backslash where the result carries one.
struct CommonCase {
    const char* line;
    const char* common;
};

// Takes the table by reference to an array, so N is deduced and the range loop knows its end; a
// plain pointer would lose the length. EXPECT_EQ lets the remaining rows run after one fails.
template <std::size_t N> void check_common(const CommonCase (&cases)[N], bool choice)
{
    for (const auto& c : cases)
        EXPECT_EQ(lookforcommon(Line(c.line), choice).str(), c.common)
            << (choice ? "device" : "program") << ": " << c.line;
}

// The name starts after the last backslash or space before the extension and ends with the
// extension: DEVICE=C:\CD\CDDRV.SYS /D:MSCD001 gives CDDRV.SYS, with the switch dropped.
TEST(Match, Lookforcommon_DeviceLinesGiveTheDriversFileName)
{
    const CommonCase cases[] = {
        { "DEVICEHIGH=C:\\DOS\\EMM386.EXE NOEMS", "EMM386.EXE" },
        { "DEVICE=C:\\DOS\\HIMEM.SYS", "HIMEM.SYS" },
        { "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "HIMEM.SYS" },
        { "DEVICEHIGH = C:\\DOS\\SETVER.EXE", "SETVER.EXE" },
        { "DEVICE=C:\\CD\\CDDRV.SYS /D:MSCD001", "CDDRV.SYS" },
        // .SYS is looked for first.
        { "DEVICE=C:\\SB\\DRV.EXE /C:C:\\SB\\CFG.SYS", "CFG.SYS" },
        // Only a backslash or a space ends the name where the line has one.
        { "DEVICE=C:\\SCSI\\ASPI.EXE /CFG=B.SYS", "/CFG=B.SYS" },
        { "DEVICE=C:\\SB\\DRV.EXE /C:CFG.SYS", "/C:CFG.SYS" },
    };
    check_common(cases, device);
}

// With no backslash or space before the name, an equals sign or a colon ends the walk back, so
// DEVICE=C:HIMEM.SYS gives HIMEM.SYS. With none of these the name begins at the first character.
TEST(Match, Lookforcommon_DeviceNameWithoutPathStopsAtTheEqualsSign)
{
    const CommonCase cases[] = {
        { "DEVICE=HIMEM.SYS", "HIMEM.SYS" },
        { "DEVICEHIGH=HIMEM.SYS /TESTMEM:OFF", "HIMEM.SYS" },
        { "DEVICE=C:HIMEM.SYS", "HIMEM.SYS" },
        { "HIMEM.SYS", "HIMEM.SYS" },
        { ".SYS", ".SYS" },
    };
    check_common(cases, device);
}

// The leading equals sign keeps such a driver apart from names found by .SYS or .EXE, which come
// out without it. It is there even if the line has none: DEVICE C:\UTIL\DRV.COM gives =DRV.COM.
TEST(Match, Lookforcommon_DeviceLinesWithoutSysOrExeNeverMeetSysOrExeNames)
{
    const CommonCase cases[] = {
        { "DEVICE=C:\\UTIL\\DRV.COM /X", "=DRV.COM" },
        { "DEVICEHIGH = C:\\UTIL\\DRV.COM", "=DRV.COM" },
        { "DEVICE=DRV.COM", "=DRV.COM" },
        { "DEVICE C:\\UTIL\\DRV.COM", "=DRV.COM" },
        { "DEVICEHIGH=", "=" },
        // Settings keep their whole line behind a backslash: never a driver's name.
        { "DOS=HIGH", "\\DOS=HIGH" },
        { "FILES=30", "\\FILES=30" },
    };
    check_common(cases, device);
}

// A path decides first: LH C:\MOUSE\MOUSE.COM /Y gives the text after the last backslash up to the
// space, MOUSE.COM. Without a path a leading LH or LOADHIGH is passed over. A lone backslash and
// an empty line both give an empty name.
TEST(Match, Lookforcommon_ProgramLinesGiveTheProgramsName)
{
    const CommonCase cases[] = {
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001", "MSCDEX.EXE" },
        { "LH C:\\MOUSE\\MOUSE.COM /Y", "MOUSE.COM" },
        { "C:\\MOUSE\\MOUSE.COM", "MOUSE.COM" },
        { "\\", "" },
        { "LH MOUSE /Y", "MOUSE" },
        { "LOADHIGH MOUSE", "MOUSE" },
        // Neither path nor loader: the first word names the program.
        { "MOUSE /Y", "MOUSE" },
        { "DOSKEY", "DOSKEY" },
        { "@ECHO OFF", "@ECHO" },
        { "  KEYB GR", "KEYB" },
        { "", "" },
    };
    check_common(cases, program);
}

class MatchStore : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // Zeroes the length but leaves the old text in outdata, so a search that went past outlen
    // would meet lines of an earlier test.
    static void reset()
    {
        kestrine::outlen = 0;
        kestrine::list = {};
    }
    // Appends behind the lines already stored. The increment comes first, so the first line goes
    // to index 1 and the expected locations count from 1.
    static void store(std::initializer_list<const char*> lines)
    {
        for (const char* line : lines)
            kestrine::outdata[++kestrine::outlen] = line;
    }
};

TEST_F(MatchStore, Islinethere_EmptyStoreLeavesLocationAlone)
{
    // 42 is a position no search here could report, so it shows that a failed search writes
    // nothing.
    std::int16_t location = 42;
    EXPECT_FALSE(islinethere(Line("DEVICE=C:\\DOS\\HIMEM.SYS"), location, device));
    EXPECT_FALSE(islinethere(Line("C:\\MOUSE\\MOUSE.COM"), location, program));
    EXPECT_EQ(location, 42);
}

TEST_F(MatchStore, Islinethere_NamesTheLastEquivalentLine)
{
    // MOUSE.COM is stored at 3 and at 7 with different paths and switches. The expected 7 shows
    // that a later match replaces an earlier one.
    store({ "@ECHO OFF", "PATH C:\\DOS", "LH C:\\MOUSE\\MOUSE.COM", "SET BLASTER=A220", "PROMPT $P$G",
        "LH C:\\X.COM", "C:\\UTIL\\MOUSE.COM /Y", "SET SOUND=C:\\SB" });
    std::int16_t location = 0;
    EXPECT_TRUE(islinethere(Line("C:\\MOUSE\\MOUSE.COM"), location, program));
    EXPECT_EQ(location, 7);
    EXPECT_TRUE(islinethere(Line("@ECHO OFF"), location, program));
    EXPECT_EQ(location, 1);
}

// The store may change between two tests in any way, also by writing a line
// straight into outdata: what counts is the text stored now.
TEST_F(MatchStore, Islinethere_ComparesWithTheLinesStoredNow)
{
    // Both choices must give the same answers here, since the lines differ in their driver names
    // whichever way they are read.
    for (bool choice : { device, program }) {
        reset();
        store({ "FILES=30", "DEVICE=C:\\A\\ONE.SYS" });
        std::int16_t location = 0;
        EXPECT_TRUE(islinethere(Line("DEVICE=D:\\B\\ONE.SYS"), location, choice)) << choice;
        // Overwrites the slot without touching outlen, so a result remembered by store length
        // would still find ONE.SYS.
        kestrine::outdata[2] = "DEVICE=C:\\A\\TWO.SYS";
        EXPECT_FALSE(islinethere(Line("DEVICE=D:\\B\\ONE.SYS"), location, choice)) << choice;
        EXPECT_TRUE(islinethere(Line("DEVICE=D:\\B\\TWO.SYS"), location, choice)) << choice;
        reset();
        store({ "DEVICE=C:\\A\\TWO.SYS" });
        EXPECT_FALSE(islinethere(Line("DEVICE=D:\\B\\ONE.SYS"), location, choice)) << choice;
        // A device line whose common part is empty, stored and asked for again.
        reset();
        store({ "DEVICE" });
        // The expected result equals choice itself: as device lines DEVICE and DEVICEX are
        // equivalent, as program lines their first words differ.
        EXPECT_TRUE(islinethere(Line("DEVICEX"), location, choice) == choice) << choice;
        EXPECT_TRUE(islinethere(Line("DEVICEX"), location, choice) == choice) << choice;
    }
}

TEST_F(MatchStore, Islinethere_LeavesLocationAloneWhenNothingMatches)
{
    store({ "@ECHO OFF", "LH C:\\MOUSE\\MOUSE.COM" });
    std::int16_t location = 9;
    EXPECT_FALSE(islinethere(Line("C:\\DOS\\DOSKEY.COM"), location, program));
    EXPECT_EQ(location, 9);
}

TEST_F(MatchStore, Islinethere_SetPromptAndPathLinesAreFoundOnlyWhenEqual)
{
    // SETVER.EXE and PATHX.EXE hold SET and PATH inside a program name, which is enough to rule
    // out a match by common part: the same program with LH in front or on another drive is not
    // found.
    store({ "@ECHO OFF", "SET BLASTER=A220 I5 D1", "C:\\DOS\\SETVER.EXE", "C:\\SB\\PATHX.EXE" });
    std::int16_t location = 0;
    EXPECT_TRUE(islinethere(Line("SET BLASTER=A220 I5 D1"), location, program));
    EXPECT_EQ(location, 2);
    EXPECT_FALSE(islinethere(Line("SET BLASTER=A220 I7 D1"), location, program));
    // SETVER.EXE holds "SET": only an equal line counts.
    EXPECT_TRUE(islinethere(Line("C:\\DOS\\SETVER.EXE"), location, program));
    EXPECT_EQ(location, 3);
    EXPECT_FALSE(islinethere(Line("LH C:\\DOS\\SETVER.EXE"), location, program));
    EXPECT_FALSE(islinethere(Line("D:\\SB\\PATHX.EXE"), location, program));
    EXPECT_FALSE(islinethere(Line("PROMPT $P$G"), location, program));
    // Still 3 from the last hit, as the four failed searches in between left it alone.
    EXPECT_EQ(location, 3);
}

TEST_F(MatchStore, Islinethere_RemarkLinesAreFoundOnlyWhenEqual)
{
    store({ "@ECHO OFF", "C:\\DOS\\REMIND.EXE" });
    std::int16_t location = 0;
    // REMIND.EXE starts with "REM": no common-part comparison.
    EXPECT_FALSE(islinethere(Line("REMIND.EXE"), location, program));
    // The same program with a path no longer starts with REM, so its name REMIND.EXE is compared
    // and the stored line matches.
    EXPECT_TRUE(islinethere(Line("D:\\REMIND.EXE"), location, program));
}

TEST_F(MatchStore, Islinethere_ProgramsWithoutPathAreToldApartByTheirFirstWord)
{
    store({ "@ECHO OFF", "MOUSE /Y", "DOSKEY" });
    std::int16_t location = 0;
    // @ECHO ON and @ECHO OFF share the first word @ECHO, so they count as equivalent although
    // their arguments differ.
    EXPECT_TRUE(islinethere(Line("@ECHO ON"), location, program));
    EXPECT_EQ(location, 1);
    EXPECT_TRUE(islinethere(Line("MOUSE"), location, program));
    EXPECT_EQ(location, 2);
    EXPECT_TRUE(islinethere(Line("LH DOSKEY /INSERT"), location, program));
    EXPECT_EQ(location, 3);
    // ECHO is part of the stored @ECHO but not equal to it, and that is no match.
    EXPECT_FALSE(islinethere(Line("ECHO HELLO"), location, program));
    EXPECT_FALSE(islinethere(Line("KEYB GR"), location, program));
}

TEST_F(MatchStore, Islinethere_DeviceLinesWithoutDeviceAreFoundOnlyWhenEqual)
{
    store({ "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "FILES=40" });
    std::int16_t location = 0;
    EXPECT_TRUE(islinethere(Line("DOS=HIGH"), location, device));
    EXPECT_EQ(location, 2);
    EXPECT_FALSE(islinethere(Line("DOS=HIGH,UMB"), location, device));
    EXPECT_FALSE(islinethere(Line("FILES=30"), location, device));
    // INSTALL names the same file as the stored DEVICEHIGH line, yet without DEVICE only an equal
    // line would count.
    EXPECT_FALSE(islinethere(Line("INSTALL=C:\\DOS\\HIMEM.SYS"), location, device));
    EXPECT_TRUE(islinethere(Line("DEVICE=HIMEM.SYS"), location, device));
    EXPECT_EQ(location, 1);
}

TEST_F(MatchStore, Islinethere_ComDriversAreEquivalentOnlyToTheSameDriver)
{
    store({ "DOS=HIGH", "FILES=30", "DEVICE=C:\\UTIL\\ONE.COM /A", "DEVICEHIGH=C:\\DOS\\HIMEM.SYS" });
    std::int16_t location = 0;
    EXPECT_TRUE(islinethere(Line("DEVICEHIGH=D:\\ONE.COM /B"), location, device));
    EXPECT_EQ(location, 3);
    EXPECT_FALSE(islinethere(Line("DEVICE=C:\\UTIL\\TWO.COM"), location, device));
    // HIGH and 30 are also the values of the stored DOS and FILES settings, and SYS.COM resembles
    // the extension in HIMEM.SYS. None of these overlaps may pass for the same driver.
    EXPECT_FALSE(islinethere(Line("DEVICE=C:\\UTIL\\HIGH"), location, device));
    EXPECT_FALSE(islinethere(Line("DEVICE=C:\\UTIL\\30"), location, device));
    EXPECT_FALSE(islinethere(Line("DEVICE=C:\\UTIL\\SYS.COM"), location, device));
}

TEST_F(MatchStore, Addline_TurnsDeviceIntoDeviceHigh)
{
    // With use set, found clear and an empty store, addline accepts each row, so only the
    // rewriting of the line is under test.
    kestrine::list[kestrine::csetver].use = true;
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        { "DEVICE=C:\\DOS\\SETVER.EXE", "DEVICEHIGH=C:\\DOS\\SETVER.EXE" },
        { "DEVICE = C:\\DOS\\SETVER.EXE", "DEVICEHIGH = C:\\DOS\\SETVER.EXE" },
        { "DEVICEHIGH=C:\\DOS\\SETVER.EXE", "DEVICEHIGH=C:\\DOS\\SETVER.EXE" },
        { "INSTALL=C:\\DOS\\SHARE.EXE", "INSTALL=C:\\DOS\\SHARE.EXE" },
    };
    // addline changes its argument in place, so each row needs its own Line. Spaces around the
    // equals sign survive, and a line already starting with DEVICEHIGH gets no second HIGH.
    for (const auto& c : cases) {
        Line line = c.line;
        EXPECT_TRUE(addline(kestrine::csetver, line, device)) << c.line;
        EXPECT_EQ(line.str(), c.expected) << "line: " << c.line;
    }
    Line autoexec = "DEVICE=X";
    addline(kestrine::csetver, autoexec, program);
    EXPECT_EQ(autoexec, "DEVICE=X");
}

TEST_F(MatchStore, Addline_RefusesAnEquivalentLineButKeepsTheDeviceHighForm)
{
    kestrine::list[kestrine::cemm386].use = true;
    store({ "DEVICEHIGH=C:\\DOS\\EMM386.EXE RAM" });
    Line line = "DEVICE=C:\\DOS\\EMM386.EXE NOEMS";
    // The options RAM and NOEMS differ, but the common part EMM386.EXE is the same, so the line is
    // refused. The rewriting has already happened by then, and a caller sees it despite the false
    // result.
    EXPECT_FALSE(addline(kestrine::cemm386, line, device));
    EXPECT_EQ(line, "DEVICEHIGH=C:\\DOS\\EMM386.EXE NOEMS");
}

// The rows follow use and (not found or multi): a rule in use may add one line, and further ones
// only with multi.
TEST_F(MatchStore, Addline_FollowsUseFoundAndMulti)
{
    const struct {
        bool use, found, multi;
        bool expected;
    } cases[] = {
        { false, false, false, false },
        { false, false, true, false },
        { false, true, true, false },
        { true, false, false, true },
        { true, true, false, false },
        { true, false, true, true },
        { true, true, true, true },
    };
    for (const auto& c : cases) {
        // The entry takes found before multi before use, another order than the table's columns.
        kestrine::list[kestrine::cpath] = { c.found, c.multi, c.use, false };
        Line line = "PATH C:\\DOS";
        EXPECT_EQ(addline(kestrine::cpath, line, program), c.expected)
            << "use " << c.use << " found " << c.found << " multi " << c.multi;
    }
    // All three set, but an equivalent line is stored.
    store({ "PATH C:\\DOS" });
    // The last row left use, found and multi set in the entry, so only the stored line can cause
    // the refusal.
    Line line = "PATH C:\\DOS";
    EXPECT_FALSE(addline(kestrine::cpath, line, program));
}

TEST_F(MatchStore, Addline_ReadsOnlyTheEntryOfItsCode)
{
    kestrine::list[kestrine::cmouse].use = true;
    Line line = "C:\\MOUSE\\MOUSE.COM";
    EXPECT_FALSE(addline(kestrine::cvesa, line, program));
    EXPECT_TRUE(addline(kestrine::cmouse, line, program));
    // 0 and maxchecks + 1 lie just outside the range of codes and must give false.
    EXPECT_FALSE(addline(0, line, program));
    EXPECT_FALSE(addline(kestrine::maxchecks + 1, line, program));
    EXPECT_EQ(kestrine::outlen, 0); // adds nothing itself
    EXPECT_FALSE(kestrine::list[kestrine::cmouse].found);
}

} // namespace
