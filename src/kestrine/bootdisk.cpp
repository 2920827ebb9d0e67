// The opening dialogue and the checks of drive A:.
#include "kestrine/bootdisk.h"

#include "kestrine/dialogs.h"
#include "kestrine/freedos.h"
#include "kestrine/quit.h"
#include "kestrine/runsteps.h"
#include "kestrine/store.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "tools/screens.h"
#include "tools/text.h"

namespace kestrine {

namespace {

    using dos::DosError;

    constexpr const char* probepattern = "a:\\*.*";
    constexpr const char* checkingtext = "Checking drive A:... Please Wait";

    constexpr DialogLine openingbootlines[] = {
        { 19, 5, crt::Yellow, "*** IMPORTANT ***" },
        { 6, 7, crt::White, "Kestrine will create a boot disk for your system" },
        { 6, 8, crt::White, "Please insert a high-density disk in drive A:" },
        { 8, 10, crt::Yellow, "Press ESC to exit, or any key to proceed" },
    };
    constexpr Dialog openingboot { 4, 4, 55, 11, true, openingbootlines };

    constexpr DialogLine openingmultilines[] = {
        { 25, 5, crt::Yellow, "*** IMPORTANT ***" },
        { 6, 7, crt::White, "Kestrine will setup a multiple boot startup for your system." },
        { 6, 8, crt::White, "Backups called config.ats and autoexec.ats will be created." },
        { 15, 10, crt::Yellow, "Press ESC to exit, or any key to proceed" },
    };
    constexpr Dialog openingmulti { 4, 4, 67, 11, true, openingmultilines };

    constexpr DialogLine nodisklines[] = {
        { 6, 5, crt::White, "No disk is in drive A:" },
        { 6, 7, crt::White, "Please insert a blank disk in drive A:" },
        { 6, 8, crt::Yellow, "Press ESC to exit, or any key to retry" },
    };
    constexpr Dialog nodisk { 4, 4, 55, 9, false, nodisklines };

    constexpr DialogLine notformattedlines[] = {
        { 20, 5, crt::Yellow, "*** WARNING ***" },
        { 6, 6, crt::White, "This disk did not format correctly" },
        { 6, 7, crt::White, "Please try using another disk." },
        { 6, 9, crt::Yellow, "Press any key to exit to DOS" },
    };
    constexpr Dialog notformatted { 4, 4, 48, 10, false, notformattedlines };

    constexpr DialogLine alreadymultilines[] = {
        { 20, 5, crt::Yellow, "*** WARNING ***" },
        { 6, 6, crt::White, "This computer is already using a multiple boot" },
        { 6, 7, crt::White, "configuration, this option is not available." },
        { 14, 9, crt::Yellow, "Press any key to exit to DOS" },
    };
    constexpr Dialog alreadymulti { 4, 4, 54, 10, false, alreadymultilines };

    constexpr DialogLine freedosmenulines[] = {
        { 20, 5, crt::Yellow, "*** WARNING ***" },
        { 6, 6, crt::White, "This computer starts FreeDOS: Kestrine cannot" },
        { 6, 7, crt::White, "build a boot menu for it. Nothing was changed." },
        { 14, 9, crt::Yellow, "Press any key to exit to DOS" },
    };
    constexpr Dialog freedosmenu { 4, 4, 54, 10, false, freedosmenulines };

    // A key at a prompt that Esc leaves with exit code 0.
    void ask_or_quit(const Dialog& dialog)
    {
        show_dialog(dialog);
        tools::flushkey();
        if (read_key_code() == key::esc)
            quit(0);
    }

    [[noreturn]] void tell_and_quit(const Dialog& dialog)
    {
        show_dialog(dialog);
        tools::flushkey();
        tools::pause();
        quit(0);
    }

    bool hassystem()
    {
        auto there
            = [](const char* name) { return dos::findfirst(name, dos::attr::anyfile) == DosError::none; };
        const bool kernel = (there("a:\\io.sys") && there("a:\\msdos.sys"))
            || (there("a:\\ibmbio.com") && there("a:\\ibmdos.com")) || there("a:\\kernel.sys");
        return kernel && there("a:\\command.com");
    }

} // namespace

void prepare_drive_a(bool noformat)
{
    bool done = false;
    bool isdiskin = false, isdiskfor = false, gotfiles = false;
    while (!done) {
        crt::textcolor(crt::White);
        crt::clrscr();
        crt::write(checkingtext);
        diskcheck(isdiskin, isdiskfor);
        if (!isdiskin) {
            ask_or_quit(nodisk);
            continue;
        }
        if (!isdiskfor) {
            formatdisk();
        } else {
            checkfiles(gotfiles);
            if (gotfiles) {
                if (noformat)
                    systrans();
                else
                    preformat();
                checkfiles(gotfiles);
                if (!gotfiles)
                    formatdisk();
            } else {
                systrans();
            }
        }
        done = true;
    }
    // Anything on the disk once meant a disk SYS had done its work on; a
    // SYS that failed on the way, or a FORMAT that did not erase the disk,
    // leaves entries but no system. The run goes on only with a disk that
    // starts DOS: a kernel pair (or FreeDOS's kernel) and COMMAND.COM.
    if (!hassystem())
        tell_and_quit(notformatted);
}

// A boot menu is recognised by its header, written in capitals; spaces inside
// the brackets do not hide it. A switch to this program's menu that stopped
// between the two files is no menu in use: the run completes it.
void refuse_existing_menu(RunEffects& effects)
{
    if (switchcutshort())
        return;
    getdata(true, effects);
    for (int i = 1; i <= inlen; ++i) {
        Line tempstr = indata[i];
        tools::cleanuptext(tempstr);
        if (tempstr.contains("[MENU]")) {
            fail(effects,
                "This computer is already using a multiple boot configuration, "
                "this option is not available.",
                1, [] { tell_and_quit(alreadymulti); });
        }
    }
}

// FreeDOS's menu is lines of FDCONFIG.SYS with choice prefixes, not the DOS 6
// sections this mode writes; the run stops before the backups or any question.
void refuse_freedos_menu(RunEffects& effects)
{
    if (!freedos::detected())
        return;
    fail(effects, "This computer starts FreeDOS: Kestrine cannot build a boot menu for it.", 1, [] {
        show_dialog(freedosmenu);
        tools::flushkey();
        tools::pause();
        quit(1);
    });
}

void diskcheck(bool& isdiskin, bool& isdiskfor)
{
    DosError error = dos::findfirst(probepattern, dos::attr::anyfile);
    crt::textbackground(crt::Black);
    crt::textcolor(crt::White);
    isdiskin = error != DosError::not_ready;
    if (isdiskin)
        isdiskfor = error != DosError::invalid_format && error != DosError::general_failure;
}

// Any outcome but "no entry", an error included, counts as a disk with files.
void checkfiles(bool& gotfiles)
{
    gotfiles = dos::findfirst(probepattern, dos::attr::anyfile) != DosError::no_more_files;
}

void opening(bool multi)
{
    crt::clrscr();
    tools::setcursor(1, 0);
    ask_or_quit(multi ? openingmulti : openingboot);
}

void startup(bool noformat, bool multi)
{
    opening(multi);
    if (multi)
        refuse_existing_menu();
    else
        prepare_drive_a(noformat);
}

} // namespace kestrine
