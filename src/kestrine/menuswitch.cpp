// Multi-boot mode after a switch that stopped between its two files.
//
// The new CONFIG.SYS takes its place before the new AUTOEXEC.BAT: a stop in
// between leaves a PC that starts (both menu entries run the old AUTOEXEC.BAT),
// where the other order would leave "GOTO %CONFIG%" with no menu to set it. The
// next M run completes the switch rather than undoing it from C:\CONFIG.ATS:
// that backup holds the file from before the first run ever, which may be older
// than the one this menu wraps, while the menu's NORMAL section is that file as
// the cut-short run read it (M refuses a file it cannot hold whole). Taking the
// NORMAL section for C:\CONFIG.SYS, the run builds the same CONFIG.SYS again and
// writes both files together.
#include <vector>

#include "kestrine/store.h"
#include "platform/dos.h"
#include "tools/text.h"

namespace kestrine {

namespace {

    constexpr std::size_t headlength = std::size(menuhead);

    // The NORMAL section of C:\CONFIG.SYS when it is a boot menu this program
    // wrote; false when it is not one.
    bool readnormal(std::vector<Line>& normal)
    {
        dos::TextReader file;
        if (file.open("c:\\config.sys") != 0)
            return false;
        // Never more than the output store holds: a longer file is not one it wrote.
        std::vector<Line> lines;
        while (!file.eof() && lines.size() <= maxoutlength)
            lines.push_back(file.readln());
        const bool whole = file.eof();
        file.close();
        if (!whole || lines.size() < headlength + 2)
            return false;
        for (std::size_t i = 0; i < headlength; ++i) {
            if (lines[i] != menuhead[i])
                return false;
        }
        // The new lines after the NORMAL section never hold a section header:
        // the last " ", "[QUARVENTOS]" pair is the one that closes it.
        for (std::size_t i = lines.size() - 1; i > headlength; --i) {
            if (lines[i] == "[QUARVENTOS]" && lines[i - 1] == " ") {
                normal.assign(lines.begin() + headlength, lines.begin() + static_cast<long>(i - 1));
                return normal.size() <= maxlength;
            }
        }
        return false;
    }

    // Whether C:\AUTOEXEC.BAT has the label of the menu's new entry; a file
    // that cannot be read counts as having it (nothing is resumed then).
    bool hasmenulabel()
    {
        dos::TextReader file;
        if (file.open("c:\\autoexec.bat") != 0)
            return true;
        bool found = false;
        while (!found && !file.eof()) {
            Line line = file.readln();
            tools::cleanuptext(line);
            tools::upstring(line);
            found = line == ":QUARVENTOS";
        }
        file.close();
        return found;
    }

} // namespace

bool switchcutshort()
{
    std::vector<Line> normal;
    return readnormal(normal) && !hasmenulabel();
}

FileFit getmenuconfig(RunEffects& effects)
{
    std::vector<Line> normal;
    if (!readnormal(normal) || hasmenulabel())
        return getdata(true, effects);
    inlen = 0;
    for (const Line& line : normal)
        indata[static_cast<std::size_t>(++inlen)] = line;
    return FileFit::whole;
}

} // namespace kestrine
