// Whole runs of boot-disk preparation: the opening dialogue, the states of
// drive A:, the erase menu, formatting and the system transfer, the guard and
// the backups, and the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

using bootpc::expect_dialog;
using bootpc::expect_text;
using bootpc::game_cd;
using e2e::TempPc;

// Each test sets up a PC in a TempPc, runs the program on it with command words and a key script,
// then checks the exit status, the recorded screens and the files left on the drives. Screens are
// recorded in order, one for each wait for a key and one for the end of the run, so a test asserts
// their number before it indexes them; a dialogue too many or too few shows up there first. The
// expect_ helpers hold the dialogues as position, colour and text, and the drives are read back
// only after the run is over.
void expect_opening_boot(const e2e::Screen& screen)
{
    expect_dialog(screen, 4, 4, 55, 11, true,
        { { 19, 5, 'E', "*** IMPORTANT ***" },
            { 6, 7, 'F', "Kestrine will create a boot disk for your system" },
            { 6, 8, 'F', "Please insert a high-density disk in drive A:" },
            { 8, 10, 'E', "Press ESC to exit, or any key to proceed" } });
}

// Checked where a run waits after the floppy is finished. The answer decides the ending: one key
// script leads to the warm boot with status 0, the other to status 1.
void expect_report_boot(const e2e::Screen& screen)
{
    expect_dialog(screen, 2, 4, 56, 10, true,
        { { 18, 5, 'E', "*** IMPORTANT ***" },
            { 4, 6, 'F', "Kestrine has created the boot disk and will now" },
            { 4, 7, 'F', "reboot the computer to test the configuration." },
            { 4, 9, 'E', "Press the spacebar to reboot, or ESC to exit" } });
}

// The same dialogue is expected again after every retry, so it has to look identical however often
// it is drawn.
void expect_no_disk(const e2e::Screen& screen)
{
    expect_dialog(screen, 4, 4, 55, 9, false,
        { { 6, 5, 'F', "No disk is in drive A:" }, { 6, 7, 'F', "Please insert a blank disk in drive A:" },
            { 6, 8, 'E', "Press ESC to exit, or any key to retry" } });
}

// The erase menu with entry `current` (1-3) highlighted: background 9 shows as Blue.
void expect_menu(const e2e::Screen& screen, int current)
{
    // The frame and the four fixed texts do not depend on the highlight; only the three entries
    // checked below do.
    expect_dialog(screen, 5, 3, 47, 13, false,
        { { 18, 4, 'E', "*** WARNING ***" }, { 7, 6, 'F', "This disk is not completely blank." },
            { 7, 7, 'F', "All files will be erased on this disk." }, { 7, 9, 'E', "Would you like to:" } });
    const char* names[] = { "Erase this disk", "Try another disk", "Exit to DOS" };
    // Entries count from 1 as `current` does, so entry 1 stands on row 10 and entry 3 on row 12.
    // Checking all three, not just the highlighted one, also catches an old highlight that was not
    // taken back.
    for (int entry = 1; entry <= 3; ++entry) {
        SCOPED_TRACE("entry " + std::to_string(entry));
        if (entry == current)
            expect_text(screen, 7, 9 + entry, names[entry - 1], 'E', '1');
        else
            expect_text(screen, 7, 9 + entry, names[entry - 1], 'F', '0');
    }
}

// The last stop before the floppy is erased: Esc here must still leave its files alone, which
// LeavingTheMenuOrTheConfirmation checks.
void expect_confirm(const e2e::Screen& screen)
{
    expect_dialog(screen, 2, 2, 48, 7, true,
        { { 4, 3, 'F', "Kestrine is about to format A:" },
            { 4, 4, 'E', "All data on drive A will be deleted" },
            { 4, 6, 'F', "Press Esc to exit or any key to format" } });
}

// Reads from drive A: only; tests that need the lines of a file on C: split them themselves.
std::vector<std::string> lines_of(const TempPc& pc, const std::string& path)
{
    return e2e::split_dos_lines(pc.get('A', path));
}

// The report appended the re-run lines, and AUTOEXEC.BAK holds the file without them.
void expect_rerun_lines(const TempPc& pc)
{
    auto autoexec = lines_of(pc, "AUTOEXEC.BAT");
    auto backup = lines_of(pc, "AUTOEXEC.BAK");
    // Guards the iterator arithmetic below: with fewer lines than rerun_lines, end() minus that
    // size would point before the beginning. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    ASSERT_GE(autoexec.size(), bootpc::rerun_lines.size());
    std::vector<std::string> tail(
        autoexec.end() - static_cast<long>(bootpc::rerun_lines.size()), autoexec.end());
    EXPECT_EQ(tail, bootpc::rerun_lines);
    // Everything before the tail must equal the backup line for line. With ten lines in
    // AUTOEXEC.BAT and three re-run lines, for example, the first seven are compared with the
    // whole of AUTOEXEC.BAK.
    EXPECT_EQ(std::vector<std::string>(
                  autoexec.begin(), autoexec.end() - static_cast<long>(bootpc::rerun_lines.size())),
        backup);
}

// The shortest complete run: opening, report, warm boot. An empty floppy brings up neither the
// erase menu nor the confirmation, which the count of three screens proves.
TEST(BootdiskRun, EmptyFloppy_IsMadeBootableAndTheRunEndsInAWarmBoot)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.drive('A');
    auto run = pc.run({ game_cd }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    // Standard error is searched for one word only, so the rest of the message may change without
    // breaking the test.
    EXPECT_NE(run.err.find("restarts"), std::string::npos) << run.err;
    ASSERT_EQ(run.screens.size(), 3u);
    expect_opening_boot(run.screens[0]);
    expect_report_boot(run.screens[1]);
    EXPECT_EQ(run.screens[2].event, "warm boot");
    EXPECT_EQ(run.screens[2].line(1), "Preparing to reboot, please wait...");
    EXPECT_EQ(run.screens[2].fg_at(1, 1), 'F');
    EXPECT_TRUE(bootpc::bootable(pc));
    EXPECT_TRUE(pc.exists('A', "CONFIG.SYS"));
    EXPECT_FALSE(pc.exists('A', "CONFIG.BAK")) << "a fresh disk has no CONFIG.SYS to keep";
    expect_rerun_lines(pc);
    // The backups on C: must hold the original bytes of both files, not a version adapted for the
    // boot disk.
    EXPECT_EQ(pc.get('C', "CONFIG.ATS"), bootpc::config_sys);
    EXPECT_EQ(pc.get('C', "AUTOEXEC.ATS"), bootpc::autoexec_bat);
}

TEST(BootdiskRun, EscAtTheReport_EndsWith1AndTheFloppyHasNoRerunLines)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.drive('A');
    auto run = pc.run({ game_cd }, e2e::keys::standard_run(false));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.last().event, "exit 1");
    bootpc::expect_banner(run.last());
    ASSERT_TRUE(pc.exists('A', "AUTOEXEC.BAT"));
    auto autoexec = lines_of(pc, "AUTOEXEC.BAT");
    // back() on an empty vector is undefined, so an empty file has to end the test here.
    ASSERT_FALSE(autoexec.empty());
    EXPECT_NE(autoexec.back(), "KESTRINE CHECK");
    EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAK"));
}

// Pins the order at the start of a run: the backups on C: already exist when the opening dialogue
// is answered, while drive A: waits for that answer. Esc this early gives status 0, unlike Esc in
// the erase menu, at the confirmation or at the report, which gives 1.
TEST(BootdiskRun, EscAtTheOpening_EndsWith0BeforeDriveAIsTouchedAndTheBackupsStay)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "GAME.SAV", "saved");
    auto run = pc.run({ game_cd }, "<esc>");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 2u);
    expect_opening_boot(run.screens[0]);
    bootpc::expect_banner(run.last());
    EXPECT_EQ(pc.get('A', "GAME.SAV"), "saved");
    EXPECT_FALSE(bootpc::bootable(pc));
    EXPECT_TRUE(pc.exists('C', "CONFIG.ATS"));
    EXPECT_TRUE(pc.exists('C', "AUTOEXEC.ATS"));
}

// Enter answers the opening, x and F1 each cause one retry, and Esc ends the run. That makes five
// screens: the opening, three times the dialogue and the banner. F1 reaches a DOS program as two
// codes, so a run that took them for two keys would show the dialogue once more.
TEST(BootdiskRun, NoDisk_AsksUntilEscAndEndsWith0)
{
    for (bool unmapped : { true, false }) {
        SCOPED_TRACE(unmapped ? "unmapped A:" : "missing folder");
        TempPc pc;
        bootpc::put_hard_disk(pc);
        // A drive letter with no folder behind it and one mapped to a folder that does not exist
        // must both count as a drive without a disk.
        if (!unmapped)
            pc.map('A', pc.root() / "no-such-folder");
        auto run = pc.run({ game_cd }, "<enter>x<f1><esc>");
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.screens.size(), 5u);
        for (int i = 1; i <= 3; ++i)
            expect_no_disk(run.screens[i]);
        bootpc::expect_banner(run.last());
    }
}

// Nine screens are expected: the opening, five states of the menu, the confirmation, the report
// and the warm boot.
TEST(BootdiskRun, FilesOnTheFloppy_TheEraseMenuHighlightsWrapsAndErases)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "GAME.SAV", "saved");
    // Opening; menu: Down, Up, Up (wraps to 3), Down (wraps to 1), Enter; confirm; report.
    auto run = pc.run({ game_cd },
        "<enter>"
        "<down><up><up><down><enter>"
        "<enter>"
        "<space>");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.screens.size(), 9u);
    expect_opening_boot(run.screens[0]);
    // The first value is the menu as it opens, and the other four follow the arrow keys. Enter is
    // then pressed on entry 1, so the run goes on to the confirmation.
    const int highlighted[] = { 1, 2, 1, 3, 1 };
    for (int i = 0; i < 5; ++i)
        expect_menu(run.screens[1 + i], highlighted[i]);
    expect_confirm(run.screens[6]);
    expect_report_boot(run.screens[7]);
    // The erase must really have happened: a run that only added the system would also pass the
    // bootable check.
    EXPECT_FALSE(pc.exists('A', "GAME.SAV"));
    EXPECT_TRUE(bootpc::bootable(pc));
    expect_rerun_lines(pc);
}

// The arrows arrive as 0 and then 72 or 80, the codes of the letters H and P.
TEST(BootdiskRun, EraseMenu_CapitalHAndPMoveTheHighlight_Quirk)
{
    // P moves from entry 1 to 2, the first H back to 1, and the second H wraps to 3, just as the
    // arrow keys would. Esc then leaves the menu with status 1.
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "GAME.SAV", "saved");
    auto run = pc.run({ game_cd }, "<enter>PHH<esc>");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.screens.size(), 6u);
    const int highlighted[] = { 1, 2, 1, 3 };
    for (int i = 0; i < 4; ++i)
        expect_menu(run.screens[1 + i], highlighted[i]);
}

// The same disk is still in the drive when Enter picks entry 2, so the check finds its files again
// and the menu returns. The highlight starts over at entry 1 instead of staying on 2.
TEST(BootdiskRun, TryAnotherDisk_TheMenuComesBackWithTheFirstEntry)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "GAME.SAV", "saved");
    auto run = pc.run({ game_cd }, "<enter><down><enter><esc>");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.screens.size(), 5u);
    expect_menu(run.screens[1], 1);
    expect_menu(run.screens[2], 2);
    expect_menu(run.screens[3], 1);
    EXPECT_EQ(pc.get('A', "GAME.SAV"), "saved");
}

// Three ways out after the floppy was found to hold files, all with status 1. In the second case a
// single Up wraps from entry 1 to entry 3, Exit to DOS.
TEST(BootdiskRun, LeavingTheMenuOrTheConfirmation_EndsWith1AndKeepsTheDisk)
{
    const struct {
        const char* name;
        const char* keys;
    } cases[] = {
        { "Esc in the menu", "<enter><esc>" },
        { "Exit to DOS", "<enter><up><enter>" },
        { "Esc at the confirmation", "<enter><enter><esc>" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPc pc;
        bootpc::put_hard_disk(pc);
        pc.put('A', "GAME.SAV", "saved");
        auto run = pc.run({ game_cd }, c.keys);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.last().event, "exit 1");
        bootpc::expect_banner(run.last());
        EXPECT_EQ(pc.get('A', "GAME.SAV"), "saved");
        EXPECT_FALSE(bootpc::bootable(pc));
        // No AUTOEXEC.BAT on the floppy shows that its settings files are not written before the
        // format is confirmed.
        EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAT"));
    }
}

// With F the floppy is not erased, so neither the menu nor the confirmation appears. The files it
// held survive, and its own CONFIG.SYS and AUTOEXEC.BAT are kept as .BAK before new ones take
// their place.
TEST(BootdiskRun, CommandWordF_AddsTheSystemAndKeepsTheFloppysFiles)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "GAME.SAV", "saved");
    pc.put('A', "CONFIG.SYS", e2e::dos_lines({ "FILES=10" }));
    pc.put('A', "AUTOEXEC.BAT", e2e::dos_lines({ "C:\\GAME\\OWN.EXE" }));
    auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.screens.size(), 3u) << "no erase menu";
    expect_report_boot(run.screens[1]);
    EXPECT_EQ(pc.get('A', "GAME.SAV"), "saved");
    EXPECT_TRUE(bootpc::bootable(pc));
    EXPECT_EQ(pc.get('A', "CONFIG.BAK"), e2e::dos_lines({ "FILES=10" }));
    // Written twice in the run, the floppy's AUTOEXEC.BAT keeps its first .BAK.
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAK"), e2e::dos_lines({ "C:\\GAME\\OWN.EXE" }));
}

// When the floppy has not become bootable, the run stops at the warning instead of writing
// settings to it, hence no CONFIG.SYS. The status is 0 even so, and x answers the warning.
TEST(BootdiskRun, NothingToTransfer_ShowsTheDidNotFormatWarningAndEndsWith0)
{
    TempPc pc;
    bootpc::put_hard_disk(pc, false);
    pc.drive('A');
    auto run = pc.run({ game_cd }, "<enter>x");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 3u);
    expect_dialog(run.screens[1], 4, 4, 48, 10, false,
        { { 20, 5, 'E', "*** WARNING ***" }, { 6, 6, 'F', "This disk did not format correctly" },
            { 6, 7, 'F', "Please try using another disk." }, { 6, 9, 'E', "Press any key to exit to DOS" } });
    EXPECT_FALSE(pc.exists('A', "CONFIG.SYS"));
}

// With SYS.COM removed and COMSPEC empty the transfer cannot be started. DOS error 2 means file
// not found. The error does not end the run: the first x answers it, the floppy is then found not
// bootable, and the second x answers that warning.
TEST(BootdiskRun, NoInterpreterForTheTransfer_ShowsTheDosErrorAndGoesOn)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    e2e::fs::remove(pc.host_path('C', "DOS\\SYS.COM"));
    // Both .ATS files exist beforehand, so the error on the second screen can only come from the
    // transfer.
    pc.put('C', "CONFIG.ATS", "old\r\n"); // nothing for the backups to run
    pc.put('C', "AUTOEXEC.ATS", "old\r\n");
    pc.drive('A');
    auto run = pc.run({ game_cd, "--env", "COMSPEC=" }, "<enter>xx");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 4u);
    EXPECT_EQ(run.screens[1].line(1), "An error has occurred");
    EXPECT_EQ(run.screens[1].line(2), "DOS error = 2");
    EXPECT_TRUE(run.screens[1].shown) << "the transfer shows the cursor";
    EXPECT_TRUE(run.screens[2].contains("This disk did not format correctly"));
}

// One row of the two tests of the guard against Windows and OS/2; each test adds game_cd after the
// options.
struct GuardCase {
    const char* name;
    std::vector<std::string> options;
    // Picks the refusal text to expect: true for the Windows one, false for the OS/2 one.
    bool windows_text;
};

TEST(BootdiskRun, WindowsAndOs2_AreRefusedWith1BeforeAnyBackup)
{
    // The DOS versions are chosen to pass the test in inos2, which needs at least 256: 20.10 gives
    // 20 / 10 * 256 + 10 = 522, and 10.30 gives 286. The last row meets both conditions and
    // expects the Windows text, so Windows has to be asked about first.
    const GuardCase cases[] = {
        { "Windows enhanced", { "--windows=enhanced" }, true },
        { "Windows real/standard", { "--windows=realstd" }, true },
        { "OS/2 2.x", { "--dos-version=20.10" }, false },
        { "OS/2 1.x", { "--dos-version=10.30" }, false },
        { "Windows inside OS/2", { "--dos-version=20.10", "--windows=enhanced" }, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPc pc;
        bootpc::put_hard_disk(pc);
        pc.drive('A');
        // A copy, because the cases are const and game_cd has to be appended.
        auto arguments = c.options;
        arguments.push_back(game_cd);
        auto run = pc.run(arguments, "x");
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.screens.size(), 2u);
        if (c.windows_text) {
            expect_dialog(run.screens[0], 4, 4, 65, 9, false,
                { { 26, 5, 'E', "*** WARNING ***" },
                    { 6, 6, 'F', "Kestrine has detected a version of Windows is running" },
                    { 6, 8, 'F', "Please exit out of Windows before running this program." } });
        } else {
            expect_dialog(run.screens[0], 4, 4, 65, 9, false,
                { { 26, 5, 'E', "*** WARNING ***" },
                    { 6, 6, 'F', "Kestrine will not run correctly under OS/2" },
                    { 6, 8, 'F', "Press any key to exit" } });
        }
        bootpc::expect_banner(run.last());
        // A refused run must leave C: as it was, so the guard has to come before the backups.
        EXPECT_FALSE(pc.exists('C', "CONFIG.ATS"));
        EXPECT_FALSE(pc.exists('C', "AUTOEXEC.ATS"));
    }
}

// N lets the run pass the guard, and it must then go through to a bootable floppy. The third case
// has no N: its answer must not be taken for a running Windows in the first place.
TEST(BootdiskRun, CommandWordN_GoesOnInsideWindowsAndOs2)
{
    const GuardCase cases[] = {
        { "Windows with N", { "--windows=enhanced", "N" }, true },
        { "OS/2 with N", { "--dos-version=20.10", "N" }, false },
        { "the Windows/386 2.x answer is no Windows", { "--windows=win386" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPc pc;
        bootpc::put_hard_disk(pc);
        pc.drive('A');
        auto arguments = c.options;
        arguments.push_back(game_cd);
        auto run = pc.run(arguments, e2e::keys::standard_run(true));
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_FALSE(run.screens.empty());
        expect_opening_boot(run.screens[0]);
        EXPECT_TRUE(pc.exists('C', "CONFIG.ATS"));
        EXPECT_TRUE(bootpc::bootable(pc));
    }
}

// Both runs use the same TempPc, so the second finds the .ATS files of the first. Esc at the
// opening is enough, since the backups are made before it is answered.
TEST(BootdiskRun, Backups_AreMadeOnTheFirstRunOnly)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.drive('A');
    EXPECT_EQ(pc.run({ game_cd }, "<esc>").status, 0);
    // Both files change between the runs; a second backup would carry these new lines into the
    // .ATS files and show up below.
    pc.put('C', "CONFIG.SYS", e2e::dos_lines({ "FILES=40" }));
    pc.put('C', "AUTOEXEC.BAT", e2e::dos_lines({ "PROMPT $P$G" }));
    EXPECT_EQ(pc.run({ game_cd }, "<esc>").status, 0);
    EXPECT_EQ(pc.get('C', "CONFIG.ATS"), bootpc::config_sys);
    EXPECT_EQ(pc.get('C', "AUTOEXEC.ATS"), bootpc::autoexec_bat);
}

// A settings file that cannot be read, or that holds an error, ends the run
// before the backups and before the floppy is touched: the message, a key, exit
// 1, and the floppy's files and C: as they were. The keys would erase the
// floppy if the run went on to the erase menu.
TEST(BootdiskRun, BadSettingsFile_EndsTheRunBeforeAnythingIsWrittenOrErased)
{
    // The third text is given raw instead of through dos_lines, as its bare LF line ends are the
    // point of the case. In the fourth the minimum ends in the letter O, not a zero, so it is no
    // number.
    const struct {
        const char* name;
        std::string ini; // empty: no file
        const char* message; // on row 1 of the first screen
        // Compared whole with standard error, so a case that leaves it out demands that nothing is
        // written there.
        std::string err = "";
    } cases[] = {
        { "no settings file", "", "Unable to read kestrine.ini" },
        { "not a settings file", e2e::dos_lines({ "[Kestrine_Ini]" }), "Unable to read kestrine.ini" },
        { "LF line ends", "[KESTRINE_INI]\n[REQUIRED]\nHIMEM=YES\n", "Unable to read kestrine.ini",
            "kestrine: C:\\GAME\\KESTRINE.INI has Linux line ends (LF without CR): DOS reads it as one line; "
            "convert it with unix2dos\n" },
        { "a bad minimum", e2e::dos_lines({ "[KESTRINE_INI]", "[REQUIRED]", "FILES=YES,MIN=3O" }),
            "Error in ini file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempPc pc;
        bootpc::put_hard_disk(pc);
        // The file is removed rather than simply not added, as the prepared hard disk already
        // brings one.
        if (c.ini.empty())
            std::filesystem::remove(pc.host_path('C', "GAME\\KESTRINE.INI"));
        else
            pc.put('C', "GAME\\KESTRINE.INI", c.ini);
        pc.put('A', "GAME.SAV", "saved");
        auto run = pc.run({ game_cd }, "x<enter><enter><space>");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        ASSERT_EQ(run.screens.size(), 2u);
        EXPECT_EQ(run.screens[0].event, "key");
        EXPECT_EQ(run.screens[0].line(1), c.message);
        // The message must stand alone on the screen, with nothing of an earlier dialogue or a
        // second message below it.
        for (int y = 2; y <= 25; ++y)
            EXPECT_EQ(run.screens[0].line(y), "") << "row " << y;
        bootpc::expect_banner(run.last());
        EXPECT_EQ(pc.get('A', "GAME.SAV"), "saved");
        // IO.SYS is one of the DOS system files, so its absence shows that no transfer was
        // started.
        EXPECT_FALSE(pc.exists('A', "IO.SYS"));
        EXPECT_FALSE(pc.exists('C', "CONFIG.ATS"));
        EXPECT_FALSE(pc.exists('C', "AUTOEXEC.ATS"));
    }
}

// The guard writes nothing and keeps its place before the settings file: inside
// Windows a run without one is refused as Windows is.
TEST(BootdiskRun, BadSettingsFileInsideWindows_TheGuardSpeaksFirst)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    std::filesystem::remove(pc.host_path('C', "GAME\\KESTRINE.INI"));
    pc.drive('A');
    // Two reasons to stop meet here, no settings file and a running Windows. The first screen
    // tells which was checked first, and it must be the Windows text.
    auto run = pc.run({ game_cd, "--windows=enhanced" }, "x");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.screens.size(), 2u);
    EXPECT_TRUE(run.screens[0].contains("Kestrine has detected a version of Windows is running"));
}

// With M the new configuration goes to C:, so an unmapped drive A: must not bring up the no-disk
// dialogue. Three screens, the opening, the report and the restart, leave no room for it.
TEST(BootdiskRun, MultiBoot_WritesTheMenuOnCNeverTouchesAAndReboots)
{
    TempPc pc;
    bootpc::put_hard_disk(pc); // drive A: unmapped
    auto run = pc.run({ game_cd, "M" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.screens.size(), 3u);
    expect_dialog(run.screens[0], 4, 4, 67, 11, true,
        { { 25, 5, 'E', "*** IMPORTANT ***" },
            { 6, 7, 'F', "Kestrine will setup a multiple boot startup for your system." },
            { 6, 8, 'F', "Backups called config.ats and autoexec.ats will be created." },
            { 15, 10, 'E', "Press ESC to exit, or any key to proceed" } });
    const std::vector<bootpc::Text> report { { 20, 5, 'E', "*** IMPORTANT ***" },
        { 4, 6, 'F', "Kestrine has created the new configuration and will" },
        { 4, 7, 'F', "now reboot the computer to test the new setup." },
        { 4, 9, 'E', "Press the spacebar to reboot, or ESC to exit" } };
    expect_dialog(run.screens[1], 2, 4, 60, 10, true, report);
    EXPECT_EQ(run.screens[2].event, "warm boot");
    expect_dialog(run.screens[2], 2, 4, 60, 10, true, report, false); // still up at the restart
    EXPECT_EQ(pc.get('C', "CONFIG.ATS"), bootpc::config_sys);
    EXPECT_EQ(pc.get('C', "AUTOEXEC.ATS"), bootpc::autoexec_bat);
    EXPECT_NE(pc.get('C', "CONFIG.SYS").find("[MENU]"), std::string::npos);
    auto autoexec = e2e::split_dos_lines(pc.get('C', "AUTOEXEC.BAT"));
    ASSERT_FALSE(autoexec.empty());
    // Unlike the floppy's AUTOEXEC.BAT, the one on C: must not end in the re-run command, even
    // though this run reboots too.
    EXPECT_NE(autoexec.back(), "KESTRINE CHECK");
}

// The refusal comes after the opening is answered, ends with status 0 and leaves CONFIG.SYS byte
// for byte as it was.
TEST(BootdiskRun, MultiBoot_RefusesAConfigSysWithABootMenu)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    // Both headers have spaces inside the brackets, so a search for exactly [MENU] would miss them
    // and the run would not refuse.
    const std::string menu = e2e::dos_lines({ "[ menu ]", "[ MENU ]", "MENUITEM=GAME" });
    pc.put('C', "CONFIG.SYS", menu);
    auto run = pc.run({ game_cd, "M" }, "<enter>x");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 3u);
    expect_dialog(run.screens[1], 4, 4, 54, 10, false,
        { { 20, 5, 'E', "*** WARNING ***" }, { 6, 6, 'F', "This computer is already using a multiple boot" },
            { 6, 7, 'F', "configuration, this option is not available." },
            { 14, 9, 'E', "Press any key to exit to DOS" } });
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), menu);
}

} // namespace
