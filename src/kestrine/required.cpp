// The default lines of required kinds, and the two-entry DOS 6 boot menu.
#include "kestrine/explain.h"
#include "kestrine/rulefacts.h"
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

    // The row's default line, if it has one for the file being written.
    void require(const RuleFact& fact, bool choice)
    {
        switch (fact.required) {
        case Required::none:
            break;
        case Required::himem:
            if (choice)
                require_himem();
            break;
        case Required::emm386:
            if (choice)
                require_emm386();
            break;
        case Required::config:
            if (choice)
                append(fact.line);
            break;
        case Required::autoexec:
            if (!choice)
                append(fact.line);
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
        require(rulefact(code), choice);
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
