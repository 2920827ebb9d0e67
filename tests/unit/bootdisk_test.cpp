/*
 * Runs the boot-disk and backup routines on a simulated PC whose drives are folders on the host. A
 * test first puts files, drive mappings and environment entries into a testpc::Pc, then calls
 * start() with the keys the user will press, and only then runs the routine, since the routine
 * works on the PC as started. Routines that may end the program go through exit_code_of, which
 * turns either outcome into one number to compare. What happened to the floppy is read from its
 * files: GAME.SAV disappears when the disk is erased, and the three DOS files appear when a system
 * is transferred.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestrine/bootdisk.h"
#include "platform/dos.h"
#include "unit/pc_fixture.h"

namespace {

using testpc::exit_code_of;

// Stands for a routine that came back to its caller. It is negative so that it cannot be mistaken
// for the program's own exit codes, 0 and 1 in these tests.
constexpr int returned = -1;
// The key script therefore has to match the dialogue: a case that supplies too few keys ends with
// this code and not with the result it was meant to show.
constexpr int script_ran_out = 255; // the menu came back and waited again

// A hard disk with a DOS that SYS can transfer, C:\DOS\FORMAT.COM and C:\DOS\SYS.COM.
void putdos(testpc::Pc& pc, bool format_com = true, bool sys_com = true)
{
    // These three are the files that bootable() later looks for on A:. PLAY.EXE, below, makes
    // C:\GAMES exist, so a test can use it as the current directory.
    pc.put('C', "IO.SYS", "io");
    pc.put('C', "MSDOS.SYS", "msdos");
    pc.put('C', "COMMAND.COM", "command");
    pc.put('C', "GAMES\\PLAY.EXE", "play");
    // Leaving out either program makes the routine fall back on the command interpreter, which is
    // how the tests reach that second route.
    if (format_com)
        pc.put('C', "DOS\\FORMAT.COM", "format");
    if (sys_com)
        pc.put('C', "DOS\\SYS.COM", "sys");
}

// Call this before start(). Just leaving COMSPEC out of the environment has another effect: the
// default interpreter is then used.
void nocomspec(testpc::Pc& pc) { pc.config.env.emplace_back("COMSPEC", ""); }

// Looks only at whether the files are there, not at their contents. All three are needed, so a
// transfer that stopped halfway counts as not bootable.
bool bootable(testpc::Pc& pc)
{
    return pc.exists('A', "IO.SYS") && pc.exists('A', "MSDOS.SYS") && pc.exists('A', "COMMAND.COM");
}

enum class FloppyState { unmapped, missing_folder, empty, with_files };

const char* name_of(FloppyState state)
{
    switch (state) {
    case FloppyState::unmapped:
        return "unmapped A:";
    case FloppyState::missing_folder:
        return "missing folder";
    case FloppyState::empty:
        return "empty folder";
    case FloppyState::with_files:
        return "folder with files";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new state is added without a label.
    return "";
}

void setfloppy(testpc::Pc& pc, FloppyState state)
{
    switch (state) {
    // Relies on a new Pc having no drive A: until a test gives it one.
    case FloppyState::unmapped:
        break;
    case FloppyState::missing_folder:
        // The path goes straight into the configuration and nothing here creates the folder, so A:
        // has a mapping that leads nowhere. The routines must treat this like an unmapped drive.
        pc.config.drives['A'] = (pc.root() / "no-such-folder").string();
        break;
    case FloppyState::empty:
        pc.drive('A');
        break;
    case FloppyState::with_files:
        pc.put('A', "GAME.SAV", "saved");
        break;
    }
}

TEST(Bootdisk, DiskcheckAndCheckfiles_TellTheStatesOfDriveA)
{
    const struct {
        FloppyState state;
        bool isdiskin, gotfiles;
    } cases[] = {
        { FloppyState::unmapped, false, true }, // an error counts as files
        { FloppyState::missing_folder, false, true },
        { FloppyState::empty, true, false },
        { FloppyState::with_files, true, true },
    };
    for (const auto& c : cases) {
        // Both starting values are needed to show that isdiskfor is left alone without a disk:
        // with false alone, a routine that always cleared it would pass.
        for (bool before : { false, true }) {
            testpc::Pc pc;
            setfloppy(pc, c.state);
            pc.start();
            // The two results start as the opposite of what is expected, so a routine that forgets
            // to set them fails. For the unmapped drive isdiskin starts true and must become
            // false, while gotfiles starts false and must become true.
            bool isdiskin = !c.isdiskin, isdiskfor = before, gotfiles = !c.gotfiles;
            kestrine::diskcheck(isdiskin, isdiskfor);
            kestrine::checkfiles(gotfiles);
            EXPECT_EQ(isdiskin, c.isdiskin) << name_of(c.state);
            // Without a disk the format flag is left as it was.
            EXPECT_EQ(isdiskfor, c.isdiskin ? true : before) << name_of(c.state);
            EXPECT_EQ(gotfiles, c.gotfiles) << name_of(c.state);
        }
    }
}

// Either FORMAT.COM or an interpreter is enough for the format. With neither, or after Esc,
// formatdisk ends the program with 1 and leaves the disk as it was. The x in the failing scripts
// is for the error message, which waits for a key after the confirmation.
TEST(Bootdisk, Formatdisk_RunsFormatComOrTheInterpreterFromTheRootOfC)
{
    const struct {
        const char* name;
        bool format_com;
        const char* comspec; // nullptr: the default interpreter
        const char* keys;
        int exit_code;
        bool formatted;
    } cases[] = {
        { "format.com, no COMSPEC", true, "", "<enter>", returned, true },
        { "no format.com, COMSPEC", false, nullptr, "<enter>", returned, true },
        { "a function key goes on", false, nullptr, "<f1>", returned, true },
        { "Esc at the confirmation", true, nullptr, "<esc>", 1, false },
        { "neither", false, "", "<enter>x", 1, false },
        { "COMSPEC names a missing program", false, "C:\\NOPE.COM", "<enter>x", 1, false },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        putdos(pc, c.format_com);
        // Three settings are possible: nullptr adds no entry, while any other text, even an empty
        // one, is added as COMSPEC.
        if (c.comspec)
            pc.config.env.emplace_back("COMSPEC", c.comspec);
        pc.put('A', "GAME.SAV", "saved");
        // The format runs from the root of C:, so the starting directory must be a different one
        // for the check after the call to prove that it was restored.
        pc.config.cd = "C:\\GAMES";
        pc.start(c.keys);
        EXPECT_EQ(exit_code_of(kestrine::formatdisk), c.exit_code) << c.name;
        EXPECT_EQ(pc.exists('A', "GAME.SAV"), !c.formatted) << c.name;
        EXPECT_EQ(bootable(pc), c.formatted) << c.name;
        // Where the program ended, there is no caller left to need its directory back, so it is
        // checked only after a return.
        if (c.exit_code == returned) {
            EXPECT_EQ(dos::getdir(0), "C:\\GAMES") << c.name;
        }
    }
}

TEST(Bootdisk, FormatdiskAndSystrans_GiveBackTheCurrentDriveAndDirectory)
{
    // The two routines have the same signature, so one loop can hold them to the same promise.
    for (auto routine : { kestrine::formatdisk, kestrine::systrans }) {
        testpc::Pc pc;
        putdos(pc);
        pc.drive('A');
        // Starting on D: makes the drive matter as well as the directory: a routine that restored
        // only the directory of C: would fail here.
        pc.put('D', "SETUP\\GAME.EXE", "game");
        pc.config.cd = "D:\\SETUP";
        // The key confirms the format. systrans asks nothing when it succeeds, so for it the key
        // stays unused.
        pc.start("<enter>");
        EXPECT_EQ(exit_code_of(routine), returned);
        EXPECT_EQ(dos::getdir(0), "D:\\SETUP");
        EXPECT_TRUE(bootable(pc));
    }
}

// Unlike formatdisk, systrans returns even when it could run nothing. A return is therefore no
// proof of a transfer, and a caller has to look at the disk itself.
TEST(Bootdisk, Systrans_RunsSysComOrTheInterpreterAndAlwaysReturns)
{
    const struct {
        const char* name;
        bool sys_com;
        bool comspec;
        const char* keys;
        bool transferred;
    } cases[] = {
        { "sys.com, no COMSPEC", true, false, "", true },
        { "no sys.com, COMSPEC", false, true, "", true },
        { "neither: the error waits for a key", false, false, "x", false },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        putdos(pc, true, c.sys_com);
        if (!c.comspec)
            nocomspec(pc);
        pc.put('A', "GAME.SAV", "saved");
        pc.start(c.keys);
        EXPECT_EQ(exit_code_of(kestrine::systrans), returned) << c.name;
        EXPECT_EQ(bootable(pc), c.transferred) << c.name;
        EXPECT_TRUE(pc.exists('A', "GAME.SAV")) << c.name << ": the disk's files stay";
    }
}

// One run of the menu: the whole key script, how preformat ended, and whether the disk was erased
// on the way.
struct MenuCase {
    const char* keys;
    int exit_code;
    bool formatted;
};

void expect_menu(const MenuCase& c)
{
    testpc::Pc pc;
    putdos(pc);
    // The disk must hold a file, because preformat shows no menu for an empty one. The same file
    // then tells whether the erase took place.
    pc.put('A', "GAME.SAV", "saved");
    pc.start(c.keys);
    EXPECT_EQ(exit_code_of(kestrine::preformat), c.exit_code) << "keys " << c.keys;
    EXPECT_EQ(pc.exists('A', "GAME.SAV"), !c.formatted) << "keys " << c.keys;
}

TEST(Bootdisk, Preformat_TheHighlightWrapsAndEnterChooses)
{
    // The entries are 1 Erase, 2 Try another disk and 3 Exit to DOS, with the highlight starting
    // on 1. In the last case the second Enter would choose entry 2 again if the highlight had
    // stayed there, and the script would run out with 255; the expected return proves that it went
    // back to 1.
    const MenuCase cases[] = {
        { "<enter><enter>", returned, true }, // Erase this disk, confirmed
        { "<enter><esc>", 1, false }, // Esc at the confirmation
        { "<esc>", 1, false }, { "<up><enter>", 1, false }, // 1 wraps to 3: Exit to DOS
        { "<down><down><enter>", 1, false },
        { "<down><down><down><enter><enter>", returned, true }, // 3 wraps to 1
        { "<up><down><enter><enter>", returned, true },
        { "x<space><left><f1><enter><enter>", returned, true }, // other keys do nothing
        { "<down><enter>", script_ran_out, false }, // Try another disk: the menu comes back
        { "<down><enter><enter><enter>", returned, true }, // ... with the highlight on entry 1
    };
    for (const auto& c : cases)
        expect_menu(c);
}

// The arrows arrive as 0 and then 72 or 80, the codes of "H" and "P".
TEST(Bootdisk, Preformat_CapitalHAndPMoveLikeTheArrows_Quirk)
{
    // H goes from 1 up to 3 and exits with 1. P goes to 2, so the menu comes back and finds no
    // more keys. PPP goes 1, 2, 3, 1 and ends on Erase, which the second Enter confirms.
    const MenuCase cases[] = {
        { "H<enter>", 1, false }, { "P<enter>", script_ran_out, false },
        { "PPP<enter><enter>", returned, true },
        { "hp<enter><enter>", returned, true }, // lower case does nothing
    };
    for (const auto& c : cases)
        expect_menu(c);
}

TEST(Bootdisk, Preformat_ReturnsAtOnceForAnEmptyDisk)
{
    testpc::Pc pc;
    putdos(pc);
    pc.drive('A');
    // No keys are supplied, so a menu that appeared by mistake would end the run with 255. The
    // disk also stays without a system: formatting or transferring to an empty disk is left to the
    // caller.
    pc.start();
    EXPECT_EQ(exit_code_of(kestrine::preformat), returned);
    EXPECT_FALSE(bootable(pc));
}

TEST(Bootdisk, Startup_MultiBootRefusesAConfigSysThatHasABootMenu)
{
    // The search is for the text [MENU] with both brackets, anywhere in a line, even behind REM.
    // "[ MEN U ]" becomes "[MENU]" once its spaces are gone and is refused with 0, while "[MENU"
    // without its closing bracket passes.
    const struct {
        const char* config;
        int exit_code;
    } cases[] = {
        { "[MENU]\r\nMENUITEM=A\r\n", 0 },
        { "FILES=30\r\n[ MEN U ]\r\n", 0 }, // spaces are removed first
        { "REM [MENU]\r\n", 0 },
        { "[menu]\r\nMENUITEM=A\r\n", returned }, // case counts
        { "[MENU\r\n", returned },
        { "", returned },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.put('C', "CONFIG.SYS", c.config);
        pc.start("<enter>x");
        EXPECT_EQ(exit_code_of([] { kestrine::startup(false, true); }), c.exit_code)
            << "CONFIG.SYS: " << c.config;
    }
}

// The first Enter passes the opening screen and the rest depends on drive A:. Leaving at one of
// startup's own prompts gives 0, leaving through the menu for a disk with files gives 1. With
// noformat the menu is skipped, so one Enter is enough and the files stay beside the system.
TEST(Bootdisk, Startup_BootDiskModeByTheStateOfDriveA)
{
    const struct {
        const char* name;
        FloppyState state;
        bool noformat;
        bool dos_on_c;
        const char* keys;
        int exit_code;
        bool bootable;
        bool files_kept;
    } cases[] = {
        { "Esc at the opening", FloppyState::with_files, false, true, "<esc>", 0, false, true },
        { "no disk, Esc", FloppyState::unmapped, false, true, "<enter><esc>", 0, false, false },
        { "no disk, retried", FloppyState::missing_folder, false, true, "<enter>xx<esc>", 0, false, false },
        { "empty: system transfer", FloppyState::empty, false, true, "<enter>", returned, true, false },
        { "empty, no DOS on C:", FloppyState::empty, false, false, "<enter>x", 0, false, false },
        { "files, F: transfer", FloppyState::with_files, true, true, "<enter>", returned, true, true },
        { "files: erase", FloppyState::with_files, false, true, "<enter><enter><enter>", returned, true,
            false },
        { "files: Exit to DOS", FloppyState::with_files, false, true, "<enter><up><enter>", 1, false, true },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        // C: must exist even in the case without a DOS, where putdos is not called.
        pc.drive('C');
        if (c.dos_on_c)
            putdos(pc);
        setfloppy(pc, c.state);
        pc.start(c.keys);
        EXPECT_EQ(exit_code_of([&] { kestrine::startup(c.noformat, false); }), c.exit_code) << c.name;
        EXPECT_EQ(bootable(pc), c.bootable) << c.name;
        // files_kept has a meaning only here; in the other states GAME.SAV was never on the disk.
        if (c.state == FloppyState::with_files) {
            EXPECT_EQ(pc.exists('A', "GAME.SAV"), c.files_kept) << c.name;
        }
    }
}

// FORMAT on a folder without a DOS on C: leaves it empty; startup asks again
// and then gives up with its warning.
TEST(Bootdisk, Startup_ADiskLeftEmptyByTheEraseIsFormattedOnceMore)
{
    testpc::Pc pc;
    // Only FORMAT.COM is put on C:, without the system files, so the erase can run but cannot make
    // the disk bootable.
    pc.put('C', "DOS\\FORMAT.COM", "format");
    pc.put('A', "GAME.SAV", "saved");
    // In order, the keys pass the opening, choose Erase, confirm it, confirm the second format,
    // and answer the warning.
    pc.start("<enter><enter><enter><enter>x");
    EXPECT_EQ(exit_code_of([] { kestrine::startup(false, false); }), 0);
    EXPECT_FALSE(pc.exists('A', "GAME.SAV"));
}

// windows and dos_major describe the system that makebackups finds; noscan is its argument, which
// turns the refusal off.
struct BackupCase {
    const char* name;
    platform::WindowsMode windows;
    int dos_major;
    bool noscan;
    int exit_code;
    bool backed_up;
};

TEST(Bootdisk, Makebackups_RefusesWindowsAndOs2UnlessN)
{
    using platform::WindowsMode;
    // OS/2 is recognised by its major DOS version, 10 or 20 here against 6 for plain DOS.
    // Windows/386 2.x is let through although the other Windows modes are refused.
    const BackupCase cases[] = {
        { "plain DOS", WindowsMode::none, 6, false, returned, true },
        { "Windows real/standard", WindowsMode::realstd, 6, false, 1, false },
        { "Windows enhanced", WindowsMode::enhanced, 6, false, 1, false },
        { "Windows/386 2.x", WindowsMode::win386, 6, false, returned, true },
        { "OS/2", WindowsMode::none, 20, false, 1, false },
        { "OS/2 and Windows", WindowsMode::enhanced, 10, false, 1, false },
        { "Windows with N", WindowsMode::enhanced, 6, true, returned, true },
        { "OS/2 with N", WindowsMode::none, 20, true, returned, true },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.put('C', "CONFIG.SYS", "FILES=30\r\n");
        pc.put('C', "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
        pc.config.windows = c.windows;
        pc.config.dos_major = c.dos_major;
        // Making the backups needs no key, as the next test shows with an empty script, so the x
        // matters only to the refusals.
        pc.start("x");
        // The inner check is reached only if makebackups returns. In the refused cases the program
        // ends inside the call, and the exit code alone is compared.
        EXPECT_EQ(exit_code_of([&] { EXPECT_TRUE(kestrine::makebackups(c.noscan)); }), c.exit_code) << c.name;
        EXPECT_EQ(pc.exists('C', "CONFIG.ATS"), c.backed_up) << c.name;
        EXPECT_EQ(pc.exists('C', "AUTOEXEC.ATS"), c.backed_up) << c.name;
        if (c.backed_up) {
            EXPECT_EQ(pc.get('C', "CONFIG.ATS"), "FILES=30\r\n") << c.name;
            EXPECT_EQ(pc.get('C', "AUTOEXEC.ATS"), "PATH C:\\DOS\r\n") << c.name;
        }
    }
}

TEST(Bootdisk, Makebackups_NeverReplacesABackupEachMadeOnItsOwn)
{
    // The flag says which backup exists beforehand. With true, CONFIG.ATS must keep "old" while
    // AUTOEXEC.ATS is still made from AUTOEXEC.BAT; with false it is the other way round.
    for (bool config_first : { true, false }) {
        testpc::Pc pc;
        pc.put('C', "CONFIG.SYS", "FILES=30\r\n");
        pc.put('C', "AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
        pc.put('C', config_first ? "CONFIG.ATS" : "AUTOEXEC.ATS", "old\r\n");
        pc.start();
        EXPECT_EQ(exit_code_of([] { kestrine::makebackups(false); }), returned);
        EXPECT_EQ(pc.get('C', "CONFIG.ATS"), config_first ? "old\r\n" : "FILES=30\r\n");
        EXPECT_EQ(pc.get('C', "AUTOEXEC.ATS"), config_first ? "PATH C:\\DOS\r\n" : "old\r\n");
    }
}

TEST(Bootdisk, Makebackups_EndsWith0WhenTheInterpreterCannotRun)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", "FILES=30\r\n");
    // The copy is made through the command interpreter, so without one the program ends and no
    // backup appears.
    nocomspec(pc);
    pc.start();
    EXPECT_EQ(exit_code_of([] { kestrine::makebackups(false); }), 0);
    EXPECT_FALSE(pc.exists('C', "CONFIG.ATS"));

    // With both backups already in place no copy is due, so the interpreter is not needed and its
    // absence does not end the program.
    testpc::Pc both;
    both.put('C', "CONFIG.ATS", "old\r\n");
    both.put('C', "AUTOEXEC.ATS", "old\r\n");
    nocomspec(both);
    both.start();
    EXPECT_EQ(exit_code_of([] { kestrine::makebackups(false); }), returned) << "nothing to copy, nothing run";
}

} // namespace
