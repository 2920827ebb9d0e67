// The default lines of required kinds, and the two-entry DOS 6 boot menu.
#include "kestrine/explain.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "sortdata/rules.h"

namespace kestrine {

namespace {

    void append(const Line& line) { addtolist(line, outlen + 1); }

    // HIMEM first, with DOS=HIGH second unless the pass kept one; only when the
    // driver is on the disk.
    void require_himem()
    {
        if (!sortdata::findfile(Line("C:\\DOS\\HIMEM.SYS")))
            return;
        addtolist("DEVICE=C:\\DOS\\HIMEM.SYS", 1);
        std::int16_t location = 0;
        if (!islinethere("DOS=HIGH", location, true))
            addtolist("DOS=HIGH", 2);
    }

    // EMM386 needs a DOS=HIGH line to follow; it goes right after the last one.
    void require_emm386()
    {
        std::int16_t location = 0;
        if (!islinethere("DOS=HIGH", location, true))
            return;
        addtolist("DEVICE=C:\\DOS\\EMM386.EXE NOEMS", location + 1);
        addtolist("DOS=UMB", location + 2);
    }

    void require_config(int code)
    {
        switch (code) {
        case chimem:
            require_himem();
            break;
        case cemm386:
            require_emm386();
            break;
        case cfiles:
            append("FILES=30");
            break;
        case cbuffers:
            append("BUFFERS=30");
            break;
        case clastdrive:
            append("LASTDRIVE=Z");
            break;
        default:
            break;
        }
    }

    void require_autoexec(int code)
    {
        switch (code) {
        case cpath:
            append("PATH=C:\\;C:\\DOS");
            break;
        case cprompt:
            append("PROMPT Morvex Boot Disk $_$P$G");
            break;
        default:
            break;
        }
    }

} // namespace

void checkrequired(bool choice)
{
    // Ascending order matters: a HIMEM default provides the DOS=HIGH line
    // that the EMM386 default follows, and appended defaults come in code order.
    for (int code = 1; code <= maxchecks; ++code) {
        if (!list[code].required || list[code].found)
            continue;
        explain::requiring(code);
        if (choice)
            require_config(code);
        else
            require_autoexec(code);
    }
}

void addmultilines(bool choice)
{
    int location = 0;
    auto place = [&location](const Line& line) { addtolist(line, ++location); };
    explain::boot_menu();

    if (choice) {
        place("[MENU]");
        place("MENUITEM=NORMAL");
        place("MENUITEM=QUARVENTOS");
        place("MENUDEFAULT=NORMAL,5");
        place(" ");
        place("[NORMAL]");
        for (int count = 1; count <= inlen; ++count) {
            explain::menu_copy(count);
            place(indata[count]);
        }
        place(" ");
        place("[QUARVENTOS]");
        return;
    }

    place("GOTO %CONFIG%");
    place(" ");
    place(":NORMAL");
    for (int count = 1; count <= inlen; ++count) {
        explain::menu_copy(count);
        place(indata[count]);
    }
    place("GOTO END");
    place(" ");
    place(":QUARVENTOS");
    append("GOTO END");
    append(" ");
    append(":END");
}

} // namespace kestrine
