// The AUTOEXEC.BAT pass and the pre-scan for the CD-ROM driver name.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kestrine/passes.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "unit/pc_fixture.h"
#include "unit/store_fixture.h"

namespace {

using namespace kestrine;
using namespace storetest;

// Runs checkautoexec and prereadauto over short AUTOEXEC.BAT texts and compares what they leave
// behind. A test starts from the rule table's defaults, turns on the kinds it wants, loads the
// source with setin, runs the pass and reads the result with outlines. The rule table, the input
// and the output length live outside the fixture, so a table-driven test, whose rows share one
// SetUp, resets them for each row. The name prereadauto finds goes into cdtext, by which the pass
// picks the MSCDEX line.
class Autoexecpass : public testing::Test {
protected:
    void SetUp() override
    {
        pc.put('C', "MOUSE\\MOUSE.COM", "driver");
        pc.put('C', "DOS\\MSCDEX.EXE", "program");
        pc.put('C', "SB16\\DIAGNOSE.EXE", "program");
        pc.start();
        set_defaults();
        // The pass appends to the store, so lines left by an earlier test would stand before @ECHO
        // OFF.
        outlen = 0;
    }

    void enable(const std::vector<int>& codes)
    {
        for (int code : codes)
            list[code].use = true;
    }

    // Returns the whole output store, not just this pass's lines, so a caller that runs more than
    // once zeroes outlen in between. The pass changes foundpath and foundsound in the fixture.
    Lines run(const Lines& source)
    {
        setin(source);
        checkautoexec(cdtext, soundstr1, soundstr2, foundpath, foundsound, cdrommin, head, current);
        return outlines();
    }

    testpc::Pc pc;
    Line cdtext = "MSCD001";
    searcharr soundstr1 {}, soundstr2 {};
    bool foundpath = false, foundsound = false;
    // Lowest buffer count for MSCDEX: /M:5 and /M5 come out as /M:10 and /M10, and a line without
    // the switch gets /M:10 added.
    std::int16_t cdrommin = 10;
    prec head = nosoundcards();
    prec current = nullptr;
};

struct ChainCase {
    const char* what;
    std::vector<int> enabled;
    std::vector<int> found; // kinds taken in CONFIG.SYS already
    bool foundpath; // a SET PATH line was seen in CONFIG.SYS
    Lines source;
    Lines expected; // after "@ECHO OFF"
};

TEST_F(Autoexecpass, Checkautoexec_ChainCases)
{
    // Several rows hold more than one candidate to show which line uses up a kind. With cmouse on,
    // SET MOUSE=C:\MOUSE passes unchanged and leaves the kind open, C:\MOUSE\MOUSE.COM is then
    // taken with LH, and C:\LOGI\LMOUSE.COM comes too late and is dropped. If CONFIG.SYS already
    // took the mouse, even the SET MOUSE line goes.
    const ChainCase cases[] = {
        { "empty file", {}, {}, false, {}, {} },
        { "the source's own @ECHO OFF is dropped", {}, {}, false, { "@ECHO OFF", "@echo off" }, {} },
        { "lines no rule takes are dropped", { cpath, cmouse, cvesa, cprompt }, {}, false,
            { "C:\\DOS\\SMARTDRV.EXE", "DOSKEY", "CLS", "C:\\WINDOWS\\WIN", "REM PATH C:\\DOS", ":END",
                "GOTO END" },
            {} },
        { "the first PATH line only", { cpath }, {}, false,
            { "path c:\\dos;c:\\windows", "PATH C:\\UTIL", "SET PATH=%PATH%;C:\\X" },
            { "PATH C:\\DOS;C:\\WINDOWS" } },
        { "no PATH line after SET PATH in CONFIG.SYS", { cpath }, {}, true, { "PATH C:\\DOS" }, {} },
        { "PATH not enabled goes down the chain and is dropped", { cmouse }, {}, false,
            { "PATH C:\\DOS;C:\\MOUSE" }, {} },
        { "the mouse driver is loaded high, its drive completed", { cmouse }, {}, false,
            { "\\MOUSE\\MOUSE.COM /Y" }, { "LH C:\\MOUSE\\MOUSE.COM /Y" } },
        { "a loader becomes LH", { cmouse }, {}, false, { "LOADHIGH /L:1,450 C:\\MOUSE\\MOUSE.COM" },
            { "LH C:\\MOUSE\\MOUSE.COM" } },
        { "a loader after a tab or several blanks gets no second LH", { cmouse }, {}, false,
            { "\tLH C:\\MOUSE\\MOUSE.COM" }, { "LH C:\\MOUSE\\MOUSE.COM" } },
        { "the MSCDEX line after blanks gets no second LH", { ccdroma, ccdromc }, {}, false,
            { "  LH C:\\DOS\\MSCDEX.EXE /D:MSCD001" }, { "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" } },
        { "SET MOUSE does not count as the driver", { cmouse }, {}, false,
            { "SET MOUSE=C:\\MOUSE", "C:\\MOUSE\\MOUSE.COM", "C:\\LOGI\\LMOUSE.COM" },
            { "SET MOUSE=C:\\MOUSE", "LH C:\\MOUSE\\MOUSE.COM" } },
        { "a mouse driver from CONFIG.SYS stops every mouse line", { cmouse }, { cmouse }, false,
            { "SET MOUSE=C:\\MOUSE", "C:\\MOUSE\\MOUSE.COM" }, {} },
        { "one VESA driver, loaded high", { cvesa }, {}, false, { "C:\\VESA\\VVESA.COM", "SET VESA=ON" },
            { "LH C:\\VESA\\VVESA.COM" } },
        { "a VESA driver refused as a mouse driver gets one LH", { cvesa }, {}, false,
            { "C:\\MOUSE\\VESAMOUSE.COM" }, { "LH C:\\MOUSE\\VESAMOUSE.COM" } },
        { "the MSCDEX line gets its buffers raised and LH", { ccdroma, ccdromc }, {}, false,
            { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:5", "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:20" },
            { "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" } },
        { "buffers written without a colon are raised, not extended", { ccdroma, ccdromc }, {}, false,
            { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M5" }, { "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M10" } },
        { "the MSCDEX line loaded high, without a drive and /M:", { ccdroma, ccdromc }, {}, false,
            { "LOADHIGH \\DOS\\MSCDEX.EXE /D:MSCD001" }, { "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" } },
        { "without CDROM= the MSCDEX line is dropped", {}, {}, false,
            { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:5" }, {} },
        { "an MSCDEX line for another driver is not the extensions line", { ccdroma }, {}, false,
            { "C:\\DOS\\MSCDEX.EXE /D:OTHER /M:5" }, {} },
        { "SET BLASTER as written", { csetblaster }, {}, false, { "set blaster=a220 i5 d1 h5 p330 t6" },
            { "SET BLASTER=A220 I5 D1 H5 P330 T6" } },
        { "PROMPT is replaced, once", { cprompt }, {}, false, { "PROMPT $P$G", "SET PROMPT=$P$G" },
            { "PROMPT Morvex Boot Disk $_$P$G" } },
        { "SET SOUND gets its drive completed", { csetsound }, {}, false, { "SET SOUND=\\SB16" },
            { "SET SOUND=C:\\SB16" } },
        { "SET GALAXY is never taken", { csetblaster, csetsound }, {}, false, { "SET GALAXY=A220" }, {} },
        { "kinds not enabled are dropped", {}, {}, false,
            { "PROMPT $P$G", "C:\\MOUSE\\MOUSE.COM", "SET BLASTER=A220", "SET SOUND=C:\\SB16",
                "C:\\VESA\\VVESA.COM" },
            {} },
    };
    for (const auto& c : cases) {
        // Undoes the enabled and found marks of the row before, so it has to come before both
        // enable and the loop over found.
        set_defaults();
        enable(c.enabled);
        for (int code : c.found)
            list[code].found = true;
        // Written for every row because a PATH line in an earlier row leaves it true, which would
        // make the pass drop this row's PATH. foundsound needs no such line, as the pass clears it
        // itself.
        foundpath = c.foundpath;
        outlen = 0;
        // The pass writes this line even for an empty source and drops the source's own copies, so
        // it stands exactly once in front of each row's result.
        Lines expected = { "@ECHO OFF" };
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(joined(run(c.source)), joined(expected)) << c.what;
    }
}

TEST_F(Autoexecpass, Checkautoexec_FlagsOfTheTakenKinds)
{
    enable({ cpath, cmouse, cprompt, csetblaster });
    run({ "PATH C:\\DOS", "SET MOUSE=C:\\MOUSE", "PROMPT $P$G", "SET BLASTER=A220" });
    EXPECT_TRUE(list[cpath].found);
    EXPECT_TRUE(list[cprompt].found);
    EXPECT_TRUE(list[csetblaster].found);
    EXPECT_FALSE(list[cmouse].found) << "SET MOUSE";
    EXPECT_TRUE(foundpath);
}

TEST_F(Autoexecpass, Checkautoexec_RefusedPathLineStillSetsFoundpath)
{
    // cpath is not enabled here, so the line is dropped, yet foundpath is set: it records that a
    // PATH line was seen, while list[cpath].found records that one was taken.
    EXPECT_EQ(run({ "PATH C:\\DOS" }), Lines { "@ECHO OFF" });
    EXPECT_TRUE(foundpath);
    EXPECT_FALSE(list[cpath].found);
}

TEST_F(Autoexecpass, Checkautoexec_AppendsAfterWhatTheStoreHolds)
{
    enable({ cpath });
    setout({ "KEPT" });
    setin({ "PATH C:\\DOS" });
    checkautoexec(cdtext, soundstr1, soundstr2, foundpath, foundsound, cdrommin, head, current);
    EXPECT_EQ(outlines(), (Lines { "KEPT", "@ECHO OFF", "PATH C:\\DOS" }));
}

TEST_F(Autoexecpass, Checkautoexec_LinesOfTheRecognisedSoundCardAreTakenOnceEach)
{
    // The order of this source matters: SET BLASTER stands before any card is recognised and is
    // dropped, the DIAGNOSE line names the card, and CTMMSYS.EXE after it matches twice but is
    // written once. Of eight lines, two remain.
    head = soundcards();
    const Lines out = run({
        "SET BLASTER=A220 I5 D1", // SETBLASTER= not enabled, and no card named
        "C:\\SB16\\DIAGNOSE /S", // recognised
        "C:\\SB16\\CTMMSYS.EXE", // a name and the directory: once
        "LH C:\\SB16\\SBTSR.EXE", // loaded high: never
        "LOADHIGH C:\\SB16\\SBTSR.EXE",
        "SET PATH=%PATH%;C:\\SB16", // PATH: never
        "C:\\AWE\\AWEUTIL /S", // another card family
        "C:\\DOS\\DOSKEY", // empty entries match nothing
    });
    EXPECT_EQ(joined(out), joined({ "@ECHO OFF", "C:\\SB16\\DIAGNOSE /S", "C:\\SB16\\CTMMSYS.EXE" }));
    EXPECT_TRUE(foundsound);
    EXPECT_TRUE(list[csoundcard].found);
}

TEST_F(Autoexecpass, Checkautoexec_FoundsoundIsClearedAtTheStart)
{
    // Both a stale flag and a matching entry are set up: if the flag lived on into this run,
    // MIXER.EXE would be taken as a line of a card that no line here has named.
    foundsound = true;
    soundstr1 = entries({ "MIXER" });
    EXPECT_EQ(run({ "C:\\AUDIO\\MIXER.EXE" }), Lines { "@ECHO OFF" });
    EXPECT_FALSE(foundsound);
}

// The two passes share the rule table and foundpath, as the program runs them.
TEST_F(Autoexecpass, Checkautoexec_AfterTheConfigPassItsKindsAndSetPathCount)
{
    enable({ cmouse, cpath });
    Line cd = "JUNKSTR";
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0;
    foundpath = false;
    setin({ "DEVICE=C:\\MOUSE\\MOUSE.SYS", "SET PATH=C:\\DOS" });
    checkconfig(cd, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin, buffersmin,
        head, current);
    EXPECT_EQ(outlines(), Lines { "DEVICEHIGH=C:\\MOUSE\\MOUSE.SYS" });
    // Only the output is emptied: the found mark of cmouse and foundpath must carry over, as they
    // are what makes the pass drop the enabled PATH and mouse lines below.
    outlen = 0;
    EXPECT_EQ(run({ "PATH C:\\DOS", "C:\\MOUSE\\MOUSE.COM", "SET MOUSE=C:\\MOUSE" }), Lines { "@ECHO OFF" });
}

struct PrereadCase {
    Lines source;
    const char* cdtext;
};

TEST_F(Autoexecpass, Prereadauto_TakesTheDriverNameOfTheFirstNamedMscdexLine)
{
    // A /D: with nothing behind it counts as no name, so the scan goes on and finds SECOND. Where
    // no line names a driver the result varies with the source: a text ending in SET TEMP=C:\TEMP
    // gives JUNKSTR, one ending in REM end or a blank line gives an empty name.
    const PrereadCase cases[] = {
        { { "c:\\dos\\mscdex.exe /d:mscd001 /m:5" }, "MSCD001" },
        { { "LOADHIGH C:\\DOS\\MSCDEX.EXE /D:MSCD000 /M:8", "SET TEMP=C:\\TEMP" }, "MSCD000" },
        { { "C:\\DOS\\MSCDEX.EXE /D:FIRST", "C:\\DOS\\MSCDEX.EXE /D:SECOND" }, "FIRST" },
        { { "C:\\DOS\\MSCDEX.EXE /D: /M:5", "C:\\DOS\\MSCDEX.EXE /D:SECOND" }, "SECOND" },
        { { "C:\\DOS\\MSCDEX.EXE /D:ATEND" }, "ATEND" },
        { { "PATH C:\\DOS", "SET TEMP=C:\\TEMP" }, "JUNKSTR" },
        { { "PATH C:\\DOS", "REM end" }, "" },
        { { "PATH C:\\DOS", "" }, "" },
        { { "C:\\DOS\\MSCDEX.EXE /D:" }, "" },
        // A line without the switch names no driver; the next one may.
        { { "C:\\DOS\\MSCDEX.EXE /M:5", "C:\\DOS\\MSCDEX.EXE /D:MSCD001" }, "MSCD001" },
        { { "C:\\DOS\\MSCDEX.EXE /M:5" }, "" },
        { {}, "" },
    };
    for (const auto& c : cases) {
        setin(c.source);
        // A start value that no row expects shows that prereadauto writes its argument even for an
        // empty source.
        Line cd = "STALE";
        prereadauto(cd);
        EXPECT_EQ(cd.str(), c.cdtext) << joined(c.source);
    }
}

struct PrereadChainCase {
    const char* what;
    Lines source;
    Lines expected; // after "@ECHO OFF"
};

// The name the pre-scan finds decides which line the pass takes as MSCDEX's.
TEST_F(Autoexecpass, Checkautoexec_TheExtensionsLineOfThePrescannedName)
{
    // In the first row the scan passes over the line without /D: and settles on MSCD001; the pass
    // then drops that line too and takes the second. In the second row no MSCDEX line gives a
    // name, and X.EXE must not be taken just because it has a /D: switch.
    const PrereadChainCase cases[] = {
        { "an MSCDEX line without /D: before the one that names the driver",
            { "C:\\DOS\\MSCDEX.EXE /M:5", "C:\\DOS\\MSCDEX.EXE /D:MSCD001" },
            { "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" } },
        { "no MSCDEX line: another driver's /D: is no extensions line", { "C:\\SB16\\X.EXE /D:1", "REM end" },
            {} },
    };
    for (const auto& c : cases) {
        set_defaults();
        enable({ ccdroma, ccdromc });
        outlen = 0;
        setin(c.source);
        prereadauto(cdtext);
        Lines expected = { "@ECHO OFF" };
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(joined(run(c.source)), joined(expected)) << c.what;
    }
}

} // namespace
