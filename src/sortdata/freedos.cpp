// The rules of FreeDOS's own drivers.
#include "sortdata/rules.h"
#include "tools/text.h"

namespace sortdata {

bool himemx(Line& cleanstr, Line&) { return cleanstr.contains("HIMEMX") || jemmex(cleanstr); }

bool jemmex(const Line& cleanstr) { return cleanstr.contains("JEMMEX"); }

bool fdcdromc(Line& cleanstr, Line&)
{
    return cleanstr.contains("UDVD2") || cleanstr.contains("UIDE") || cleanstr.contains("ELTORITO");
}

// SHSUCDX takes no buffer count (MSCDEX's /M): the line keeps its own switches
// and is loaded high.
bool shsucdx(Line& cleanstr, Line& normstr, Line& cdtext)
{
    if (!cleanstr.contains("/D:") || !cleanstr.contains("SHSUCDX"))
        return false;
    Line tempstr = "/D:";
    tempstr += cdtext.view();
    if (!cleanstr.contains(tempstr.view()))
        return false;
    if (!normstr.starts_with("LH") && !normstr.starts_with("LOADHIGH")) {
        normstr.insert("LH ", 1);
        cleanstr = normstr;
        tools::cleanuptext(cleanstr);
    }
    return true;
}

} // namespace sortdata
