// Making the formatted disk in drive A: bootable.
#include <string>

#include "kestrine/bootdisk.h"
#include "kestrine/dialogs.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "tools/screens.h"

namespace kestrine {

void systrans()
{
    crt::clrscr();
    crt::gotoxy(1, 1);
    tools::setcursor(3, 4);
    crt::writeln("Transferring system files...");

    std::string program = "c:\\dos\\sys.com";
    std::string tail = "a:";
    if (dos::findfirst(program, dos::attr::anyfile) != dos::DosError::none) {
        program = dos::getenv("COMSPEC");
        tail = "/Csys a:";
    }

    // A failed transfer is only reported: startup's last look at A: decides.
    dos::DosError error = run_from_root(program, tail);
    if (error != dos::DosError::none) {
        crt::clrscr();
        crt::writeln("An error has occurred");
        crt::writeln(dos_error_line(error));
        tools::pause();
    }
    tools::setcursor(1, 0);
}

} // namespace kestrine
