/*
 * Checks the two rules that take memory manager loaders out of a line: remqemma, which puts LH in
 * front of the program, and remqemmc, which writes DEVICEHIGH= or INSTALL= lines. Each has a
 * helper that builds both forms of a line, runs the rule and returns the forms for comparison.
 * remqemmc also reports through foundqemm, a flag owned by the caller, which it sets even for
 * lines it cannot rewrite. Removing a loader brings cleanstr into step with normstr, while
 * dropping DEVICEHIGH regions leaves cleanstr in its source form.
 */
#include <gtest/gtest.h>

#include "line_forms.h"
#include "sortdata/rules.h"

namespace {

using lineforms::Forms;

struct RewriteCase {
    const char* line;
    const char* expected;
};

Forms remqemma_of(const char* line)
{
    Forms forms = lineforms::of(line);
    sortdata::remqemma(forms.cleanstr, forms.normstr);
    return forms;
}

TEST(Sortdata, Remqemma_KeepsOnlyTheProgramAfterTheLoader)
{
    // Switches between the loader and the program are dropped, and the rest is kept from the first
    // other word on. So "/L:1,450" goes but 2048 stays, and the /L:500 after SHARE.EXE stays as
    // well. With 386LOAD the program starts after PROG=, which is why SIZE=640 disappears there.
    // If no program follows, as in "LH /L:1", the prefix with its blank is all that remains.
    const RewriteCase cases[] = {
        { "LOADHIGH /L:1,450 C:\\DOS\\SMARTDRV.EXE 2048", "LH C:\\DOS\\SMARTDRV.EXE 2048" },
        { "LH C:\\MOUSE\\MOUSE.COM", "LH C:\\MOUSE\\MOUSE.COM" },
        { "C:\\QEMM\\LOADHI /R:2 C:\\MOUSE\\MOUSE.COM", "LH C:\\MOUSE\\MOUSE.COM" },
        { "C:\\386MAX\\386LOAD SIZE=640 PROG=C:\\MOUSE.COM /X", "LH C:\\MOUSE.COM /X" },
        { "LH /L:1", "LH " },
        { "lh -s c:\\dos\\doskey.com", "LH C:\\DOS\\DOSKEY.COM" },
        { "C:\\QEMM\\LOADHI.COM /R:1 /SQF C:\\DOS\\SHARE.EXE /L:500", "LH C:\\DOS\\SHARE.EXE /L:500" },
        { "C:\\UTIL\\XLOAD.EXE C:\\MOUSE\\MOUSE.COM", "LH C:\\MOUSE\\MOUSE.COM" },
        { "386LOAD.COM PROG=MOUSE", "LH MOUSE" },
        { "@LH C:\\MOUSE\\MOUSE.COM", "LH C:\\MOUSE\\MOUSE.COM" },
        // The loader is found past the line's leading blanks, tabs included.
        { "\tLH C:\\MOUSE\\MOUSE.COM", "LH C:\\MOUSE\\MOUSE.COM" },
        { "  LH C:\\MOUSE\\MOUSE.COM", "LH C:\\MOUSE\\MOUSE.COM" },
        { " \t LOADHIGH C:\\DOS\\MSCDEX.EXE /D:MSCD001", "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001" },
        { "\tC:\\QEMM\\LOADHI /R:2 C:\\MOUSE\\MOUSE.COM", "LH C:\\MOUSE\\MOUSE.COM" },
        // Without 386LOAD the first word that is no switch starts the program part.
        { "LH SIZE=640 C:\\MOUSE.COM", "LH SIZE=640 C:\\MOUSE.COM" },
        // A second space directly after the first stays in front of the program.
        { "LH  C:\\MOUSE.COM", "LH  C:\\MOUSE.COM" },
        // Unchanged: no loader named.
        { "C:\\MOUSE\\MOUSE.COM /Y", "C:\\MOUSE\\MOUSE.COM /Y" },
    };
    for (const auto& c : cases) {
        Forms forms = remqemma_of(c.line);
        EXPECT_EQ(forms.normstr.str(), c.expected) << "line: " << c.line;
        EXPECT_EQ(forms.cleanstr.str(), lineforms::cleaned(forms.normstr).str()) << "line: " << c.line;
    }
}

TEST(Sortdata, Remqemma_NeverRewritesALineWithPath)
{
    // PATH counts anywhere, in a switch or in a directory name. The second line is the telling
    // one: without this exception it would become "LH C:\PATHS\P.COM".
    for (const char* line : { "LH C:\\DOS\\APPEND.EXE /PATH:ON", "C:\\QEMM\\LOADHI /R:2 C:\\PATHS\\P.COM" }) {
        Forms forms = remqemma_of(line);
        EXPECT_EQ(forms.normstr.str(), lineforms::of(line).normstr.str()) << "line: " << line;
    }
}

TEST(Sortdata, Remqemma_ProgramStartingWithLhGetsNoSecondPrefix)
{
    // Kept on purpose: the program part is tested for "LH" as a text, so LHARC
    // loses its loader and is written without one.
    EXPECT_EQ(remqemma_of("LH LHARC.EXE").normstr, "LHARC.EXE");
    // A program part that starts with LOADHIGH is treated in the same way: the loader goes and no
    // LH is added.
    EXPECT_EQ(remqemma_of("LOADHIGH LOADHIGH.COM").normstr, "LOADHIGH.COM");
}

TEST(Sortdata, Remqemma_LeavesProgramsWhoseNameMerelyHoldsALoaderName)
{
    // Each line holds a loader name inside a longer word or as a directory: LH in DELHELP,
    // LOADHIGH in LOADHIGHER, XLOAD in XLOADER. Only a complete file name counts as a loader,
    // otherwise these programs would be cut apart.
    for (const char* line : { "C:\\UTIL\\DELHELP.EXE", "C:\\UTIL\\DELHELP.EXE /Q", "LHARC.EXE A X.LZH",
             "C:\\BIN\\LOADHIGHER.EXE C:\\X.COM", "C:\\BIN\\XLOADER.COM /S", "C:\\LH\\TSR.COM" }) {
        Forms forms = remqemma_of(line);
        EXPECT_EQ(forms.normstr.str(), lineforms::of(line).normstr.str()) << "line: " << line;
    }
}

// The flag is passed through by reference, so that a test can choose its starting value and see
// both that it is set and that it is kept.
Forms remqemmc_of(const char* line, bool& foundqemm)
{
    Forms forms = lineforms::of(line);
    sortdata::remqemmc(forms.cleanstr, forms.normstr, foundqemm);
    return forms;
}

TEST(Sortdata, Remqemmc_RewritesLoaderFormsToTheLinesOwnKeyword)
{
    // The keyword in front decides the result: DEVICE turns into DEVICEHIGH, while INSTALL stays
    // INSTALL. For "DEVICE=C:\386MAX\386LOAD.SYS SIZE=640 PROG=C:\DOS\ANSI.SYS" all text up to and
    // including PROG= is replaced by "DEVICEHIGH=". A loader without a driver leaves the bare
    // keyword and its "=".
    const RewriteCase cases[] = {
        { "DEVICEHIGH=C:\\DOS\\ANSI.SYS", "DEVICEHIGH=C:\\DOS\\ANSI.SYS" },
        { "DEVICE=C:\\QEMM\\LOADHI.SYS /R:1 C:\\DOS\\ANSI.SYS", "DEVICEHIGH=C:\\DOS\\ANSI.SYS" },
        { "DEVICE=C:\\386MAX\\386LOAD.SYS SIZE=640 PROG=C:\\DOS\\ANSI.SYS", "DEVICEHIGH=C:\\DOS\\ANSI.SYS" },
        { "INSTALL=C:\\QEMM\\LOADHI.COM /R:2 C:\\DOS\\SHARE.EXE", "INSTALL=C:\\DOS\\SHARE.EXE" },
        { "DEVICE=C:\\QEMM\\LOADHI.SYS", "DEVICEHIGH=" },
        { "DEVICE=C:\\QEMM\\LOADHI.SYS /R:1", "DEVICEHIGH=" },
        // Blanks around the "=" are DOS syntax too.
        { "DEVICE = C:\\QEMM\\LOADHI.SYS /R:1 C:\\MOUSE\\MOUSE.SYS", "DEVICEHIGH=C:\\MOUSE\\MOUSE.SYS" },
        { "DEVICE =C:\\QEMM\\LOADHI.SYS /R:1 C:\\MOUSE\\MOUSE.SYS", "DEVICEHIGH=C:\\MOUSE\\MOUSE.SYS" },
        { "DEVICE=  C:\\QEMM\\LOADHI.SYS /R:1 C:\\MOUSE\\MOUSE.SYS", "DEVICEHIGH=C:\\MOUSE\\MOUSE.SYS" },
        { "INSTALL = C:\\QEMM\\LOADHI.COM /R:2 C:\\DOS\\SHARE.EXE", "INSTALL=C:\\DOS\\SHARE.EXE" },
    };
    for (const auto& c : cases) {
        bool foundqemm = false;
        Forms forms = remqemmc_of(c.line, foundqemm);
        EXPECT_EQ(forms.normstr.str(), c.expected) << "line: " << c.line;
        EXPECT_EQ(forms.cleanstr.str(), lineforms::cleaned(forms.normstr).str()) << "line: " << c.line;
        // True for the first row as well: DEVICEHIGH alone sets the flag, without a loader and
        // without any change to the line.
        EXPECT_TRUE(foundqemm) << "line: " << c.line;
    }
}

TEST(Sortdata, Remqemmc_DropsDeviceHighRegionsButKeepsTheSourceCleanstr)
{
    bool foundqemm = false;
    Forms forms = remqemmc_of("DEVICEHIGH /L:1,512 =C:\\DOS\\SETVER.EXE", foundqemm);
    EXPECT_EQ(forms.normstr.str(), "DEVICEHIGH =C:\\DOS\\SETVER.EXE");
    // Rules that run later and read cleanstr still see the region switch here, so the two forms
    // differ after this rewrite.
    EXPECT_EQ(forms.cleanstr.str(), "DEVICEHIGH/L:1,512=C:\\DOS\\SETVER.EXE");
    EXPECT_TRUE(foundqemm);
}

// Only the region switches go: the driver's own options, an "=" among them, stay.
TEST(Sortdata, Remqemmc_DropsDeviceHighRegionsOnly)
{
    // The rule must tell the "=" of the keyword from one among the driver's options. In
    // "DEVICEHIGH /L:1 C:\CDROM\CDDRV.SYS /X=1" the only "=" belongs to /X, and a cut from the
    // switch up to it would leave "DEVICEHIGH =1" without a driver, so the line stays as it is.
    const RewriteCase cases[] = {
        { "DEVICEHIGH=/L:1 C:\\CDROM\\CDDRV.SYS /D:MSCD001 /X=1",
            "DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /D:MSCD001 /X=1" },
        { "DEVICEHIGH=/L:1 C:\\DOS\\EMM386.EXE X=D000-D7FF", "DEVICEHIGH=C:\\DOS\\EMM386.EXE X=D000-D7FF" },
        { "DEVICEHIGH = /L:1,512 /S C:\\DOS\\ANSI.SYS", "DEVICEHIGH =C:\\DOS\\ANSI.SYS" },
        { "DEVICEHIGH /L:1,512 /S=C:\\DOS\\ANSI.SYS /X", "DEVICEHIGH =C:\\DOS\\ANSI.SYS /X" },
        // No sound form: the "=" ahead belongs to the driver, or no driver follows.
        { "DEVICEHIGH /L:1 C:\\CDROM\\CDDRV.SYS /X=1", "DEVICEHIGH /L:1 C:\\CDROM\\CDDRV.SYS /X=1" },
        { "DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /L:E /X=1", "DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /L:E /X=1" },
        { "DEVICEHIGH=/L:1", "DEVICEHIGH=/L:1" },
    };
    for (const auto& c : cases) {
        bool foundqemm = false;
        Forms forms = remqemmc_of(c.line, foundqemm);
        EXPECT_EQ(forms.normstr.str(), c.expected) << "line: " << c.line;
        EXPECT_TRUE(foundqemm) << "line: " << c.line;
    }
}

TEST(Sortdata, Remqemmc_IgnoresLhAndLeavesFoundqemmClear)
{
    // LH is left to remqemma. The flag starts clear for each line, so no line can hide behind the
    // result of another.
    for (const char* line : { "LH C:\\DOS\\SHARE.EXE", "DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=30" }) {
        bool foundqemm = false;
        Forms forms = remqemmc_of(line, foundqemm);
        EXPECT_EQ(forms.normstr.str(), line);
        EXPECT_FALSE(foundqemm) << "line: " << line;
    }
}

TEST(Sortdata, Remqemmc_NeverClearsFoundqemm)
{
    // The flag gathers over a run: once one line has set it, a plain line such as FILES=30 must
    // not undo that.
    bool foundqemm = true;
    remqemmc_of("FILES=30", foundqemm);
    EXPECT_TRUE(foundqemm);
}

TEST(Sortdata, Remqemmc_LeavesALineWithoutTheEqualsSignItLooksFor)
{
    const char* lines[] = {
        "C:\\QEMM\\LOADHI.COM /R:2 C:\\DOS\\SHARE.EXE", // no "=" at all
        "DEVICEHIGH /L:1,512 C:\\DOS\\SETVER.EXE", // no "=" after the switch
        "DEVICEHIGH=C:\\CD\\CDDRV.SYS /L:E", // the "=" stands before the "/"
    };
    for (const char* line : lines) {
        bool foundqemm = false;
        Forms forms = remqemmc_of(line, foundqemm);
        EXPECT_EQ(forms.normstr.str(), line);
        // The flag tells that loader or region text was seen, not that the line was rewritten.
        EXPECT_TRUE(foundqemm) << "line: " << line;
    }
}

TEST(Sortdata, Remqemmc_ScanStopsAtTheEndOfShortLines)
{
    // These lines end at the loader, at a blank behind it, or before any PROG=. The search for the
    // driver must stop at the end of the text and yield an empty rest: "DEVICE=386LOAD SIZE=1" has
    // no PROG=, so only "DEVICEHIGH=" is left.
    const RewriteCase cases[] = {
        { "DEVICE=XLOAD", "DEVICEHIGH=" },
        { "DEVICE=LOADHI", "DEVICEHIGH=" },
        { "INSTALL=LOADHI", "INSTALL=" },
        { "INSTALL=LOADHI ", "INSTALL=" },
        { "DEVICE=386LOAD SIZE=1", "DEVICEHIGH=" },
    };
    for (const auto& c : cases) {
        bool foundqemm = false;
        Forms forms = remqemmc_of(c.line, foundqemm);
        EXPECT_EQ(forms.normstr.str(), c.expected) << "line: " << c.line;
    }
}

} // namespace
