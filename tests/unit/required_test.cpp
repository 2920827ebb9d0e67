// The default lines of required kinds, and the boot-menu layouts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "unit/pc_fixture.h"
#include "unit/store_fixture.h"

namespace {

using namespace kestrine;
using namespace storetest;

// Marks kinds as used and required but leaves found as set_defaults left it, so checkrequired sees
// them as still missing. It resets the whole table first, so a second call replaces the earlier
// choice instead of adding to it.
void require(std::initializer_list<int> codes)
{
    set_defaults();
    for (int code : codes) {
        list[code].use = true;
        list[code].required = true;
    }
}

struct RequiredCase {
    const char* what;
    std::vector<int> required;
    // Kinds whose line the pass has already kept. The flag decides, not the text: a found kind
    // gets no default even when the output holds no such line.
    std::vector<int> found;
    bool himemfile; // C:\DOS\HIMEM.SYS exists
    // True for CONFIG.SYS, false for AUTOEXEC.BAT; a kind's default goes into its own file and is
    // left out of the other.
    bool choice;
    Lines before;
    Lines after;
};

TEST(Required, Checkrequired_AddsTheDefaultsWhereTheTableSays)
{
    // HIMEM goes to the top, and brings DOS=HIGH along unless that line is there. The EMM386 pair
    // follows the last line that is exactly DOS=HIGH; "DOS=HIGH,UMB" does not count, and without
    // such a line nothing is added. HIMEM is therefore handled first: its DOS=HIGH is the place
    // EMM386 looks for, and when the driver file is missing both defaults drop out. FILES, BUFFERS
    // and LASTDRIVE close the file in code order, whatever order the case lists them in.
    const RequiredCase cases[] = {
        { "HIMEM required and missing, driver on the disk", { chimem }, {}, true, true, { "FILES=30" },
            { "DEVICE=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "FILES=30" } },
        { "HIMEM default into an empty file", { chimem }, {}, true, true, {},
            { "DEVICE=C:\\DOS\\HIMEM.SYS", "DOS=HIGH" } },
        { "HIMEM default keeps a DOS=HIGH the pass kept", { chimem }, {}, true, true,
            { "FILES=30", "DOS=HIGH" }, { "DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=30", "DOS=HIGH" } },
        { "HIMEM driver not on the disk", { chimem }, {}, false, true, { "FILES=30" }, { "FILES=30" } },
        { "HIMEM and EMM386, driver on the disk", { chimem, cemm386 }, {}, true, true, { "FILES=30" },
            { "DEVICE=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", "DOS=UMB",
                "FILES=30" } },
        { "HIMEM and EMM386, driver not on the disk: no DOS=HIGH to follow", { chimem, cemm386 }, {}, false,
            true, { "FILES=30" }, { "FILES=30" } },
        { "EMM386 after the HIMEM the pass kept", { cemm386 }, { chimem }, false, true,
            { "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "FILES=30" },
            { "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", "DOS=UMB",
                "FILES=30" } },
        { "EMM386 after the last of two DOS=HIGH lines", { cemm386 }, {}, false, true,
            { "DOS=HIGH", "FILES=30", "DOS=HIGH", "BUFFERS=30" },
            { "DOS=HIGH", "FILES=30", "DOS=HIGH", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", "DOS=UMB",
                "BUFFERS=30" } },
        { "EMM386 at the end after a final DOS=HIGH", { cemm386 }, {}, false, true, { "DOS=HIGH" },
            { "DOS=HIGH", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", "DOS=UMB" } },
        { "EMM386 without DOS=HIGH", { cemm386 }, {}, true, true, { "DOS=HIGH,UMB" }, { "DOS=HIGH,UMB" } },
        { "FILES, BUFFERS, LASTDRIVE close the file in code order", { clastdrive, cbuffers, cfiles }, {},
            false, true, { "DEVICEHIGH=C:\\DOS\\SETVER.EXE" },
            { "DEVICEHIGH=C:\\DOS\\SETVER.EXE", "FILES=30", "BUFFERS=30", "LASTDRIVE=Z" } },
        { "found kinds add nothing", { chimem, cemm386, cfiles, cbuffers, clastdrive },
            { chimem, cemm386, cfiles, cbuffers, clastdrive }, true, true, { "DOS=HIGH" }, { "DOS=HIGH" } },
        { "PATH before PROMPT in AUTOEXEC.BAT", { cprompt, cpath }, {}, false, false, { "@ECHO OFF" },
            { "@ECHO OFF", "PATH=C:\\;C:\\DOS", "PROMPT Morvex Boot Disk $_$P$G" } },
        { "found PATH adds only PROMPT", { cprompt, cpath }, { cpath }, false, false, { "@ECHO OFF" },
            { "@ECHO OFF", "PROMPT Morvex Boot Disk $_$P$G" } },
        { "CONFIG.SYS defaults are not added to AUTOEXEC.BAT",
            { chimem, cemm386, cfiles, cbuffers, clastdrive }, {}, true, false, { "@ECHO OFF", "DOS=HIGH" },
            { "@ECHO OFF", "DOS=HIGH" } },
        { "AUTOEXEC.BAT defaults are not added to CONFIG.SYS", { cpath, cprompt }, {}, false, true,
            { "FILES=30" }, { "FILES=30" } },
        { "kinds without a default add nothing",
            { csetver, cstacks, csetpath, ccdromc, cvesa, cmouse, csetblaster, csetsound, ccdroma }, {}, true,
            true, { "FILES=30" }, { "FILES=30" } },
        { "same kinds in AUTOEXEC.BAT",
            { csetver, cstacks, csetpath, ccdromc, cvesa, cmouse, csetblaster, csetsound, ccdroma }, {}, true,
            false, { "@ECHO OFF" }, { "@ECHO OFF" } },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        // Drive C: exists in every case, so a missing HIMEM.SYS means a missing file and not a
        // missing drive.
        pc.drive('C');
        if (c.himemfile)
            pc.put('C', "DOS\\HIMEM.SYS", "driver");
        pc.start();
        // The table is global and the loop itself clears no flags, so without this reset the found
        // and required marks of one case would reach the next.
        set_defaults();
        for (int code : c.required) {
            list[code].use = true;
            list[code].required = true;
        }
        for (int code : c.found)
            list[code].found = true;
        setout(c.before);
        checkrequired(c.choice);
        EXPECT_EQ(joined(outlines()), joined(c.after)) << c.what;
    }
}

TEST(Required, Checkrequired_ChangesNoFlag)
{
    testpc::Pc pc;
    pc.put('C', "DOS\\HIMEM.SYS", "driver");
    pc.start();
    require({ chimem, cemm386, cfiles, cbuffers, clastdrive, cpath, cprompt });
    // A copy of the whole table, taken after require, so that later changes to the global one can
    // be seen.
    const ruletable before = list;
    setout({});
    // Both files are checked in a row on the same table. If the first call marked the kinds it
    // added as found, the second would work from changed flags.
    checkrequired(true);
    checkrequired(false);
    for (int code = 1; code <= maxchecks; ++code) {
        EXPECT_EQ(list[code].found, before[code].found) << "code " << code;
        EXPECT_EQ(list[code].use, before[code].use) << "code " << code;
        EXPECT_EQ(list[code].required, before[code].required) << "code " << code;
        EXPECT_EQ(list[code].multi, before[code].multi) << "code " << code;
    }
}

// The hard disk's own file is copied exactly as read, case and blanks included.
const Lines hardconfig = { "device=c:\\dos\\himem.sys", "  FILES = 20  ", "", "rem end" };
const Lines hardautoexec = { "@echo off", "prompt $p$g", "   " };

TEST(Required, Addmultilines_ConfigSysBootMenuAroundTheNewLines)
{
    setin(hardconfig);
    setout({ "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "DOS=HIGH" });
    addmultilines(true);
    // Six lines come before the old ones, and a blank and the section name stand between old and
    // new. The new section has no closing line, so it ends with the last new line.
    const Lines expected = { "[MENU]", "MENUITEM=NORMAL", "MENUITEM=QUARVENTOS", "MENUDEFAULT=NORMAL,5", " ",
        "[NORMAL]", "device=c:\\dos\\himem.sys", "  FILES = 20  ", "", "rem end", " ", "[QUARVENTOS]",
        "DEVICEHIGH=C:\\DOS\\HIMEM.SYS", "DOS=HIGH" };
    EXPECT_EQ(outlines(), expected);
}

TEST(Required, Addmultilines_AutoexecBatJumpsToTheChosenSection)
{
    setin(hardautoexec);
    setout({ "@ECHO OFF", "PATH=C:\\;C:\\DOS" });
    addmultilines(false);
    // DOS sets CONFIG to the name of the chosen menu item, so the labels must match the MENUITEM
    // names of CONFIG.SYS. Each section ends in GOTO END; without it the normal start would run on
    // into the new section.
    const Lines expected = { "GOTO %CONFIG%", " ", ":NORMAL", "@echo off", "prompt $p$g", "   ", "GOTO END",
        " ", ":QUARVENTOS", "@ECHO OFF", "PATH=C:\\;C:\\DOS", "GOTO END", " ", ":END" };
    EXPECT_EQ(outlines(), expected);
}

TEST(Required, Addmultilines_LineCountsOfBothLayouts)
{
    struct CountCase {
        bool choice;
        int n, k, total;
        const char* last;
    };
    // CONFIG.SYS adds 8 lines of its own and AUTOEXEC.BAT adds 9: 105 + 107 + 8 and 105 + 106 + 9
    // both make 220. With no new lines the CONFIG.SYS layout ends in the bare section name.
    const CountCase cases[] = {
        { true, 10, 0, 18, "[QUARVENTOS]" },
        { true, 0, 0, 8, "[QUARVENTOS]" },
        { true, 105, 107, 220, "K107" },
        { false, 7, 3, 19, ":END" },
        { false, 0, 1, 10, ":END" },
        { false, 105, 106, 220, ":END" },
    };
    for (const auto& c : cases) {
        Lines in, out;
        for (int i = 1; i <= c.n; ++i)
            in.push_back("N" + std::to_string(i));
        for (int i = 1; i <= c.k; ++i)
            out.push_back("K" + std::to_string(i));
        setin(in);
        setout(out);
        addmultilines(c.choice);
        EXPECT_EQ(outlen, c.total) << (c.choice ? "CONFIG.SYS" : "AUTOEXEC.BAT") << " N=" << c.n
                                   << " K=" << c.k;
        EXPECT_EQ(outdata[outlen].str(), c.last) << "N=" << c.n << " K=" << c.k;
        if (c.n > 0) {
            EXPECT_EQ(outdata[c.choice ? 6 + c.n : 3 + c.n].str(), "N" + std::to_string(c.n));
        }
    }
}

TEST(Required, Addmultilines_AfterCheckrequiredTheDefaultsAreInTheNewSection)
{
    testpc::Pc pc;
    pc.put('C', "DOS\\HIMEM.SYS", "driver");
    pc.start();
    require({ chimem, cfiles });
    // The hard disk's FILES=10 is input, not output, and sets no found flag here, so the new
    // section still gets its own FILES=30.
    setin({ "FILES=10" });
    setout({});
    // The defaults must be added before the menu is built. HIMEM goes to the top of the output,
    // which after addmultilines would be above [MENU] and outside the new section.
    checkrequired(true);
    addmultilines(true);
    const Lines expected = { "[MENU]", "MENUITEM=NORMAL", "MENUITEM=QUARVENTOS", "MENUDEFAULT=NORMAL,5", " ",
        "[NORMAL]", "FILES=10", " ", "[QUARVENTOS]", "DEVICE=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "FILES=30" };
    EXPECT_EQ(outlines(), expected);
}

} // namespace
