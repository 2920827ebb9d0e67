// The Windows/OS-2 guard and the backups of the hard disk's start-up files.
#include <string>

#include "kestrine/bootdisk.h"
#include "kestrine/dialogs.h"
#include "kestrine/freedos.h"
#include "kestrine/quit.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "tools/probes.h"
#include "tools/screens.h"

namespace kestrine {

namespace {

    constexpr DialogLine windowslines[] = {
        { 26, 5, crt::Yellow, "*** WARNING ***" },
        { 6, 6, crt::White, "Kestrine has detected a version of Windows is running" },
        { 6, 8, crt::White, "Please exit out of Windows before running this program." },
    };
    constexpr DialogLine os2lines[] = {
        { 26, 5, crt::Yellow, "*** WARNING ***" },
        { 6, 6, crt::White, "Kestrine will not run correctly under OS/2" },
        { 6, 8, crt::White, "Press any key to exit" },
    };

    [[noreturn]] void refuse_environment(bool win)
    {
        crt::clrscr();
        tools::setcursor(1, 0);
        show_dialog(Dialog { 4, 4, 65, 9, false,
            win ? std::span<const DialogLine>(windowslines) : std::span<const DialogLine>(os2lines) });
        tools::flushkey();
        tools::pause();
        tools::setcursor(3, 4);
        quit(1);
    }

} // namespace

bool makebackups(bool noscan)
{
    guard_environment(noscan);
    copy_backups();
    return true;
}

void guard_environment(bool noscan)
{
    if (noscan)
        return;
    bool win = tools::inwindows();
    bool os2 = tools::inos2();
    if (win || os2)
        refuse_environment(win);
}

void copy_backups()
{
    std::string dirpath = dos::getenv("COMSPEC");
    // An existing backup holds the files from before the first run: never
    // replaced. The files are the ones the run reads (FreeDOS's own on a
    // FreeDOS PC), each backed up under its own name.
    for (const std::string& name : { freedos::configname(), freedos::autoexecname() }) {
        const std::string backup = freedos::backupname(name);
        if (dos::findfirst(backup, dos::attr::anyfile) == dos::DosError::none)
            continue;
        if (run_program(dirpath, "/ccopy " + name + " " + backup + " > nul") != dos::DosError::none)
            quit(0);
    }
}

} // namespace kestrine
