// The pre-scan of AUTOEXEC.BAT for the CD-ROM driver name that the MSCDEX line
// gives after /D:.
#include "kestrine/freedos.h"
#include "kestrine/passes.h"
#include "kestrine/store.h"
#include "sortdata/rules.h"
#include "tools/text.h"

namespace kestrine {

void prereadauto(Line& cdtext)
{
    bool done = false;
    // FreeDOS's CD-ROM extensions name the driver as MSCDEX does.
    const bool on_freedos = freedos::detected();
    cdtext = "";
    for (int count = 1; count <= inlen && !done; ++count) {
        cdtext = "";
        Line normstr = indata[count];
        tools::upstring(normstr);
        Line cleanstr = normstr;
        tools::cleanuptext(cleanstr);
        if (sortdata::remmed(cleanstr))
            continue;
        sortdata::remqemma(cleanstr, normstr);
        if (normstr.contains("MSCDEX") || (on_freedos && normstr.contains("SHSUCDX"))) {
            // The name is the one after /D:. A line without the switch, or with
            // nothing after it, names none and leaves the search going on: a
            // name read from elsewhere in the line (\DOS\MSCDEX.EXE) would keep
            // the rule from finding the MSCDEX line that does name the driver.
            std::size_t location = normstr.pos("/D:");
            if (location == 0)
                continue;
            location += 3;
            while (location <= normstr.size() && normstr.at(location) != ' ') {
                cdtext += normstr.at(location);
                ++location;
                done = true;
            }
        } else {
            // A name that no real /D: switch gives: the MSCDEX rule then takes nothing.
            cdtext = "JUNKSTR";
        }
    }
}

} // namespace kestrine
