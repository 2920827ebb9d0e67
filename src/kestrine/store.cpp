// The two line arrays, reading a hard-disk start-up file, and insertion.
#include "kestrine/store.h"

#include <string>

#include "kestrine/explain.h"
#include "kestrine/freedos.h"
#include "kestrine/quit.h"
#include "kestrine/runsteps.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "tools/screens.h"

namespace kestrine {

constinit std::array<Line, maxlength + 1> indata = zero_filled_texts<Line, maxlength + 1>();
std::int16_t inlen = 0;
constinit std::array<Line, maxoutlength + 1> outdata = zero_filled_texts<Line, maxoutlength + 1>();
std::int16_t outlen = 0;

namespace {

    bool is_blank(const Line& line)
    {
        // A lone LF is a character of a DOS line, and as little a loss as a blank.
        return line.view().find_first_not_of(" \t\n") == std::string_view::npos;
    }

} // namespace

FileFit getdata(bool choice, RunEffects& effects)
{
    // FreeDOS reads files of its own (FDCONFIG.SYS, the shell's /P= batch file).
    const std::string name = choice ? freedos::configname() : freedos::autoexecname();
    dos::TextReader file;
    if (file.open(name) != 0) {
        fail(effects, "Unable to read " + name, 1, [&name] {
            crt::clrscr();
            crt::writeln("Unable to read " + name);
            tools::flushkey();
            tools::pause();
            quit(1);
        });
    }
    std::int16_t count = 0;
    FileFit fit = FileFit::whole;
    while (!file.eof() && count < maxlength) {
        ++count;
        indata[count] = file.readln();
        if (file.cut())
            fit = FileFit::line_too_long;
    }
    // What does not fit is harmless on a boot disk but would be lost from the
    // NORMAL section of a boot menu; the driver decides. Blank lines past the
    // 105th lose nothing.
    while (fit == FileFit::whole && !file.eof()) {
        if (!is_blank(file.readln()))
            fit = FileFit::too_many_lines;
    }
    file.close();
    inlen = count;
    return fit;
}

void addtolist(Line tempstr, int location, explain::Observer& observer)
{
    // Never write past the store: a line that does not fit, or a position that
    // is not in 1..outlen+1, is not stored.
    if (outlen >= maxoutlength || location < 1 || location > outlen + 1)
        return;
    observer.inserted(location);
    for (int count = outlen; count >= location; --count)
        outdata[count + 1] = outdata[count];
    outdata[location] = tempstr;
    ++outlen;
}

} // namespace kestrine
