// The CD-ROM driver in CONFIG.SYS and its extensions line in AUTOEXEC.BAT.
#include <string>

#include "sortdata/rules.h"
#include "tools/text.h"

namespace sortdata {

// Any device line that gives a driver name is the CD-ROM driver; the name is not
// required to be the one of the extensions line (cdtext may be a placeholder or
// empty when AUTOEXEC.BAT names none).
bool cdromc(Line& cleanstr, Line&, Line&) { return cleanstr.contains("/D:"); }

bool cdroma(Line& cleanstr, Line& normstr, Line& cdtext, std::int16_t& cdmin)
{
    // Most lines lack the switch itself, whatever the driver's name. The line is
    // the extensions' by its program: another driver's /D: (a sound card's /D:1,
    // with no driver name to compare when AUTOEXEC.BAT names none) is not.
    if (!cleanstr.contains("/D:") || !cleanstr.contains("MSCDEX"))
        return false;
    Line tempstr = "/D:";
    tempstr += cdtext.view();
    if (!cleanstr.contains(tempstr.view()))
        return false;

    std::size_t location = normstr.pos("/M");
    if (location != 0) {
        // The value follows the character after /M (normally ":"), which stays
        // whatever it is; but a digit there begins the value itself: /M5 is five
        // buffers, raised to /M10 and not extended to /M510.
        std::size_t start = location + 3;
        if (location + 2 <= normstr.size() && normstr.at(location + 2) >= '0'
            && normstr.at(location + 2) <= '9')
            start = location + 2;
        std::size_t numchars = 0;
        while (start + numchars <= normstr.size() && normstr.at(start + numchars) != ' ')
            ++numchars;
        std::int16_t total = 0;
        // A value outside 16 bits cannot be read and takes the floor too.
        if (!readnumber(normstr.substr(start, numchars).view(), total) || total < cdmin)
            total = cdmin;
        Line raised = normstr.substr(1, start - 1);
        raised += std::to_string(total);
        raised += normstr.substr(start + numchars).view();
        normstr = raised;
    } else {
        normstr += " /M:" + std::to_string(cdmin);
    }

    if (!normstr.starts_with("LH") && !normstr.starts_with("LOADHIGH"))
        normstr.insert("LH ", 1);
    cleanstr = normstr;
    tools::cleanuptext(cleanstr);
    return true;
}

} // namespace sortdata
