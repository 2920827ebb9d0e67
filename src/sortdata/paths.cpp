// File lookup on the PC's drives and the completion of a path's drive letter.
#include "platform/dos.h"
#include "sortdata/rules.h"
#include "tools/text.h"

namespace sortdata {

bool findfile(const Line& searchstr)
{
    return dos::findfirst(searchstr.view(), dos::attr::anyfile) == dos::DosError::none;
}

void checkpath(Line& cleanstr, Line& normstr)
{
    std::size_t slash = cleanstr.pos("\\");
    if (slash == 0)
        return;
    if (slash > 1 && cleanstr.at(slash - 1) == ':')
        return;

    std::size_t location = normstr.pos("\\");
    if (location == 0)
        return;
    // Only a path that starts at a root gets the drive: its backslash opens a
    // word. A relative path (DEVICE=DOS\HIMEM.SYS) would otherwise become
    // DOSC:\HIMEM.SYS, so it stays as it is.
    if (location > 1) {
        char before = normstr.at(location - 1);
        if (before != ' ' && before != '=')
            return;
    }

    Line candidate = "C:";
    for (std::size_t index = location; index <= normstr.size() && normstr.at(index) != ' '; ++index)
        candidate += normstr.at(index);
    if (findfile(candidate))
        normstr.insert("C:", location);
    cleanstr = normstr;
    tools::cleanuptext(cleanstr);
}

} // namespace sortdata
