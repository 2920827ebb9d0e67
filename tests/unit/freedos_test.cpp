// A FreeDOS PC: the files the run reads, the prefixes of FDCONFIG.SYS lines,
// FreeDOS's drivers in the passes and the variables the kept lines use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrine/freedos.h"
#include "kestrine/passes.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "unit/pc_fixture.h"
#include "unit/store_fixture.h"

namespace {

using namespace kestrine;
using namespace storetest;

// Ends every line with CR LF, the last one too, and gives empty text for an empty list. Tests that
// write a file to the PC's disk need this form; those that load the passes through setin hand over
// the bare lines.
std::string dos_text(const Lines& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

// FDCONFIG.SYS as FreeDOS 1.3's installer writes it.
const Lines fdconfig = {
    "SET DOSDIR=C:\\FREEDOS",
    "!COUNTRY=001,858,C:\\FREEDOS\\BIN\\COUNTRY.SYS",
    "!LASTDRIVE=Z",
    "!BUFFERS=20,0",
    "!FILES=40",
    "!MENUCOLOR=7,0",
    "MENUDEFAULT=1,5",
    "MENU 1 - Load FreeDOS with JEMMEX, no EMS (most UMBs), max RAM free",
    "MENU 2 - Load FreeDOS with JEMM386 (Expanded Memory)",
    "MENU 3 - Load FreeDOS low with some drivers (Safe Mode)",
    "MENU 4 - Load FreeDOS without drivers (Emergency Mode)",
    "12?DOS=HIGH",
    "12?DOS=UMB",
    "12?DOSDATA=UMB",
    "1?DEVICE=C:\\FREEDOS\\BIN\\JEMMEX.EXE NOEMS X=TEST I=TEST NOVME NOINVLPG",
    "234?DEVICE=C:\\FREEDOS\\BIN\\HIMEMX.EXE",
    "2?DEVICE=C:\\FREEDOS\\BIN\\JEMM386.EXE X=TEST I=TEST I=B000-B7FF NOVME NOINVLPG",
    "123?DEVICE=C:\\FREEDOS\\BIN\\UDVD2.SYS /D:FDCD0001",
    "34?SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P=C:\\FDAUTO.BAT",
    "12?SHELLHIGH=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P=C:\\FDAUTO.BAT",
};

// FDAUTO.BAT as the installer writes it, the CD-ROM and mouse lines included.
const Lines fdauto = {
    "@ECHO OFF",
    "SET DOSDIR=C:\\FREEDOS",
    "SET LANG=EN",
    "SET PATH=%DOSDIR%\\BIN",
    "SET NLSPATH=%DOSDIR%\\NLS",
    "SET TEMP=%DOSDIR%\\TEMP",
    "SET TMP=%TEMP%",
    "IF \"%CONFIG%\"==\"4\" GOTO END",
    "LH C:\\FREEDOS\\BIN\\SHSUCDX.COM /D:FDCD0001",
    "CTMOUSE",
    ":END",
    "SET AUTOFILE=%0",
    "SET CFGFILE=C:\\FDCONFIG.SYS",
};

// Each test gets a new fixture, but list and outlen live outside it, so SetUp prepares them again.
// The PC is only filled here, not started: a test first adds its own files, such as IO.SYS, and
// then calls pc.start(). After that, config and autoexec each load a source, run a pass and hand
// back the lines it put out.
class Freedos : public testing::Test {
protected:
    void SetUp() override
    {
        pc.put('C', "KERNEL.SYS", "kernel");
        pc.put('C', "COMMAND.COM", "command");
        pc.put('C', "FREEDOS\\BIN\\JEMMEX.EXE", "driver");
        pc.put('C', "FREEDOS\\BIN\\HIMEMX.EXE", "driver");
        pc.put('C', "FREEDOS\\BIN\\UDVD2.SYS", "driver");
        pc.put('C', "FREEDOS\\BIN\\SHSUCDX.COM", "program");
        // The choices below come after the defaults, so that set_defaults cannot undo them.
        set_defaults();
        outlen = 0;
        for (int code : { chimem, cemm386, cfiles, cbuffers, clastdrive, ccdromc, ccdroma, cmouse, cpath })
            list[code].use = true;
        // The sample's FILES=40 lies above this minimum and its BUFFERS=20 just meets the next
        // one; the FreeDOS tests expect both lines to keep their numbers.
        filesmin = 30;
        buffersmin = 20;
    }

    Lines config(const Lines& source)
    {
        setin(source);
        checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
            buffersmin, head, current);
        return outlines();
    }
    Lines autoexec(const Lines& source)
    {
        // Starts from an empty output, so lines that an earlier pass left there do not mix with
        // this result.
        outlen = 0;
        setin(source);
        // Runs on the loaded source before the main pass and shares cdtext with it, so it has to
        // stay between setin and checkautoexec.
        prereadauto(cdtext);
        checkautoexec(cdtext, soundstr1, soundstr2, foundpath, foundsound, cdrommin, head, current);
        return outlines();
    }

    testpc::Pc pc;
    Line cdtext;
    searcharr soundstr1 {}, soundstr2 {};
    bool foundpath = false, foundsound = false;
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 10;
    prec head = nosoundcards();
    prec current = nullptr;
};

// KERNEL.SYS comes from SetUp. The PC is started again after IO.SYS is added, so the second answer
// belongs to a run that began with both files.
TEST_F(Freedos, Detected_OnlyWithKernelSysAndNoOtherDosKernel)
{
    pc.start();
    EXPECT_TRUE(freedos::detected());
    pc.put('C', "IO.SYS", "io");
    pc.start();
    EXPECT_FALSE(freedos::detected()) << "KERNEL.SYS beside IO.SYS: the PC starts MS-DOS";
}

struct NameCase {
    const char* what;
    // The first equals sign ends the name, so the content may hold more of them:
    // "FDCONFIG.SYS=SHELL=C:\COMMAND.COM /P" is the file FDCONFIG.SYS with the line
    // "SHELL=C:\COMMAND.COM /P".
    Lines files; // "NAME=content-line" pairs of C:\, content one line
    const char* config;
    const char* autoexec;
};

// A file named by /P is completed from the root of C: "\FREEDOS\FDAUTO.BAT" gets the drive,
// "START.BAT" the drive and the root folder. Names from /P keep their capitals, while the fixed
// names come in lower case, and the comparison is exact.
TEST_F(Freedos, Names_TheFilesFreeDosReads)
{
    const NameCase cases[] = {
        { "both of FreeDOS's own", { "FDCONFIG.SYS=SHELL=C:\\COMMAND.COM /E:1024 /P=C:\\FDAUTO.BAT" },
            "c:\\fdconfig.sys", "C:\\FDAUTO.BAT" },
        { "CONFIG.SYS without FDCONFIG.SYS",
            { "CONFIG.SYS=!SHELLHIGH=COMMAND.COM /P=\\FREEDOS\\FDAUTO.BAT /E:512" }, "c:\\config.sys",
            "C:\\FREEDOS\\FDAUTO.BAT" },
        { "/P without a file: the shell's AUTOEXEC.BAT", { "FDCONFIG.SYS=SHELL=C:\\COMMAND.COM /P" },
            "c:\\fdconfig.sys", "c:\\autoexec.bat" },
        { "no shell line", { "FDCONFIG.SYS=FILES=40" }, "c:\\fdconfig.sys", "c:\\autoexec.bat" },
        { "a name without a folder is in the root", { "FDCONFIG.SYS=SHELL=COMMAND.COM /P=START.BAT" },
            "c:\\fdconfig.sys", "C:\\START.BAT" },
    };
    for (const NameCase& test : cases) {
        SCOPED_TRACE(test.what);
        // All cases share one PC. Without the removal, the FDCONFIG.SYS of the first case would
        // still be there for the second, which needs CONFIG.SYS alone. Removing a file that does
        // not exist is no error.
        std::filesystem::remove(pc.host_path('C', "FDCONFIG.SYS"));
        std::filesystem::remove(pc.host_path('C', "CONFIG.SYS"));
        for (const std::string& file : test.files) {
            const std::size_t equals = file.find('=');
            pc.put('C', file.substr(0, equals), file.substr(equals + 1) + "\r\n");
        }
        pc.start();
        EXPECT_EQ(freedos::configname(), test.config);
        EXPECT_EQ(freedos::autoexecname(), test.autoexec);
    }
    // The menu's default choice picks the shell line.
    pc.put('C', "FDCONFIG.SYS", dos_text(fdconfig));
    pc.start();
    EXPECT_EQ(freedos::autoexecname(), "C:\\FDAUTO.BAT");
    // The extension is replaced in the case of the name, .ATS or .ats, and a name without an
    // extension gets one added.
    EXPECT_EQ(freedos::backupname("C:\\FDAUTO.BAT"), "C:\\FDAUTO.ATS");
    EXPECT_EQ(freedos::backupname("c:\\fdconfig.sys"), "c:\\fdconfig.ats");
    EXPECT_EQ(freedos::backupname("C:\\FREEDOS\\START"), "C:\\FREEDOS\\START.ATS");
}

// SetUp's KERNEL.SYS is still there, but IO.SYS beside it decides. The FDCONFIG.SYS on the disk
// and the /P in its shell lines then have no effect on either name.
TEST_F(Freedos, Names_OnMsDosTheFilesOfMsDos)
{
    pc.put('C', "IO.SYS", "io");
    pc.put('C', "FDCONFIG.SYS", dos_text(fdconfig));
    pc.start();
    EXPECT_EQ(freedos::configname(), "c:\\config.sys");
    EXPECT_EQ(freedos::autoexecname(), "c:\\autoexec.bat");
}

TEST_F(Freedos, Strip_PrefixesReadThrough)
{
    struct Case {
        const char* line;
        char choice;
        const char* rest;
        bool bang, chosen;
    };
    // Digits are a prefix only when a question mark follows them directly, so "12DEVICE" and
    // "DEVICE?=" stay whole. A line without digits belongs to every choice. The prefix is also
    // taken off when the choice is not among its digits: "234?" with choice 1 gives the bare line
    // and chosen false.
    const Case cases[] = {
        { "!FILES=40", '1', "FILES=40", true, true },
        { "12?DOS=HIGH", '1', "DOS=HIGH", false, true },
        { "12?DOS=HIGH", '3', "DOS=HIGH", false, false },
        { "234?DEVICE=X.SYS", '1', "DEVICE=X.SYS", false, false },
        { "1?!DEVICE=X.SYS", '1', "DEVICE=X.SYS", true, true },
        { "FILES=40", '1', "FILES=40", false, true },
        { "DEVICE?=X.SYS", '1', "DEVICE?=X.SYS", false, true },
        { "12DEVICE=X.SYS", '1', "12DEVICE=X.SYS", false, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        // strip shortens the line it is given, so each case works on its own copy.
        Line line = test.line;
        const freedos::Prefixes found = freedos::strip(line, test.choice);
        EXPECT_EQ(line.str(), test.rest);
        EXPECT_EQ(found.bang, test.bang);
        EXPECT_EQ(found.chosen, test.chosen);
    }
}

// MENUDEFAULT=1,5 makes the choice 1: lines marked "1?", "12?" and "123?" stay and lose their
// digits, while "234?" and "2?" drop HIMEMX and JEMM386. The JEMMEX line moves to the front, ahead
// of the DOS lines.
TEST_F(Freedos, Checkconfig_FreeDos13_TheDefaultChoiceWithFreeDosDrivers)
{
    pc.start();
    const Lines expected = {
        "DEVICEHIGH=C:\\FREEDOS\\BIN\\JEMMEX.EXE NOEMS X=TEST I=TEST NOVME NOINVLPG",
        "DOS=HIGH",
        "DOS=UMB",
        "DOSDATA=UMB",
        "!LASTDRIVE=Z",
        "!BUFFERS=20,0",
        "!FILES=40",
        "DEVICEHIGH=C:\\FREEDOS\\BIN\\UDVD2.SYS /D:FDCD0001",
    };
    EXPECT_EQ(joined(config(fdconfig)), joined(expected));
    // JEMMEX is the only memory driver among the kept lines, and it has to count for both chimem
    // and cemm386.
    for (int code : { chimem, cemm386, ccdromc, cfiles, cbuffers, clastdrive })
        EXPECT_TRUE(list[code].found) << "code " << code;
}

TEST_F(Freedos, Checkconfig_TheMenuDefaultChoosesTheLines)
{
    pc.start();
    Lines source = fdconfig;
    // Works on a copy, as the sample is shared and constant. The text must match the sample's line
    // exactly, or the default would stay 1.
    for (auto& line : source) {
        if (line == "MENUDEFAULT=1,5")
            line = "MENUDEFAULT=2,5";
    }
    // With choice 2 the "1?" line of JEMMEX goes, and HIMEMX and JEMM386 take its place. HIMEMX
    // comes first, and DOS=UMB and DOSDATA=UMB now follow JEMM386. Its X= and I= options are gone,
    // with NOEMS in their place.
    const Lines expected = {
        "DEVICEHIGH=C:\\FREEDOS\\BIN\\HIMEMX.EXE",
        "DOS=HIGH",
        "!LASTDRIVE=Z",
        "!BUFFERS=20,0",
        "!FILES=40",
        "DEVICEHIGH=C:\\FREEDOS\\BIN\\JEMM386.EXE NOEMS",
        "DOS=UMB",
        "DOSDATA=UMB",
        "DEVICEHIGH=C:\\FREEDOS\\BIN\\UDVD2.SYS /D:FDCD0001",
    };
    EXPECT_EQ(joined(config(source)), joined(expected));
}

TEST_F(Freedos, Checkconfig_OnMsDosTheFreeDosLinesAreNotRead)
{
    pc.put('C', "IO.SYS", "io");
    pc.start();
    // As MS-DOS reads these lines: the prefixes are part of the line, JEMMEX and
    // HIMEMX no drivers it knows.
    const Lines expected = {
        "!LASTDRIVE=Z",
        "BUFFERS=20,0",
        "FILES=40",
        "2?DEVICE=C:\\FREEDOS\\BIN\\JEMM386.EXE NOEMS",
        "DOS=UMB",
        "123?DEVICE=C:\\FREEDOS\\BIN\\UDVD2.SYS /D:FDCD0001",
    };
    EXPECT_EQ(joined(config(fdconfig)), joined(expected));
}

// DOSDIR stays because the kept PATH line uses it. LANG, NLSPATH, TEMP and TMP are used by no kept
// line and go, as do the IF line and its label. CTMOUSE gains an LH.
TEST_F(Freedos, Checkautoexec_FdautoKeepsTheExtensionsTheMouseAndTheVariablesTheyUse)
{
    pc.start();
    const Lines expected = {
        "@ECHO OFF",
        "SET DOSDIR=C:\\FREEDOS",
        "SET PATH=%DOSDIR%\\BIN",
        "LH C:\\FREEDOS\\BIN\\SHSUCDX.COM /D:FDCD0001",
        "LH CTMOUSE",
    };
    EXPECT_EQ(joined(autoexec(fdauto)), joined(expected));
    EXPECT_TRUE(list[ccdroma].found);
    EXPECT_TRUE(list[cmouse].found);
}

// A and B use each other, so the search must end although the names form a circle: PATH needs A, A
// needs B, and B's need for A is already met. C is used twice but set once. UNSET has no SET line
// in the source and %1 is no variable name, so neither adds a line.
TEST_F(Freedos, Keepvariables_OnlyNamesTheFileSetsOnceEachBeforeTheirUse)
{
    pc.start();
    setin({ "SET A=%B%\\X", "SET B=%A%\\Y", "SET C=C:\\C", "PATH %A%;%C%;%C%;%UNSET%;%1" });
    // The output starts with the PATH line alone, so each SET line in the result was brought over
    // from the source by keepvariables.
    setout({ "PATH %A%;%C%;%C%;%UNSET%;%1" });
    freedos::keepvariables(false, '1');
    const Lines expected = { "SET B=%A%\\Y", "SET A=%B%\\X", "SET C=C:\\C", "PATH %A%;%C%;%C%;%UNSET%;%1" };
    EXPECT_EQ(joined(outlines()), joined(expected));
}

} // namespace
