// The CONFIG.SYS pass: the chain of rules over the source lines, on a small PC
// whose drive C: holds the files that the drive-letter completion looks for.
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

// checkconfig works on the store's shared state: it reads the lines given to setin, consults the
// rules in list and adds to the output that outlines() returns. The fixture resets that state for
// each test and holds the variables that checkconfig takes as arguments, so a test can preset them
// before a run and inspect them afterwards.
class Configpass : public testing::Test {
protected:
    void SetUp() override
    {
        // Drive completion turns \MOUSE\MOUSE.SYS into C:\MOUSE\MOUSE.SYS because the file is
        // found on C:. A new case for completion needs its file here, before start().
        pc.put('C', "DOS\\HIMEM.SYS", "driver");
        pc.put('C', "MOUSE\\MOUSE.SYS", "driver");
        pc.put('C', "ADAPTEC\\ASPI8DOS.SYS", "driver");
        pc.start();
        set_defaults();
        // The output outlives a test. Lines left over from an earlier one would count as already
        // stored, and equivalent new lines would be refused.
        outlen = 0;
    }

    // Only switches rules on. Rules enabled earlier stay enabled, so a test that needs another
    // selection has to call set_defaults() first.
    void enable(const std::vector<int>& codes)
    {
        for (int code : codes)
            list[code].use = true;
    }

    // Replaces the source but not the output: new lines are added behind those already stored. Set
    // outlen to 0 before a second run if its result is to stand alone.
    Lines run(const Lines& source)
    {
        setin(source);
        checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
            buffersmin, head, current);
        return outlines();
    }

    testpc::Pc pc;
    // This is the name behind /D: in the CD-ROM lines. It does not limit the match: the chain
    // cases also accept a driver with /D:OTHER01.
    Line cdtext = "MSCD001";
    searcharr soundstr1 {}, soundstr2 {};
    bool foundpath = false, foundsound = false;
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0;
    // Without card records by default, so that sound-card matching takes no part unless a test
    // sets head to soundcards().
    prec head = nosoundcards();
    prec current = nullptr;
};

TEST_F(Configpass, Checkconfig_WorkedExampleLineForLine)
{
    // Everything the source needs is enabled except ANSI.SYS and SHELL, whose lines must therefore
    // vanish from the output.
    enable({ chimem, cemm386, cfiles, cbuffers, cstacks, cmouse, csetver, ccdromc, ccdroma });
    // FILES=20 is written as 30 and BUFFERS=40,8 as 20,0, following these values. STACKS already
    // agrees with its two and is written as it was.
    filesmin = 30;
    buffersmin = 20;
    stacksmin1 = 9;
    stacksmin2 = 256;
    const Lines source = {
        "REM STARTUP",
        "DEVICE=C:\\DOS\\SETVER.EXE",
        "DEVICE=C:\\DOS\\HIMEM.SYS",
        "DEVICE=C:\\DOS\\EMM386.EXE RAM",
        "DOS=HIGH,UMB",
        "DEVICEHIGH /L:1,512 =C:\\DOS\\ANSI.SYS",
        "FILES=20",
        "BUFFERS=40,8",
        "STACKS=9,256",
        "DEVICE=C:\\SCSI\\ASPI4DOS.SYS",
        "DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /D:MSCD001",
        "DEVICE=\\MOUSE\\MOUSE.SYS",
        "SHELL=C:\\COMMAND.COM C:\\ /P",
    };
    // HIMEM comes first, although SETVER stood before it, and brings DOS=HIGH with it; EMM386
    // brings DOS=UMB. The source's own DOS=HIGH,UMB is dropped, or the setting would appear twice.
    // ASPI4DOS becomes DEVICEHIGH= only because a load-high line, the dropped ANSI.SYS, came
    // before it.
    const Lines expected = {
        "DEVICEHIGH=C:\\DOS\\HIMEM.SYS",
        "DOS=HIGH",
        "DEVICEHIGH=C:\\DOS\\SETVER.EXE",
        "DEVICEHIGH=C:\\DOS\\EMM386.EXE NOEMS",
        "DOS=UMB",
        "FILES=30",
        "BUFFERS=20,0",
        "STACKS=9,256",
        "DEVICEHIGH=C:\\SCSI\\ASPI4DOS.SYS",
        "DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /D:MSCD001",
        "DEVICEHIGH=C:\\MOUSE\\MOUSE.SYS",
    };
    EXPECT_EQ(joined(run(source)), joined(expected));
    for (int code : { chimem, csetver, cemm386, cstacks, cfiles, cbuffers, ccdromc, cmouse })
        EXPECT_TRUE(list[code].found) << "code " << code;
    // ccdroma was enabled but stays unfound: the CD-ROM line was credited to ccdromc, and ASPI4DOS
    // was written without setting this flag.
    for (int code : { cqemm, cshell, csoundcard, ccdroma })
        EXPECT_FALSE(list[code].found) << "code " << code;

    // Nothing that the settings require is missing.
    for (int code : { chimem, cemm386, cfiles, cbuffers, cstacks, cmouse })
        list[code].required = true;
    // Checks the output that run() left in the store, so it has to follow the run. Each required
    // rule was found, and nothing may be added.
    checkrequired(true);
    EXPECT_EQ(joined(outlines()), joined(expected));
}

// enabled lists the rules switched on in addition to the defaults. An empty list still lets
// adapter and disk-compression drivers through.
struct ChainCase {
    const char* what;
    std::vector<int> enabled;
    Lines source;
    Lines expected;
};

TEST_F(Configpass, Checkconfig_ChainCases)
{
    // For most single-line rules the first line wins: a second HIMEM from C:\WIN is refused
    // although its path differs. Load-high options and loader programs are stripped down to the
    // real driver, so "LOADHI.SYS /R:1 C:\MOUSE\MOUSE.SYS" is judged as MOUSE.SYS. In the
    // LASTDRIVE case "as written" covers the blanks but not the letter case, since "lastdrive = e"
    // comes out as "LASTDRIVE = E".
    const ChainCase cases[] = {
        { "HIMEM as the fifth line is written first", { chimem, cfiles },
            { "FILES=30", "REM", "BUFFERS=20", "LASTDRIVE=Z", "device=c:\\dos\\himem.sys" },
            { "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "FILES=30" } },
        { "HIMEM not enabled is dropped", {}, { "DEVICE=C:\\DOS\\HIMEM.SYS" }, {} },
        { "HIMEM without a drive gets C:", { chimem }, { "DEVICE=\\DOS\\HIMEM.SYS /TESTMEM:OFF" },
            { "DEVICEHIGH=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF", "DOS=HIGH" } },
        { "HIMEM after a tab gets C:", { chimem }, { "DEVICE=\t\\DOS\\HIMEM.SYS" },
            { "DEVICEHIGH=\tC:\\DOS\\HIMEM.SYS", "DOS=HIGH" } },
        { "a driver named only in another driver's switch is a driver of its own", {},
            { "DEVICE=C:\\SCSI\\ASPI.EXE /CFG=B.SYS", "DEVICE=C:\\SCSI\\B.SYS" },
            { "DEVICE=C:\\SCSI\\ASPI.EXE /CFG=B.SYS", "DEVICE=C:\\SCSI\\B.SYS" } },
        { "a second HIMEM line is refused", { chimem },
            { "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\WIN\\HIMEM.SYS" },
            { "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "DOS=HIGH" } },
        { "a second EMM386 line is refused", { cemm386 },
            { "DEVICE=C:\\DOS\\EMM386.EXE RAM", "DEVICE=C:\\WINDOWS\\EMM386.EXE X=D000-DFFF" },
            { "DEVICEHIGH=C:\\DOS\\EMM386.EXE NOEMS", "DOS=UMB" } },
        { "other memory managers are not EMM386", { cemm386 }, { "DEVICE=C:\\QEMM\\QEMM386.SYS RAM" }, {} },
        { "EMM386 loaded high with regions after the =", { chimem, cemm386 },
            { "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICEHIGH=/L:1 C:\\DOS\\EMM386.EXE X=D000-D7FF" },
            { "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "DEVICEHIGH=C:\\DOS\\EMM386.EXE NOEMS",
                "DOS=UMB" } },
        { "a loader line with blanks around the =", { cmouse },
            { "DEVICE = C:\\QEMM\\LOADHI.SYS /R:1 C:\\MOUSE\\MOUSE.SYS" },
            { "DEVICEHIGH=C:\\MOUSE\\MOUSE.SYS" } },
        { "a CD-ROM driver with regions keeps its own options", { ccdromc, ccdroma },
            { "DEVICEHIGH=/L:1 C:\\CDROM\\CDDRV.SYS /D:MSCD001 /X=1" },
            { "DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /D:MSCD001 /X=1" } },
        { "the source's DOS= lines are dropped", { chimem, cemm386 }, { "DOS=HIGH,UMB", "DOS=HIGH" }, {} },
        { "comments, menu lines and blank lines leave the store as it was",
            { chimem, cemm386, cfiles, cbuffers, clastdrive, cmouse, csetver },
            { "REM DEVICE=C:\\DOS\\HIMEM.SYS", "[MENU]", "MENUITEM=GAME", "SUBMENU=MORE,MORE", "", "   ",
                ":LABEL", "; FILES=30", "[COMMON]" },
            {} },
        { "an adapter driver twice is written once, as DEVICE=", {},
            { "DEVICE=C:\\ADAPTEC\\ASPI4DOS.SYS", "DEVICE=C:\\ADAPTEC\\ASPI4DOS.SYS" },
            { "DEVICE=C:\\ADAPTEC\\ASPI4DOS.SYS" } },
        { "SCSI and BTDOSM drivers are adapter drivers too", {},
            { "DEVICE=C:\\SCSI\\CDSYS.SYS", "DEVICE=C:\\BUSLOGIC\\BTDOSM.SYS" },
            { "DEVICE=C:\\SCSI\\CDSYS.SYS", "DEVICE=C:\\BUSLOGIC\\BTDOSM.SYS" } },
        { "an adapter driver without a drive gets C:", {}, { "DEVICE=\\ADAPTEC\\ASPI8DOS.SYS /D" },
            { "DEVICE=C:\\ADAPTEC\\ASPI8DOS.SYS /D" } },
        { "a CD-ROM driver refused under CDROM= passes as an adapter driver, as the refusal left it", {},
            { "DEVICE=C:\\CDROM\\ASPICD.SYS /D:MSCD001" },
            { "DEVICEHIGH=C:\\CDROM\\ASPICD.SYS /D:MSCD001" } },
        { "any /D: driver is the CD-ROM driver", { ccdromc, ccdroma },
            { "DEVICE=C:\\CDROM\\OTHER.SYS /D:OTHER01" }, { "DEVICEHIGH=C:\\CDROM\\OTHER.SYS /D:OTHER01" } },
        { "FCBS and SHELL are never written", { chimem, cfiles, cbuffers, clastdrive, cstacks },
            { "FCBS=4,0", "SHELL=C:\\COMMAND.COM /P" }, {} },
        { "the disk-compression drivers are always enabled", {},
            { "device=c:\\dos\\dblspace.sys /move", "DEVICE=C:\\STACKER\\STACKER.COM",
                "DEVICE=C:\\SSTOR\\SSTOR.SYS", "DEVICE=C:\\DOS\\DRVSPACE.SYS /MOVE" },
            { "DEVICEHIGH=C:\\DOS\\DBLSPACE.SYS /MOVE", "DEVICEHIGH=C:\\STACKER\\STACKER.COM",
                "DEVICEHIGH=C:\\SSTOR\\SSTOR.SYS", "DEVICEHIGH=C:\\DOS\\DRVSPACE.SYS /MOVE" } },
        { "DBLSPACE takes one line, STACKER several", {},
            { "DEVICE=C:\\DOS\\DBLSPACE.SYS /MOVE", "DEVICE=C:\\DOS\\DBLSPACE2.SYS",
                "DEVICE=C:\\STACKER\\STACKER.SYS", "DEVICE=C:\\STACKER\\STACKHI.SYS" },
            { "DEVICEHIGH=C:\\DOS\\DBLSPACE.SYS /MOVE", "DEVICEHIGH=C:\\STACKER\\STACKER.SYS",
                "DEVICEHIGH=C:\\STACKER\\STACKHI.SYS" } },
        { "one mouse driver only", { cmouse },
            { "DEVICE=C:\\MOUSE\\MOUSE.SYS", "DEVICE=C:\\LOGI\\LMOUSE.SYS" },
            { "DEVICEHIGH=C:\\MOUSE\\MOUSE.SYS" } },
        { "LASTDRIVE once, as written", { clastdrive }, { "lastdrive = e", "LASTDRIVE=Z" },
            { "LASTDRIVE = E" } },
        { "SET PATH is written when SETPATH= is enabled, without drive completion", { csetpath },
            { "SET PATH=\\DOS", "SET PATH=C:\\DOS;C:\\WINDOWS" },
            { "SET PATH=\\DOS", "SET PATH=C:\\DOS;C:\\WINDOWS" } },
        { "FILES, BUFFERS, STACKS not enabled are dropped", {}, { "FILES=20", "BUFFERS=40", "STACKS=9,256" },
            {} },
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so the rules, the output and foundpath are reset by hand
        // before each run. foundsound needs no reset, because checkconfig clears it itself.
        set_defaults();
        enable(c.enabled);
        outlen = 0;
        foundpath = false;
        EXPECT_EQ(joined(run(c.source)), joined(c.expected)) << c.what;
    }
}

TEST_F(Configpass, Checkconfig_EveryKeptLineSetsItsCodeFound)
{
    // HIMEM is neither enabled nor in the source, so its flag shows that keeping one line does not
    // mark other rules as found.
    enable({ cmouse });
    run({ "DEVICE=C:\\MOUSE\\MOUSE.SYS" });
    EXPECT_TRUE(list[cmouse].found);
    EXPECT_FALSE(list[chimem].found);
}

TEST_F(Configpass, Checkconfig_SetPathNotEnabledIsDroppedButSetsFoundpath)
{
    EXPECT_EQ(run({ "SET PATH=C:\\DOS" }), Lines {});
    // foundpath says that the source had a PATH line, the rule's found flag that one was kept.
    // Code that needs to know whether the output has a PATH must not rely on foundpath alone.
    EXPECT_TRUE(foundpath);
    EXPECT_FALSE(list[csetpath].found);
}

// From the first line with a load-high form on, every line goes once more
// through the acceptance test of code 27, which turns DEVICE= into DEVICEHIGH=;
// the adapter drivers, which have no acceptance test of their own, keep it.
TEST_F(Configpass, Checkconfig_QuirkAdapterDriverAfterALoadHighLineIsWrittenDevicehigh)
{
    // ASPI2DOS comes before the load-high line and keeps DEVICE=. ANSI.SYS is dropped, yet it
    // still causes the change for ASPI4DOS after it. The last line is the same driver from another
    // directory and is refused as a duplicate.
    const Lines out = run({ "DEVICE=C:\\SCSI\\ASPI2DOS.SYS", "DEVICEHIGH=C:\\DOS\\ANSI.SYS",
        "DEVICE=C:\\SCSI\\ASPI4DOS.SYS", "DEVICE=C:\\ADAPTEC\\ASPI4DOS.SYS" });
    EXPECT_EQ(joined(out), joined({ "DEVICE=C:\\SCSI\\ASPI2DOS.SYS", "DEVICEHIGH=C:\\SCSI\\ASPI4DOS.SYS" }));
    EXPECT_FALSE(list[cqemm].found);
}

TEST_F(Configpass, Checkconfig_LinesOfTheRecognisedSoundCardAreTakenOnceEach)
{
    // CTSB16.SYS settles which card is meant. From then on a line is taken if it matches one of
    // that card's names or its directory, which is why AWEUTIL.SYS is dropped although its family
    // is also in the list.
    head = soundcards();
    const Lines out = run({
        "DEVICE=C:\\DOS\\SETVER.EXE", // no card: dropped (SETVER= not enabled)
        "DEVICE=C:\\SB16\\DRV\\CTSB16.SYS /UNIT=0", // recognised
        "DEVICE=C:\\DOS\\ANSI.SYS", // empty entries match nothing
        "DEVICE=C:\\SB16\\DRV\\CTMMSYS.SYS", // a name and the directory: once
        "DEVICE=C:\\SB16\\DRV\\CTMMSYS.SYS", // already there
        "SET PATH=C:\\SB16", // PATH lines never
        "DEVICE=C:\\AWE\\AWEUTIL.SYS", // another card family
        "INSTALL=C:\\SB16\\SBCONFIG.EXE", // by the directory
    });
    EXPECT_EQ(joined(out),
        joined({ "DEVICEHIGH=C:\\SB16\\DRV\\CTSB16.SYS /UNIT=0", "DEVICEHIGH=C:\\SB16\\DRV\\CTMMSYS.SYS",
            "INSTALL=C:\\SB16\\SBCONFIG.EXE" }));
    EXPECT_TRUE(foundsound);
    EXPECT_TRUE(list[csoundcard].found);
    // The strings of the recognised card are handed back to the caller: driver names in soundstr1,
    // directories in soundstr2.
    EXPECT_EQ(soundstr1[0].str(), "CTSB16");
    EXPECT_EQ(soundstr1[3].str(), "");
    EXPECT_EQ(soundstr2[0].str(), "\\SB16");
}

TEST_F(Configpass, Checkconfig_LaterCardLinesDoNotSetFound)
{
    head = soundcards();
    // A card line refused because an equivalent line is stored still makes the
    // card the recognised one; its later lines are taken without the flag.
    setout({ "DEVICEHIGH=C:\\SB16\\CTSB16.SYS" });
    // DEVICE= and DEVICEHIGH= count as equivalent, so the first line is refused against the stored
    // one. CTMMSYS.SYS is then accepted by the card's strings, which only recognition could have
    // filled in.
    setin({ "DEVICE=C:\\SB16\\CTSB16.SYS", "DEVICE=C:\\SB16\\CTMMSYS.SYS" });
    checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
        buffersmin, head, current);
    EXPECT_EQ(joined(outlines()),
        joined({ "DEVICEHIGH=C:\\SB16\\CTSB16.SYS", "DEVICEHIGH=C:\\SB16\\CTMMSYS.SYS" }));
    // The two flags differ on purpose here: foundsound tells that a card was recognised, while the
    // rule's found flag stays false even though a card line was written in this run.
    EXPECT_TRUE(foundsound);
    EXPECT_FALSE(list[csoundcard].found);
}

// A settings file without card records: no line is a sound-card line, even
// one that a card of an earlier list would have named.
TEST_F(Configpass, Checkconfig_WithoutCardRecordsNoLineIsACardLine)
{
    // The full list is built first and then replaced, so that any card data surviving the change
    // would show up as a kept line.
    head = soundcards();
    head = nosoundcards();
    EXPECT_EQ(run({ "DEVICE=C:\\SB16\\CTSB16.SYS", "DEVICE=C:\\AWE\\AWEUTIL.SYS" }), Lines {});
    EXPECT_FALSE(foundsound);
    EXPECT_FALSE(list[csoundcard].found);
}

TEST_F(Configpass, Checkconfig_FoundsoundIsClearedAtTheStart)
{
    // Imitates the leftovers of an earlier run. If foundsound stayed true, ANSI.SYS would match
    // the old name in soundstr1 and be written as a card line.
    foundsound = true;
    soundstr1 = entries({ "ANSI" });
    EXPECT_EQ(run({ "DEVICE=C:\\DOS\\ANSI.SYS" }), Lines {});
    EXPECT_FALSE(foundsound);
}

TEST_F(Configpass, Checkconfig_EmptySourceAddsNothing)
{
    // Filled beforehand to show that a pass only adds to the output: with no source lines the
    // stored line stays and no default line joins it.
    setout({ "KEPT" });
    setin({});
    checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
        buffersmin, head, current);
    EXPECT_EQ(outlines(), Lines { "KEPT" });
}

} // namespace
