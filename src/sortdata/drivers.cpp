// The memory manager, mouse and VESA driver rules.
#include <string_view>

#include "sortdata/rules.h"

namespace sortdata {

namespace {

    // The cut follows the driver's file name, not a directory whose name holds
    // EMM386 (C:\EMM386\EMM386.EXE, C:\MYEMM386\MYEMM386.EXE) nor a switch after
    // the driver: within the word that holds the first EMM386, the last EMM386
    // followed by an extension, else that first EMM386.
    std::size_t driver_name(const Line& normstr)
    {
        const std::size_t first = normstr.pos("EMM386");
        if (first == 0)
            return 0;
        std::size_t wordend = first;
        while (wordend <= normstr.size() && normstr.at(wordend) != ' ')
            ++wordend;
        std::size_t chosen = first;
        for (std::size_t index = first; index + 6 < wordend; ++index) {
            if (normstr.substr(index, 6) == "EMM386" && normstr.at(index + 6) == '.')
                chosen = index;
        }
        return chosen;
    }

    bool loads_high(const Line& cleanstr)
    {
        return cleanstr.starts_with("LH") || cleanstr.starts_with("LOADHIGH");
    }

} // namespace

bool emm386(Line& cleanstr, Line& normstr)
{
    if (!cleanstr.contains("EMM386"))
        return false;
    if (cleanstr.contains("QEMM386") || cleanstr.contains("RM386") || cleanstr.contains("386MAX"))
        return false;
    std::size_t location = driver_name(normstr);
    // Only spaces inside the name made cleanstr read EMM386: no driver to cut
    // after, so the line is not taken as EMM386's.
    if (location == 0)
        return false;
    Line kept = normstr.substr(1, location + 10);
    if (normstr.size() < location + 10)
        kept += ' ';
    normstr = kept + "NOEMS";
    return true;
}

// In CONFIG.SYS the line is loaded high through DEVICEHIGH by the acceptance
// test, so only the AUTOEXEC.BAT form gets "LH ".
bool mouse(Line& cleanstr, Line& normstr, bool choice)
{
    if (!cleanstr.contains("MOUSE") || cleanstr.contains("PATH"))
        return false;
    if (!choice && !cleanstr.contains("SET") && !loads_high(cleanstr))
        normstr.insert("LH ", 1);
    return true;
}

// The mouse rule comes first in the chain and may have put "LH " in front of a
// line it recognised and the table refused (C:\MOUSE\VESAMOUSE.COM); cleanstr
// still holds the source form then, so normstr is asked too: one prefix only.
bool vesa(Line& cleanstr, Line& normstr)
{
    if (!cleanstr.contains("VESA") || cleanstr.contains("PATH"))
        return false;
    if (!cleanstr.contains("SET") && !loads_high(cleanstr) && !loads_high(normstr))
        normstr.insert("LH ", 1);
    return true;
}

} // namespace sortdata
