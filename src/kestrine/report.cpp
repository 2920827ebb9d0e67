// The final report and the re-run lines of the boot floppy.
#include "kestrine/report.h"

#include "kestrine/dialogs.h"
#include "kestrine/explain.h"
#include "kestrine/quit.h"
#include "kestrine/store.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "sortdata/rules.h"
#include "tools/probes.h"
#include "tools/screens.h"

namespace kestrine {

namespace {

    constexpr DialogLine bootdisklines[] = {
        { 18, 5, crt::Yellow, "*** IMPORTANT ***" },
        { 4, 6, crt::White, "Kestrine has created the boot disk and will now" },
        { 4, 7, crt::White, "reboot the computer to test the configuration." },
        { 4, 9, crt::Yellow, "Press the spacebar to reboot, or ESC to exit" },
    };
    constexpr Dialog bootdiskreport { 2, 4, 56, 10, true, bootdisklines };

    constexpr DialogLine multibootlines[] = {
        { 20, 5, crt::Yellow, "*** IMPORTANT ***" },
        { 4, 6, crt::White, "Kestrine has created the new configuration and will" },
        { 4, 7, crt::White, "now reboot the computer to test the new setup." },
        { 4, 9, crt::Yellow, "Press the spacebar to reboot, or ESC to exit" },
    };
    constexpr Dialog multibootreport { 2, 4, 60, 10, true, multibootlines };

} // namespace

void confirm_report(bool multi)
{
    show_dialog(multi ? multibootreport : bootdiskreport);
    tools::flushkey();
    int pressed = 0;
    do
        pressed = read_key_code();
    while (pressed != key::esc && pressed != key::space);
    // quit does not return, so coming back from here means the space bar was pressed; run_steps
    // counts on that before it adds the re-run lines.
    if (pressed == key::esc)
        quit(1);
}

void showreport(Line changestr, bool change, bool choice, bool multi)
{
    confirm_report(multi);

    if (!multi) {
        crt::clrscr();
        crt::textcolor(crt::White);
        crt::writeln("Preparing to reboot, please wait...");
        addrebootlines(changestr, change);
        savenewfile(choice, multi, SaveKind::again);
        crt::delay(1500);
    }
    tools::warmboot();
}

// Adds to whatever the output list holds, so it must run before outlen is reset for another file.
void addrebootlines(Line& changestr, bool change, explain::Observer& observer)
{
    // outlen is read anew at each call, so every line lands behind the one before.
    auto append_line = [&observer](const Line& tempstr) { addtolist(tempstr, outlen + 1, observer); };
    if (change && sortdata::findfile(changestr)) {
        observer.rerun(true);
        // Positions count from 1: D:\GAMES gives D: and then CD \GAMES, the drive first because CD
        // without a letter acts on the current drive.
        append_line(changestr.substr(1, 1) + ":");
        append_line(Line("CD ") + changestr.substr(3).view());
    }

    Line curdir = dos::getdir(0);
    // The letter is taken before curdir loses its first two characters: C:\TOOLS gives C: and CD
    // \TOOLS.
    Line drivlet = curdir.substr(1, 1);
    curdir = curdir.substr(3);
    observer.rerun(false);
    append_line(" ");
    append_line(drivlet + ":");
    append_line(Line("CD ") + curdir.view());
    // getparams turns CHECK into the check flag, and main then calls verifyboot instead of
    // run_steps.
    append_line("KESTRINE CHECK");
}

} // namespace kestrine
