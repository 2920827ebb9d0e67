#include "kestrine/program.h"

#include <string>

#include "kestrine/bootdisk.h"
#include "kestrine/dialogs.h"
#include "kestrine/report.h"
#include "kestrine/runsteps.h"
#include "kestrine/settings.h"
#include "kestrine/store.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "tools/probes.h"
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

    // Multi-boot mode, a file that does not fit the store whole.
    [[noreturn]] void cut_file_screen(const char* name, const char* what)
    {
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

    // The ordinary run: its screens and keys, its writes, its reboot.
    class Ordinary final : public RunEffects {
    public:
        explain::Observer& observer() override { return explain::unobserved(); }
        void fail(std::string_view, int, const std::function<void()>& screen) override { screen(); }
        void guard(bool noscan) override { guard_environment(noscan); }
        void backups() override { copy_backups(); }
        void opening(bool multi) override { kestrine::opening(multi); }
        void prepare_floppy(bool noformat) override { prepare_drive_a(noformat); }
        void analysing() override { analysis_screen(); }
        void save(bool choice, bool multi, SaveKind kind) override { savenewfile(choice, multi, kind); }
        void report(bool multi) override
        {
            tools::setcursor(1, 0);
            confirm_report(multi);
        }
        void preparing_reboot() override
        {
            crt::clrscr();
            crt::textcolor(crt::White);
            crt::writeln("Preparing to reboot, please wait...");
        }
        void reboot(bool multi) override
        {
            if (!multi)
                crt::delay(1500);
            tools::warmboot();
        }
    };

} // namespace

RunEffects& ordinary_effects()
{
    static Ordinary effects;
    return effects;
}

// Multi-boot mode copies the whole hard-disk file into the NORMAL section of the
// boot menu; a file longer than the store reads, or with a line longer than a
// line holds (a file with LF-only line ends is one long line to DOS), would lose
// part of itself there, so the run stops before anything is written.
void refuse_cut_file(bool choice, FileFit fit, RunEffects& effects)
{
    if (fit == FileFit::whole)
        return;
    const char* name = choice ? "C:\\CONFIG.SYS" : "C:\\AUTOEXEC.BAT";
    const char* what
        = fit == FileFit::too_many_lines ? " has more than 105 lines" : " has a line over 255 characters";
    fail(effects, std::string(name) + what + ": Kestrine cannot build a boot menu from it", 1,
        [name, what] { cut_file_screen(name, what); });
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
    bool check = false;
    RunWords words;

    exitsave = dos::exitproc();
    dos::set_exitproc(exit_handler);

    getparams(check, words.noscan, words.noformat, words.multi);

    RunState state;
    if (check) {
        readini(state.stacksmin1, state.stacksmin2, state.filesmin, state.buffersmin, state.cdrommin,
            state.change, state.changestr, state.head, state.current);
        verifyboot();
        return;
    }
    run_steps(ordinary_effects(), words, state);
}

} // namespace kestrine
