// The memory manager, mouse and VESA driver rules.
#include <string_view>

#include "sortdata/rules.h"

namespace sortdata {

namespace {

// Whether an "EMM386" at position index (1-based) starts the driver's file name.
bool starts_file_name(const Line& normstr, std::size_t index)
{
    std::size_t after = index + 6;
    if (after > normstr.size() || normstr.at(after) != '.')
        return false;
    if (index == 1)
        return true;
    char before = normstr.at(index - 1);
    return before == '\\' || before == '=' || before == ' ' || before == ':';
}

// The cut follows the driver's file name, not a directory of that name
// (C:\EMM386\EMM386.EXE): the last EMM386 that starts a file name followed by
// an extension, else the first EMM386 of the line.
std::size_t driver_name(const Line& normstr)
{
    std::size_t first = normstr.pos("EMM386");
    std::size_t chosen = 0;
    for (std::size_t index = first; index != 0 && index + 5 <= normstr.size(); ++index) {
        if (normstr.substr(index, 6) == "EMM386" && starts_file_name(normstr, index))
            chosen = index;
    }
    return chosen != 0 ? chosen : first;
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

bool vesa(Line& cleanstr, Line& normstr)
{
    if (!cleanstr.contains("VESA") || cleanstr.contains("PATH"))
        return false;
    if (!cleanstr.contains("SET") && !loads_high(cleanstr))
        normstr.insert("LH ", 1);
    return true;
}

} // namespace sortdata
