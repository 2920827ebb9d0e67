// The keyword rules: one substring test of cleanstr each, and the test for lines
// that are skipped altogether.
#include <string_view>

#include "sortdata/rules.h"
#include "tools/text.h"

namespace sortdata {

bool himem(Line& cleanstr, Line&) { return cleanstr.contains("HIMEM.SYS"); }
bool setver(Line& cleanstr, Line&) { return cleanstr.contains("SETVER.EXE"); }
bool lastdrive(Line& cleanstr, Line&) { return cleanstr.contains("LASTDRIVE"); }
bool fcbs(Line& cleanstr, Line&) { return cleanstr.contains("FCBS="); }
bool setblaster(Line& cleanstr, Line&) { return cleanstr.contains("SETBLASTER"); }
bool setsound(Line& cleanstr, Line&) { return cleanstr.contains("SETSOUND"); }
bool setgalaxy(Line& cleanstr, Line&) { return cleanstr.contains("SETGALAXY"); }
bool sstore(Line& cleanstr, Line&) { return cleanstr.contains("SSTOR"); }
bool stacker(Line& cleanstr, Line&) { return cleanstr.contains("STACKER"); }
bool dblspace(Line& cleanstr, Line&) { return cleanstr.contains("DBLSPACE"); }
bool drvspace(Line& cleanstr, Line&) { return cleanstr.contains("DRVSPACE"); }
bool shell(Line& cleanstr, Line&) { return cleanstr.contains("SHELL="); }

// foundpath is raised even when the table then refuses the line: a SET PATH in
// CONFIG.SYS keeps every PATH line of AUTOEXEC.BAT out.
bool setpath(Line& cleanstr, Line&, bool& foundpath)
{
    if (!cleanstr.contains("SETPATH"))
        return false;
    foundpath = true;
    return true;
}

// Only the first PATH line of the whole run is answered for.
bool path(Line& cleanstr, Line&, bool& foundpath)
{
    if (!cleanstr.contains("PATH") || foundpath)
        return false;
    foundpath = true;
    return true;
}

bool prompt(Line& cleanstr, Line& normstr)
{
    if (!cleanstr.contains("PROMPT"))
        return false;
    normstr = "PROMPT Morvex Boot Disk $_$P$G";
    cleanstr = normstr;
    tools::cleanuptext(cleanstr);
    return true;
}

bool remmed(const Line& tempstr)
{
    constexpr std::string_view skipped[] = { "REM", "GOTO", "CD", ";", "[", "MENU", "SUBMENU", ":" };
    for (std::string_view start : skipped) {
        if (tempstr.starts_with(start))
            return true;
    }
    return tempstr.empty();
}

} // namespace sortdata
