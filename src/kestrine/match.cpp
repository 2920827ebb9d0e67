// Whether a line may go into the new start-up file: lines are equivalent when
// they are equal or load the same driver or program (the same common part).
#include <algorithm>
#include <string_view>

#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "sortdata/rules.h"

namespace kestrine {

namespace {

// The driver's file name with its extension, found leftwards from the dot: the
// walk stops at a backslash or a space. A name with neither in front of it
// (DEVICE=HIMEM.SYS) would take in the keyword; there the walk stops at "=" and
// a drive's ":" as well and takes the first character of the line when it
// belongs to the name, so such a line gives the bare HIMEM.SYS, like
// DEVICE=C:\DOS\HIMEM.SYS. Only there: in DEVICE=C:\SCSI\ASPI.EXE /CFG=B.SYS
// the name is "/CFG=B.SYS", not the B.SYS of DEVICE=C:\SCSI\B.SYS.
Line device_file_name(const Line& tempstr, std::size_t location, std::string_view extension)
{
    std::size_t start = location;
    while (start > 1 && tempstr.at(start - 1) != '\\' && tempstr.at(start - 1) != ' ')
        --start;
    if (start == 1) {
        start = location;
        while (start > 1 && tempstr.at(start - 1) != '=' && tempstr.at(start - 1) != ':')
            --start;
    }
    Line result = tempstr.substr(start, location - start + 1);
    result += extension;
    return result;
}

// A device line without .SYS or .EXE. A DEVICE or DEVICEHIGH line (a .COM
// driver) gives "=" and the bare file name of what it loads, so two lines of the
// same driver are equivalent and different drivers are not. Any other line
// (DOS=HIGH, FILES=30) gives a backslash and the whole line, so a setting never
// meets a driver. A .SYS/.EXE common part ends in ".SYS" or ".EXE", which
// neither of these holds.
Line other_device_part(const Line& tempstr)
{
    std::string_view line = tempstr.view();
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (!line.starts_with("DEVICE")) {
        Line result = "\\";
        result += tempstr.view();
        return result;
    }
    std::string_view rest = line;
    std::size_t separator = rest.find('=');
    if (separator == std::string_view::npos)
        separator = rest.find(' ');
    rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    rest = rest.substr(0, rest.find(' '));
    std::size_t directory = rest.find_last_of("\\:");
    if (directory != std::string_view::npos)
        rest.remove_prefix(directory + 1);
    Line result = "=";
    result += rest;
    return result;
}

Line device_part(const Line& tempstr)
{
    if (std::size_t location = tempstr.pos(".SYS"); location != 0)
        return device_file_name(tempstr, location, "SYS");
    if (std::size_t location = tempstr.pos(".EXE"); location != 0)
        return device_file_name(tempstr, location, "EXE");
    return other_device_part(tempstr);
}

Line program_part(Line tempstr)
{
    if (std::size_t slash = tempstr.pos("\\"); slash != 0) {
        tempstr.erase(1, slash - 1);
        std::size_t location = tempstr.pos(" ");
        if (location == 0)
            location = tempstr.size() + 1;
        std::size_t start = location - 1;
        while (tempstr.at(start) != '\\' && tempstr.at(start) != ' ')
            --start;
        return tempstr.substr(start + 1, location - start - 1);
    }

    std::size_t location = 0;
    if (std::size_t lh = tempstr.pos("LH "); lh != 0)
        location = lh + 3;
    else if (std::size_t loadhigh = tempstr.pos("LOADHIGH "); loadhigh != 0)
        location = loadhigh + 9;
    if (location != 0) {
        Line result;
        for (; location <= tempstr.size(); ++location) {
            char c = tempstr.at(location);
            if (c == '\\' || c == ' ')
                break;
            result += c;
        }
        return result;
    }

    // No path and no loader: the program is the line's first word (MOUSE /Y
    // gives MOUSE, @ECHO OFF gives @ECHO), so lines that start the same program
    // are equivalent and lines of different programs are not.
    std::string_view word = tempstr.view();
    while (!word.empty() && word.front() == ' ')
        word.remove_prefix(1);
    return Line(word.substr(0, word.find(' ')));
}

} // namespace

Line lookforcommon(Line tempstr, bool choice)
{
    return choice ? device_part(tempstr) : program_part(tempstr);
}

bool islinethere(Line tempstr, std::int16_t& location, bool choice)
{
    bool compare_common = false;
    if (choice)
        compare_common = tempstr.contains("DEVICE");
    else
        compare_common = !sortdata::remmed(tempstr) && !tempstr.contains("PROMPT") && !tempstr.contains("SET")
            && !tempstr.contains("PATH");
    Line common = compare_common ? lookforcommon(tempstr, choice) : Line();

    bool result = false;
    const int stored = std::min<int>(outlen, maxoutlength);
    for (int count = 1; count <= stored; ++count) {
        bool equal = outdata[count] == tempstr;
        if (equal || (compare_common && lookforcommon(outdata[count], choice) == common)) {
            result = true;
            location = static_cast<std::int16_t>(count);
        }
    }
    return result;
}

bool addline(int num, Line& tempstr, bool choice)
{
    if (choice && tempstr.starts_with("DEVICE") && !tempstr.starts_with("DEVICEHIGH"))
        tempstr.insert("HIGH", 7);
    std::int16_t location = 0;
    if (islinethere(tempstr, location, choice))
        return false;
    if (num < 1 || num > maxchecks)
        return false;
    const entry& rule = list[num];
    return rule.use && (!rule.found || rule.multi);
}

} // namespace kestrine
