/*
 * Checks the rules that know a line by its text, and the functions findfile and checkpath, which
 * look at the disk. The plain keyword rules only answer whether a line is theirs, while prompt and
 * checkpath also rewrite it and bring cleanstr into step with normstr. setpath and path share the
 * foundpath flag, which the caller owns, so the order in which lines reach them decides the
 * answers. A fixture supplies the C: drive for the disk tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "line_forms.h"
#include "pc_fixture.h"
#include "sortdata/rules.h"

namespace {

using lineforms::Forms;

using Rule = bool (*)(Line&, Line&);

// The name only labels failure messages; the rule pointer decides what is called.
struct KeywordCase {
    const char* name;
    Rule rule;
    const char* line;
    bool expected;
};

TEST(Sortdata, KeywordRules_TestTheirTextAnywhereInCleanstr)
{
    // The false rows show how much of the text must match: HIMEM with another extension is not
    // enough for himem, and FCBS or SHELL without the "=" is no match either.
    const KeywordCase cases[] = {
        { "himem", sortdata::himem, "DEVICE=C:\\DOS\\HIMEM.SYS", true },
        { "himem", sortdata::himem, "DEVICE=C:\\DOS\\HIMEM.EXE", false },
        { "setver", sortdata::setver, "DEVICE=C:\\DOS\\SETVER.EXE", true },
        { "lastdrive", sortdata::lastdrive, "LASTDRIVE = Z", true },
        { "fcbs", sortdata::fcbs, "FCBS=4,0", true },
        { "fcbs", sortdata::fcbs, "FCBS 4", false },
        { "setblaster", sortdata::setblaster, "SET BLASTER=A220 I5 D1", true },
        { "setsound", sortdata::setsound, "SET SOUND=C:\\SB16", true },
        { "setgalaxy", sortdata::setgalaxy, "SET GALAXY=A220", true },
        { "sstore", sortdata::sstore, "DEVICE=C:\\SSTOR.SYS", true },
        { "stacker", sortdata::stacker, "DEVICE=C:\\STACKER\\STACKER.COM", true },
        { "dblspace", sortdata::dblspace, "DEVICEHIGH=C:\\DOS\\DBLSPACE.SYS /MOVE", true },
        { "drvspace", sortdata::drvspace, "DEVICE=C:\\DOS\\DRVSPACE.SYS", true },
        { "shell", sortdata::shell, "SHELL=C:\\COMMAND.COM C:\\ /P", true },
        { "shell", sortdata::shell, "SHELL C:\\COMMAND.COM", false },
    };
    for (const auto& c : cases) {
        Forms forms = lineforms::of(c.line);
        // The rules take both strings by non-const reference, so this copy is what proves that a
        // plain keyword rule writes nothing to normstr.
        Line before = forms.normstr;
        EXPECT_EQ(c.rule(forms.cleanstr, forms.normstr), c.expected) << c.name << ": " << c.line;
        EXPECT_EQ(forms.normstr, before) << c.name << " changed: " << c.line;
    }
}

TEST(Sortdata, Remmed_SkipsCommentsJumpsLabelsMenusAndEmptyLines)
{
    // An empty line and a line of blanks are skipped alike. The single C is shorter than the CD
    // prefix and must not be taken for it.
    const struct {
        const char* line;
        bool expected;
    } cases[] = {
        { "", true },
        { "    ", true },
        { "REM", true },
        { "REM comment", true },
        { "GOTO END", true },
        { "CD \\GAMES", true },
        { "; NOTE", true },
        { "[COMMON]", true },
        { "MENUITEM=GAME", true },
        { "MENUCOLOR=7,1", true },
        { "SUBMENU=MORE,MORE", true },
        { ":LABEL", true },
        { "DEVICE=C:\\DOS\\HIMEM.SYS", false },
        { "C", false },
        { "@ECHO OFF", false },
    };
    for (const auto& c : cases) {
        Forms forms = lineforms::of(c.line);
        EXPECT_EQ(sortdata::remmed(forms.cleanstr), c.expected) << "line: \"" << c.line << "\"";
    }
}

TEST(Sortdata, Remmed_SkipsCdromDriverLineBecauseItStartsWithCd)
{
    // The rule compares leading letters and not a whole word. These texts hold no blanks, so they
    // can stand for cleanstr without going through lineforms::of.
    EXPECT_TRUE(sortdata::remmed(Line("CDROMDRV.SYS")));
    EXPECT_TRUE(sortdata::remmed(Line("CDROMDRV.SYS/D:MSCD001")));
}

TEST(Sortdata, Remmed_SkipsAnyFirstWordStartingWithRem) { EXPECT_TRUE(sortdata::remmed(Line("REMOTE.EXE"))); }

TEST(Sortdata, Setpath_SetsFoundpathWheneverItAnswers)
{
    bool foundpath = false;
    Forms forms = lineforms::of("SET PATH=C:\\DOS");
    EXPECT_TRUE(sortdata::setpath(forms.cleanstr, forms.normstr, foundpath));
    EXPECT_TRUE(foundpath);
    // A second one is answered for too: setpath does not read the flag.
    EXPECT_TRUE(sortdata::setpath(forms.cleanstr, forms.normstr, foundpath));

    // Cleared again, so that the last check proves the refused line left the flag alone.
    foundpath = false;
    Forms other = lineforms::of("PATH C:\\DOS");
    EXPECT_FALSE(sortdata::setpath(other.cleanstr, other.normstr, foundpath));
    EXPECT_FALSE(foundpath);
}

TEST(Sortdata, Path_AnswersOnlyForTheFirstPathLineOfTheRun)
{
    bool foundpath = false;
    Forms first = lineforms::of("PATH C:\\;C:\\DOS");
    Forms second = lineforms::of("PATH=C:\\GAMES");
    Forms other = lineforms::of("C:\\MOUSE\\MOUSE.COM");
    // A line that is no PATH must not touch the flag, or the first real PATH line after it would
    // be refused.
    EXPECT_FALSE(sortdata::path(other.cleanstr, other.normstr, foundpath));
    EXPECT_FALSE(foundpath);
    EXPECT_TRUE(sortdata::path(first.cleanstr, first.normstr, foundpath));
    EXPECT_TRUE(foundpath);
    // The flag set by the first PATH line now blocks this one, whatever directories it names.
    EXPECT_FALSE(sortdata::path(second.cleanstr, second.normstr, foundpath));
    EXPECT_TRUE(foundpath);
}

// setpath sets the same flag that path reads, so a SET PATH counts as the one path line of the
// run.
TEST(Sortdata, Path_RefusesEveryLineAfterASetPathInConfigSys)
{
    bool foundpath = false;
    Forms setpath = lineforms::of("SET PATH=C:\\DOS");
    Forms path = lineforms::of("PATH C:\\DOS");
    EXPECT_TRUE(sortdata::setpath(setpath.cleanstr, setpath.normstr, foundpath));
    EXPECT_FALSE(sortdata::path(path.cleanstr, path.normstr, foundpath));
}

// The whole line is replaced, whatever prompt it held, and cleanstr is written along with normstr:
// the same text without its blanks, mixed case kept.
TEST(Sortdata, Prompt_ReplacesEveryPromptLineByTheBootDiskPrompt)
{
    for (const char* line : { "SET PROMPT=$P$G", "PROMPT $P$G", "prompt $t" }) {
        Forms forms = lineforms::of(line);
        EXPECT_TRUE(sortdata::prompt(forms.cleanstr, forms.normstr)) << line;
        EXPECT_EQ(forms.normstr.str(), "PROMPT Morvex Boot Disk $_$P$G") << line;
        EXPECT_EQ(forms.cleanstr.str(), "PROMPTMorvexBootDisk$_$P$G") << line;
    }
    // PROMPT is looked for anywhere in the line, so the word PROMPTLY after ECHO is enough for an
    // answer.
    Forms other = lineforms::of("ECHO PROMPTLY");
    EXPECT_TRUE(sortdata::prompt(other.cleanstr, other.normstr));
    Forms none = lineforms::of("ECHO HELLO");
    EXPECT_FALSE(sortdata::prompt(none.cleanstr, none.normstr));
    EXPECT_EQ(none.normstr.str(), "ECHO HELLO");
}

// --- findfile and checkpath: a C: drive in a temp folder ---

class SortdataDriveC : public ::testing::Test {
protected:
    // HIMEM.SYS lies in the root as well as in \DOS for the sake of the relative path test.
    // Without the root copy, DEVICE=DOS\HIMEM.SYS would stay unchanged merely because C:\HIMEM.SYS
    // is missing, and the test would prove nothing.
    void SetUp() override
    {
        pc.drive('C');
        pc.put('C', "\\DOS\\HIMEM.SYS", "");
        pc.put('C', "\\MOUSE\\MOUSE.COM", "");
        pc.put('C', "\\HIMEM.SYS", "");
        pc.start();
    }
    // GoogleTest builds a new fixture object for each test, so each one gets its own drive.
    testpc::Pc pc;
};

TEST_F(SortdataDriveC, Findfile_FindsFilesAndDirectories)
{
    // Directories and wildcard patterns count as found. A missing directory or drive is an
    // ordinary false, just like a missing file.
    EXPECT_TRUE(sortdata::findfile(Line("C:\\DOS\\HIMEM.SYS")));
    EXPECT_TRUE(sortdata::findfile(Line("C:\\DOS")));
    EXPECT_TRUE(sortdata::findfile(Line("C:\\MOUSE\\*.COM")));
    EXPECT_FALSE(sortdata::findfile(Line("C:\\DOS\\EMM386.EXE")));
    EXPECT_FALSE(sortdata::findfile(Line("C:\\NODIR\\HIMEM.SYS")));
    EXPECT_FALSE(sortdata::findfile(Line("Q:\\HIMEM.SYS")));
}

// The path runs from the first backslash to the next blank, and "C:" goes in front of it only if
// that file exists. In "LH \MOUSE\MOUSE.COM /Y" the path ends before the switch and is found; with
// /Y joined to the name the lookup fails and the line stays as it is.
TEST_F(SortdataDriveC, Checkpath_GivesDriveCToRootedPathsOfExistingFiles)
{
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        { "DEVICE=\\DOS\\HIMEM.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS" },
        { "DEVICEHIGH = \\DOS\\HIMEM.SYS", "DEVICEHIGH = C:\\DOS\\HIMEM.SYS" },
        { "LH \\MOUSE\\MOUSE.COM /Y", "LH C:\\MOUSE\\MOUSE.COM /Y" },
        { "\\MOUSE\\MOUSE.COM", "C:\\MOUSE\\MOUSE.COM" },
        // Rooted after any character that cannot end a directory name.
        { "DEVICE=\t\\DOS\\HIMEM.SYS", "DEVICE=\tC:\\DOS\\HIMEM.SYS" },
        { "@\\MOUSE\\MOUSE.COM", "@C:\\MOUSE\\MOUSE.COM" },
        { "INSTALL=,\\DOS\\HIMEM.SYS", "INSTALL=,C:\\DOS\\HIMEM.SYS" },
        // Unchanged: the drive is given, the file is missing, there is no path.
        { "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS" },
        { "C:\\MOUSE\\MOUSE.COM", "C:\\MOUSE\\MOUSE.COM" },
        { "DEVICE=\\DOS\\EMM386.EXE NOEMS", "DEVICE=\\DOS\\EMM386.EXE NOEMS" },
        { "LH \\MOUSE\\MOUSE.COM/Y", "LH \\MOUSE\\MOUSE.COM/Y" },
        { "FILES=30", "FILES=30" },
    };
    for (const auto& c : cases) {
        Forms forms = lineforms::of(c.line);
        sortdata::checkpath(forms.cleanstr, forms.normstr);
        EXPECT_EQ(forms.normstr.str(), c.expected) << "line: " << c.line;
        // Holds for the unchanged rows too: cleanstr must match normstr after each call, whether
        // or not a drive was added.
        EXPECT_EQ(forms.cleanstr.str(), lineforms::cleaned(forms.normstr).str()) << "line: " << c.line;
    }
}

// The character before the first backslash is a letter, a dot or a digit in these lines. Each can
// end a directory name, so the backslash does not start a rooted path.
TEST_F(SortdataDriveC, Checkpath_LeavesRelativePathsAlone)
{
    // C:\HIMEM.SYS exists, so putting "C:" at the first backslash would name it.
    for (const char* line : { "DEVICE=DOS\\HIMEM.SYS", "DEVICE=..\\HIMEM.SYS", "DEVICE=MY_DOS\\HIMEM.SYS",
             "DEVICE=DOS~1\\HIMEM.SYS" }) {
        Forms forms = lineforms::of(line);
        sortdata::checkpath(forms.cleanstr, forms.normstr);
        EXPECT_EQ(forms.normstr.str(), line);
        // These lines hold no blanks, so cleanstr reads the same as the line itself.
        EXPECT_EQ(forms.cleanstr.str(), line);
    }
}

TEST_F(SortdataDriveC, Checkpath_RecomputesCleanstrEvenWhenTheFileIsMissing)
{
    Forms forms = lineforms::of("DEVICE=\\DOS\\ANSI.SYS");
    // Stale text is planted here so that only a real recomputation from normstr can remove it; a
    // function that returned early for the missing file would leave it.
    forms.cleanstr = "DEVICE=\\DOS\\ANSI.SYSSTALE";
    sortdata::checkpath(forms.cleanstr, forms.normstr);
    EXPECT_EQ(forms.normstr.str(), "DEVICE=\\DOS\\ANSI.SYS");
    EXPECT_EQ(forms.cleanstr.str(), "DEVICE=\\DOS\\ANSI.SYS");
}

TEST_F(SortdataDriveC, Checkpath_StaysWithinTheLineCapacity)
{
    // The text "DEVICE=\DOS\HIMEM.SYS " is 22 characters long, so 233 X fill the line to exactly
    // 255.
    std::string padding(255 - 22, 'X');
    Forms forms = lineforms::of("DEVICE=\\DOS\\HIMEM.SYS " + padding);
    ASSERT_EQ(forms.normstr.size(), 255u);
    sortdata::checkpath(forms.cleanstr, forms.normstr);
    EXPECT_EQ(forms.normstr.size(), 255u);
    // Adding "C:" would make 257 characters, so the last two X fall off the end: 24 characters of
    // text and 231 of padding make 255 again.
    EXPECT_EQ(forms.normstr.str(), "DEVICE=C:\\DOS\\HIMEM.SYS " + padding.substr(2));
}

} // namespace
