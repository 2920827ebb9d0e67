#include "kestrine/program.h"

#include <string>

#include "kestrine/bootdisk.h"
#include "kestrine/explain.h"
#include "kestrine/passes.h"
#include "kestrine/report.h"
#include "kestrine/settings.h"
#include "kestrine/store.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "tools/screens.h"
#include "tools/text.h"
#include "tools/version.h"

namespace kestrine {

namespace {

    dos::ExitProc exitsave = nullptr;

    // What every end of the run leaves on the screen: the product banner, with the
    // cursor below it and the colours DOS expects back. Shared by quit and by the
    // exit procedure, which differ only in whether they set the exit code.
    void show_banner()
    {
        dos::set_exitproc(exitsave);
        crt::textbackground(crt::Black);
        crt::textcolor(crt::LightGray);
        crt::clrscr();
        tools::drawbox(8, 1, 40, 4, crt::Black, crt::LightBlue, true);
        crt::textcolor(crt::White);
        crt::gotoxy(10, 2);
        crt::write("Kestrine ");
        crt::textcolor(crt::Yellow);
        crt::write("v");
        crt::write(tools::version);
        crt::gotoxy(1, 4);
        crt::writeln();
        tools::setcursor(3, 4);
        crt::textbackground(crt::Black);
        crt::textcolor(crt::LightGray);
    }

    // Run as the exit procedure the exit code in force stays.
    void exit_handler() { show_banner(); }

    void analysis_screen()
    {
        crt::clrscr();
        tools::setcursor(3, 4);
        tools::drawbox(3, 3, 43, 6, crt::Black, crt::LightBlue, false);
        crt::gotoxy(5, 4);
        crt::textcolor(crt::White);
        crt::write("Kestrine is analyzing your system...");
    }

} // namespace

// Multi-boot mode copies the whole hard-disk file into the NORMAL section of the
// boot menu; a file longer than the store reads, or with a line longer than a
// line holds (a file with LF-only line ends is one long line to DOS), would lose
// part of itself there, so the run stops before anything is written.
void refuse_cut_file(bool choice, FileFit fit)
{
    if (fit == FileFit::whole)
        return;
    const char* name = choice ? "C:\\CONFIG.SYS" : "C:\\AUTOEXEC.BAT";
    const char* what
        = fit == FileFit::too_many_lines ? " has more than 105 lines" : " has a line over 255 characters";
    explain::failure(std::string(name) + what + ": Kestrine cannot build a boot menu from it", 1);
    crt::textbackground(crt::Black);
    crt::clrscr();
    tools::setcursor(1, 0);
    tools::drawbox(4, 4, 60, 10, crt::Black, crt::LightBlue, false);
    crt::textcolor(crt::Yellow);
    crt::gotoxy(23, 5);
    crt::write("*** WARNING ***");
    crt::textcolor(crt::White);
    crt::gotoxy(6, 6);
    crt::write(std::string(name) + what + ".");
    crt::gotoxy(6, 7);
    crt::write("Kestrine cannot build a boot menu from it.");
    crt::textcolor(crt::Yellow);
    crt::gotoxy(6, 9);
    crt::write("Press any key to exit to DOS");
    tools::flushkey();
    tools::pause();
    quit(1);
}

void getparams(bool& check, bool& noscan, bool& noformat, bool& multi)
{
    check = false;
    noscan = false;
    noformat = false;
    multi = false;
    for (int index = 1; index <= dos::paramcount(); ++index) {
        Line word = dos::paramstr(index);
        tools::upstring(word);
        if (word == "CHECK")
            check = true;
        else if (word == "N")
            noscan = true;
        else if (word == "F")
            noformat = true;
        else if (word == "M")
            multi = true;
        else if (word == "V")
            quit(0);
    }
}

void quit(std::int16_t num)
{
    show_banner();
    dos::halt(num);
}

void main()
{
    bool check = false, noscan = false, noformat = false, multi = false;
    bool choice = false;
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 0;
    bool change = false;
    Line changestr;
    Line cdtext;
    bool foundpath = false, foundsound = false;
    searcharr soundstr1 {}, soundstr2 {};
    prec head = nullptr, current = nullptr;

    exitsave = dos::exitproc();
    dos::set_exitproc(exit_handler);

    getparams(check, noscan, noformat, multi);

    if (check) {
        readini(stacksmin1, stacksmin2, filesmin, buffersmin, cdrommin, change, changestr, head, current);
        verifyboot();
        return;
    }

    // The settings are read before the first write (the backups), not after the
    // floppy is prepared: a missing or broken kestrine.ini then ends the run before
    // anything is written or erased. The guard, which writes nothing, still comes
    // first. Neither the backups nor the opening dialogue read what readini fills,
    // and readini shows a screen only when it ends the run, so a run that goes on
    // shows the same screens.
    guard_environment(noscan);
    if (multi)
        refuse_freedos_menu();
    readini(stacksmin1, stacksmin2, filesmin, buffersmin, cdrommin, change, changestr, head, current);
    copy_backups();
    startup(noformat, multi);

    analysis_screen();

    choice = false;
    FileFit fit = getdata(choice);
    if (multi)
        refuse_cut_file(choice, fit);
    prereadauto(cdtext);

    foundpath = false;
    foundsound = false;
    choice = true;
    fit = multi ? getmenuconfig() : getdata(choice);
    if (multi)
        refuse_cut_file(choice, fit);
    checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
        buffersmin, head, current);
    checkrequired(choice);
    if (multi)
        addmultilines(choice);
    savenewfile(choice, multi);

    outlen = 0;
    choice = false;
    getdata(choice);
    checkautoexec(cdtext, soundstr1, soundstr2, foundpath, foundsound, cdrommin, head, current);
    checkrequired(choice);
    if (multi)
        addmultilines(choice);
    savenewfile(choice, multi);

    tools::setcursor(1, 0);
    showreport(changestr, change, choice, multi);
}

} // namespace kestrine
