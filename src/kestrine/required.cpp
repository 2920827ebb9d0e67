// The default lines of required kinds, and the two-entry DOS 6 boot menu.
#include "kestrine/explain.h"
#include "kestrine/rulefacts.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "sortdata/rules.h"

namespace kestrine {

namespace {

    void append(const Line& line, explain::Observer& observer) { addtolist(line, outlen + 1, observer); }

    // HIMEM first, with DOS=HIGH second unless the pass kept one; only when the
    // driver is on the disk.
    void require_himem(explain::Observer& observer)
    {
        if (!sortdata::findfile(Line("C:\\DOS\\HIMEM.SYS")))
            return;
        addtolist("DEVICE=C:\\DOS\\HIMEM.SYS", 1, observer);
        std::int16_t location = 0;
        if (!islinethere("DOS=HIGH", location, true))
            addtolist("DOS=HIGH", 2, observer);
    }

    // EMM386 needs a DOS=HIGH line to follow; it goes right after the last one.
    void require_emm386(explain::Observer& observer)
    {
        std::int16_t location = 0;
        if (!islinethere("DOS=HIGH", location, true))
            return;
        addtolist("DEVICE=C:\\DOS\\EMM386.EXE NOEMS", location + 1, observer);
        addtolist("DOS=UMB", location + 2, observer);
    }

    // The row's default line, if it has one for the file being written.
    void require(const RuleFact& fact, bool choice, explain::Observer& observer)
    {
        switch (fact.required) {
        case Required::none:
            break;
        case Required::himem:
            if (choice)
                require_himem(observer);
            break;
        case Required::emm386:
            if (choice)
                require_emm386(observer);
            break;
        case Required::config:
            if (choice)
                append(fact.line, observer);
            break;
        case Required::autoexec:
            if (!choice)
                append(fact.line, observer);
            break;
        }
    }

} // namespace

void checkrequired(bool choice, explain::Observer& observer)
{
    // Ascending order matters: a HIMEM default provides the DOS=HIGH line
    // that the EMM386 default follows, and appended defaults come in code order.
    for (int code = 1; code <= maxchecks; ++code) {
        if (!list[code].required || list[code].found)
            continue;
        observer.requiring(code);
        require(rulefact(code), choice, observer);
    }
}

void addmultilines(bool choice, explain::Observer& observer)
{
    int location = 0;
    auto place = [&location, &observer](const Line& line) { addtolist(line, ++location, observer); };
    observer.boot_menu();

    if (choice) {
        for (const char* line : menuhead)
            place(line);
        for (int count = 1; count <= inlen; ++count) {
            observer.menu_copy(count);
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
        observer.menu_copy(count);
        place(indata[count]);
    }
    place("GOTO END");
    place(" ");
    place(":QUARVENTOS");
    append("GOTO END", observer);
    append(" ", observer);
    append(":END", observer);
}

} // namespace kestrine
