// File lookup on the PC's drives and the completion of a path's drive letter.
#include <string_view>

#include "platform/dos.h"
#include "sortdata/rules.h"
#include "tools/text.h"

namespace sortdata {

namespace {

    // The characters a DOS directory name may end in, but for "@": in front of a
    // backslash that is the batch line's echo switch.
    bool ends_directory_name(char c)
    {
        const auto code = static_cast<unsigned char>(c);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || code > 127)
            return true;
        return std::string_view("._-$~!#%&'()^`{}").find(c) != std::string_view::npos;
    }

} // namespace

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
    // Only a path that starts at a root gets the drive. A backslash right after
    // a character of a directory name continues a relative path
    // (DEVICE=DOS\HIMEM.SYS would otherwise become DOSC:\HIMEM.SYS), so that
    // stays as it is; after anything else (a space, a tab, "=", the "@" of a
    // batch line) the path is rooted.
    if (location > 1 && ends_directory_name(normstr.at(location - 1)))
        return;

    Line candidate = "C:";
    for (std::size_t index = location; index <= normstr.size() && normstr.at(index) != ' '; ++index)
        candidate += normstr.at(index);
    if (findfile(candidate))
        normstr.insert("C:", location);
    cleanstr = normstr;
    tools::cleanuptext(cleanstr);
}

} // namespace sortdata
