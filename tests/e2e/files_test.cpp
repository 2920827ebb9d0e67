// Whole runs that write the new start-up files: the boot floppy's CONFIG.SYS and
// AUTOEXEC.BAT compared byte for byte, their .BAK copies, and the boot menu that
// multi-boot mode writes over the hard disk's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/host_files.h"
#include "e2e/harness.h"

namespace {

using e2e::dos_lines;
using e2e::split_dos_lines;
using e2e::TempPc;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// The limits here show up in kNewConfig and kNewAutoexec: STACKS=0,0 is below MIN=9,256 and
// becomes STACKS=9,256, the CD-ROM line's /M:8 is raised to /M:10, and FILES=40 stays because it
// is above 30. A change to a MIN value means changing the expected lists as well.
const Lines kIni = {
    "[KESTRINE_INI]",
    "[REQUIRED]",
    "HIMEM=YES",
    "EMM386=YES",
    "FILES=YES,MIN=30",
    "BUFFERS=YES,MIN=20",
    "STACKS=YES,MIN=9,256",
    "CDROM=YES,MIN=10",
    "MOUSE=YES",
    "LASTDRIVE=YES",
    "[NOT_REQUIRED]",
    "SETVER=YES",
    "PATH=YES",
    "PROMPT=YES",
    "SETBLASTER=YES",
    "[SOUNDCARDS]",
    "SEARCH=AUDIO16,AUDIOPRO",
    "DIRECTORY=\\AUDIO16,\\AUDIOPRO",
    "ID=AUDIO",
};

// The lines vary on purpose in letter case, switches and order, so that one run covers many
// rewrites. DOS=HIGH,UMB comes out as two lines around EMM386, RAM 2048 turns into NOEMS, /L:2 is
// dropped but the space after DEVICEHIGH stays, and the SHELL and REM lines are left out.
// Multi-boot mode must still copy this list unchanged.
const Lines kConfig = {
    "device=c:\\dos\\himem.sys /testmem:off",
    "DEVICE=C:\\DOS\\EMM386.EXE RAM 2048",
    "DOS=HIGH,UMB",
    "FILES=40",
    "STACKS=0,0",
    "DEVICEHIGH /L:2 =C:\\CDROM\\CDDRV.SYS /D:MSCD001",
    "DEVICE=C:\\AUDIO16\\AUDIO16.SYS /P:220 /I:5",
    "DEVICE=C:\\MOUSE\\MOUSE.SYS",
    "SHELL=C:\\COMMAND.COM C:\\ /P /E:1024",
    "DEVICE=C:\\DOS\\SETVER.EXE",
    "REM DEVICE=C:\\DOS\\ANSI.SYS",
};

// Compare with kNewAutoexec: SMARTDRV, DOSKEY, the TEMP setting and the remark are not carried
// over, the prompt is replaced, and LOADHIGH comes out as LH.
const Lines kAutoexec = {
    "@echo off",
    "rem games machine",
    "prompt $p$g",
    "PATH C:\\DOS;C:\\WINDOWS;C:\\AUDIO16",
    "SET TEMP=C:\\TEMP",
    "SET BLASTER=A220 I5 D1 H5 P330 T6",
    "SET AUDIO16=C:\\AUDIO16",
    "C:\\AUDIO16\\MIXER.EXE /Q",
    "LH C:\\DOS\\SMARTDRV.EXE 2048 512",
    "LOADHIGH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:8",
    "C:\\MOUSE\\MOUSE.COM",
    "C:\\DOS\\DOSKEY",
};

// What the two passes and the required lines make of them.
const Lines kNewConfig = {
    "DEVICEHIGH=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF",
    "DOS=HIGH",
    "DEVICEHIGH=C:\\DOS\\EMM386.EXE NOEMS",
    "DOS=UMB",
    "FILES=40",
    "STACKS=9,256",
    "DEVICEHIGH =C:\\CDROM\\CDDRV.SYS /D:MSCD001",
    "DEVICEHIGH=C:\\AUDIO16\\AUDIO16.SYS /P:220 /I:5",
    "DEVICEHIGH=C:\\MOUSE\\MOUSE.SYS",
    "DEVICEHIGH=C:\\DOS\\SETVER.EXE",
    "BUFFERS=30",
    "LASTDRIVE=Z",
};

// The mouse driver was taken in CONFIG.SYS, so MOUSE.COM is not.
const Lines kNewAutoexec = {
    "@ECHO OFF",
    "PROMPT Morvex Boot Disk $_$P$G",
    "PATH C:\\DOS;C:\\WINDOWS;C:\\AUDIO16",
    "SET BLASTER=A220 I5 D1 H5 P330 T6",
    "SET AUDIO16=C:\\AUDIO16",
    "C:\\AUDIO16\\MIXER.EXE /Q",
    "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10",
};

// A hard disk with DOS, the drivers the files name, the game's settings file
// and an empty formatted floppy.
void setup(TempPc& pc)
{
    pc.drive('A');
    pc.put('C', "IO.SYS", "kernel");
    pc.put('C', "MSDOS.SYS", "kernel");
    pc.put('C', "COMMAND.COM", "shell");
    // These paths match the ones named in kConfig and kAutoexec. MOUSE.SYS and MOUSE.COM both
    // exist, so leaving out MOUSE.COM can't be put down to a file that isn't there.
    for (const char* file : { "DOS\\HIMEM.SYS", "DOS\\EMM386.EXE", "DOS\\SETVER.EXE", "DOS\\MSCDEX.EXE",
             "DOS\\SMARTDRV.EXE", "DOS\\DOSKEY.COM", "CDROM\\CDDRV.SYS", "AUDIO16\\AUDIO16.SYS",
             "AUDIO16\\MIXER.EXE", "MOUSE\\MOUSE.SYS", "MOUSE\\MOUSE.COM" })
        pc.put('C', file, "program");
    // This is the folder that each run names with --cd=C:\GAME.
    pc.put('C', "GAME\\KESTRINE.INI", dos_lines(kIni));
    pc.put('C', "CONFIG.SYS", dos_lines(kConfig));
    pc.put('C', "AUTOEXEC.BAT", dos_lines(kAutoexec));
}

// Brackets make blank lines and trailing spaces visible in a failure message; the boot menu has
// lines that hold a single space.
std::string shown(const Lines& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "\n  [" + line + "]";
    return text;
}

// Byte for byte: every line followed by CR LF, nothing after the last.
void expect_file(const TempPc& pc, char drive, const std::string& file, const Lines& expected)
{
    const std::string bytes = pc.get(drive, file);
    // The split lines are compared first because they give a readable difference. The raw
    // comparison after it catches what splitting may hide, such as a wrong line ending.
    EXPECT_EQ(shown(split_dos_lines(bytes)), shown(expected)) << drive << ":\\" << file;
    EXPECT_EQ(bytes, dos_lines(expected)) << drive << ":\\" << file;
    // 0x1A is the end-of-file character of old DOS text files. The expected lists have none, so
    // the comparison above would fail on it too; this check names the cause.
    EXPECT_EQ(bytes.find('\x1a'), std::string::npos) << drive << ":\\" << file;
}

// The floppy's AUTOEXEC.BAT once the reboot has added the lines of the
// verification run.
Lines rerun_autoexec()
{
    // Works on a copy, so kNewAutoexec stays the expected text of the first write. The result has
    // 7 + 4 = 11 lines, the eighth being a single space.
    Lines rerun = kNewAutoexec;
    for (const char* line : { " ", "C:", "CD \\GAME", "KESTRINE CHECK" })
        rerun.push_back(line);
    return rerun;
}

TEST(Files, BootDisk_WritesTheNewFilesToTheFloppy)
{
    TempPc pc;
    setup(pc);
    // In this file the runs keyed with standard_run(false) end with status 1 and leave
    // AUTOEXEC.BAT without the rerun lines; those keyed with true end with 0.
    auto run = pc.run({ "--cd=C:\\GAME" }, e2e::keys::standard_run(false));
    EXPECT_EQ(run.status, 1) << run.err;
    expect_file(pc, 'A', "CONFIG.SYS", kNewConfig);
    expect_file(pc, 'A', "AUTOEXEC.BAT", kNewAutoexec);
    // A fresh floppy: nothing to keep.
    EXPECT_FALSE(pc.exists('A', "CONFIG.BAK"));
    EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAK"));
    // The hard disk's own files are left alone.
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), dos_lines(kConfig));
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), dos_lines(kAutoexec));
}

TEST(Files, BootDisk_RebootWritesAutoexecAgainWithTheRerunLinesAndKeepsTheFirstAsBak)
{
    TempPc pc;
    setup(pc);
    auto run = pc.run({ "--cd=C:\\GAME" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    expect_file(pc, 'A', "CONFIG.SYS", kNewConfig);
    const Lines rerun = rerun_autoexec();
    expect_file(pc, 'A', "AUTOEXEC.BAT", rerun);
    // The second write finds the first AUTOEXEC.BAT on the floppy and keeps it as .BAK. CONFIG.SYS
    // is not written over, so it gets no .BAK.
    expect_file(pc, 'A', "AUTOEXEC.BAK", kNewAutoexec);
    EXPECT_FALSE(pc.exists('A', "CONFIG.BAK"));
    // The first AUTOEXEC.BAT is gone, not left under the name it traded.
    e2e::expect_no_temporary_files(pc);
}

// The second AUTOEXEC.BAT takes the first one's place by trading names with
// it, and the first then goes: a run killed at either step leaves a whole
// AUTOEXEC.BAT, the first or the second, and the next run on that floppy
// leaves no stray file.
TEST(Files, BootDisk_KilledWhileAutoexecIsWrittenAgain_LeavesAWholeAutoexecAndNoStrayFile)
{
    const std::string strace = testhost::find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    const Lines rerun = rerun_autoexec();
    int kills = 0;
    // renameat2 is the call that trades the names and unlinkat the one that removes the old file,
    // so the loops cover both steps.
    for (const char* call : { "renameat2", "unlinkat" }) {
        // Each pass kills the run at a later call of the same kind: the first, then the second,
        // and so on. The bound of 19 only keeps the loop finite; normally the break below ends it.
        for (int when = 1; when < 20; ++when) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
            // A new PC for each pass, so that what one killed run left behind can't affect the
            // next.
            TempPc pc;
            setup(pc);
            pc.wrap(e2e::killed_at_call(strace, call, when));
            auto killed = pc.run({ "--cd=C:\\GAME" }, e2e::keys::standard_run(true));
            pc.wrap({});
            // 128 + 9 = 137 is the usual exit status for a process ended by SIGKILL. With another
            // status the run was not killed, so higher counts are not tried and the next call's
            // turn comes.
            if (killed.status != 128 + 9)
                break;
            ++kills;
            // A floppy without AUTOEXEC.BAT is accepted here. If the file exists, it must equal
            // one of the two versions in full, so a cut-off or mixed file fails.
            if (pc.exists('A', "AUTOEXEC.BAT")) {
                Lines lines = split_dos_lines(pc.get('A', "AUTOEXEC.BAT"));
                EXPECT_TRUE(lines == kNewAutoexec || lines == rerun);
            }
            // Runs on the same floppy, now without strace. F is passed, as in the other tests
            // whose floppy already holds files.
            auto next = pc.run({ "--cd=C:\\GAME", "F" }, e2e::keys::standard_run(true));
            EXPECT_EQ(next.status, 0) << next.err;
            expect_file(pc, 'A', "AUTOEXEC.BAT", rerun);
            e2e::expect_no_temporary_files(pc);
        }
    }
    // Without this count the test would pass even if no run had been killed, since the first pass
    // of each loop would just break out.
    EXPECT_GT(kills, 0);
}

// A host folder that cannot trade names (EINVAL, as some file systems say)
// has the file replaced by a rename.
TEST(Files, BootDisk_FolderThatCannotTradeNames_GetsAutoexecRenamedIntoPlace)
{
    const std::string strace = testhost::find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    TempPc pc;
    setup(pc);
    // strace makes each renameat2 call fail with EINVAL without carrying it out. Its log goes to
    // /dev/null so that it doesn't mix with the error output of the run.
    pc.wrap({ strace, "-o", "/dev/null", "-e", "trace=renameat2", "-e", "inject=renameat2:error=EINVAL" });
    auto run = pc.run({ "--cd=C:\\GAME" }, e2e::keys::standard_run(true));
    pc.wrap({});
    EXPECT_EQ(run.status, 0) << run.err;
    const Lines rerun = rerun_autoexec();
    expect_file(pc, 'A', "AUTOEXEC.BAT", rerun);
    // The .BAK must be the same as after a successful trade: the way the file is replaced must not
    // change the result.
    expect_file(pc, 'A', "AUTOEXEC.BAK", kNewAutoexec);
    e2e::expect_no_temporary_files(pc);
}

TEST(Files, BootDisk_FilesKeptOnTheFloppyAreCopiedToBak)
{
    TempPc pc;
    setup(pc);
    pc.put('A', "IO.SYS", "kernel");
    pc.put('A', "MSDOS.SYS", "kernel");
    pc.put('A', "COMMAND.COM", "shell");
    pc.put('A', "CONFIG.SYS", dos_lines({ "FILES=99" }));
    pc.put('A', "AUTOEXEC.BAT", dos_lines({ "ECHO old floppy" }));
    // An older backup is put there to show that CONFIG.BAK is replaced: it must end up with
    // FILES=99, the text of the CONFIG.SYS just written over.
    pc.put('A', "CONFIG.BAK", dos_lines({ "older backup" }));
    auto run = pc.run({ "--cd=C:\\GAME", "F" }, e2e::keys::standard_run(false));
    EXPECT_EQ(run.status, 1) << run.err;
    expect_file(pc, 'A', "CONFIG.SYS", kNewConfig);
    expect_file(pc, 'A', "AUTOEXEC.BAT", kNewAutoexec);
    expect_file(pc, 'A', "CONFIG.BAK", { "FILES=99" });
    expect_file(pc, 'A', "AUTOEXEC.BAK", { "ECHO old floppy" });
}

TEST(Files, BootDisk_LongConfigSysUsesItsFirst105LinesOnly)
{
    TempPc pc;
    setup(pc);
    Lines config;
    for (int i = 1; i <= 104; ++i)
        config.push_back("REM " + std::to_string(i));
    config.push_back("FILES=20");
    config.push_back("BUFFERS=40"); // line 106: not read, so BUFFERS gets its default
    pc.put('C', "CONFIG.SYS", dos_lines(config));
    auto run = pc.run({ "--cd=C:\\GAME" }, e2e::keys::standard_run(false));
    EXPECT_EQ(run.status, 1) << run.err;
    expect_file(pc, 'A', "CONFIG.SYS",
        { "DEVICE=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", "DOS=UMB", "FILES=30",
            "BUFFERS=30", "LASTDRIVE=Z" });
}

TEST(Files, MultiBoot_WritesTheBootMenuOverTheHardDiskFiles)
{
    TempPc pc;
    setup(pc);
    auto run = pc.run({ "--cd=C:\\GAME", "M" }, e2e::keys::standard_run(false));
    EXPECT_EQ(run.status, 1) << run.err;

    Lines config
        = { "[MENU]", "MENUITEM=NORMAL", "MENUITEM=QUARVENTOS", "MENUDEFAULT=NORMAL,5", " ", "[NORMAL]" };
    // The old lines go in as they were, lower case included, so NORMAL starts the PC as before.
    config.insert(config.end(), kConfig.begin(), kConfig.end());
    config.push_back(" ");
    config.push_back("[QUARVENTOS]");
    config.insert(config.end(), kNewConfig.begin(), kNewConfig.end());
    expect_file(pc, 'C', "CONFIG.SYS", config);

    // DOS sets CONFIG to the name of the chosen menu item, so the labels must be spelled like the
    // MENUITEM names in CONFIG.SYS.
    Lines autoexec = { "GOTO %CONFIG%", " ", ":NORMAL" };
    autoexec.insert(autoexec.end(), kAutoexec.begin(), kAutoexec.end());
    // GOTO END stops the NORMAL part from running on into the QUARVENTOS part.
    for (const char* line : { "GOTO END", " ", ":QUARVENTOS" })
        autoexec.push_back(line);
    autoexec.insert(autoexec.end(), kNewAutoexec.begin(), kNewAutoexec.end());
    for (const char* line : { "GOTO END", " ", ":END" })
        autoexec.push_back(line);
    expect_file(pc, 'C', "AUTOEXEC.BAT", autoexec);

    // No .BAK copies on C: (the old files were saved as .ATS), nothing on A:.
    EXPECT_FALSE(pc.exists('C', "CONFIG.BAK"));
    EXPECT_FALSE(pc.exists('C', "AUTOEXEC.BAK"));
    EXPECT_FALSE(pc.exists('A', "CONFIG.SYS"));
    EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAT"));
}

TEST(Files, MultiBoot_FileOf105LinesIsCopiedWhole)
{
    TempPc pc;
    setup(pc);
    Lines config;
    for (int i = 1; i <= 104; ++i)
        config.push_back("REM " + std::to_string(i));
    config.push_back("FILES=20");
    pc.put('C', "CONFIG.SYS", dos_lines(config));
    auto run = pc.run({ "--cd=C:\\GAME", "M" }, e2e::keys::standard_run(false));
    EXPECT_EQ(run.status, 1) << run.err;
    const Lines written = split_dos_lines(pc.get('C', "CONFIG.SYS"));
    // Six menu lines before the copy plus a blank and [QUARVENTOS] after it make 8, then 105
    // copied lines and 7 new ones: 120. This is an ASSERT because the iterators below would leave
    // a shorter vector.
    ASSERT_EQ(written.size(), 8u + 105u + 7u);
    // The copy starts after the six menu lines and ends before index 6 + 105 = 111.
    EXPECT_EQ(Lines(written.begin() + 6, written.begin() + 111), config);
    EXPECT_EQ(Lines(written.end() - 7, written.end()),
        (Lines { "DEVICE=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", "DOS=UMB",
            "FILES=30", "BUFFERS=30", "LASTDRIVE=Z" }));
}

TEST(Files, BootDisk_ReadOnlyConfigSysOnTheFloppyEndsTheRunWith1WithoutAMessage)
{
    TempPc pc;
    setup(pc);
    pc.put('A', "IO.SYS", "kernel");
    pc.put('A', "MSDOS.SYS", "kernel");
    pc.put('A', "COMMAND.COM", "shell");
    pc.put('A', "CONFIG.SYS", dos_lines({ "FILES=99" }));
    // Removing the host file's write permissions is what makes CONFIG.SYS read-only for the run.
    fs::permissions(pc.host_path('A', "CONFIG.SYS"),
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    auto run = pc.run({ "--cd=C:\\GAME", "F" }, e2e::keys::standard_run(false));
    EXPECT_EQ(run.status, 1) << run.err;
    ASSERT_FALSE(run.screens.empty());
    EXPECT_EQ(run.last().event, "exit 1");
    EXPECT_TRUE(run.last().contains("Kestrine v.971"));
    // A screen fails only if it shows both texts; either one alone is allowed.
    for (const auto& screen : run.screens)
        EXPECT_FALSE(screen.contains("*** IMPORTANT ***") && screen.contains("reboot"))
            << "no report: screen " << screen.number;
    // The old file must survive the failed write, and the run must end without having written
    // AUTOEXEC.BAT.
    EXPECT_EQ(pc.get('A', "CONFIG.SYS"), dos_lines({ "FILES=99" }));
    EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAT"));
}

} // namespace
