// Whether a line may go into the new start-up file: lines are equivalent when
// they are equal or load the same driver or program (the same common part).
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "kestrine/explain.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "sortdata/rules.h"

namespace kestrine {

namespace {

    // A common part as the comparison needs it: a mark (see other_device_part) and
    // the name, a piece of the line itself, so that finding it copies nothing.
    struct Common {
        char mark = 0;
        std::string_view name;

        friend bool operator==(const Common& a, const Common& b)
        {
            return a.mark == b.mark && a.name == b.name;
        }
    };

    // The first ".SYS" of the line, else its first ".EXE", from 1; 0 when neither.
    // One walk over the line: this runs for every stored line the duplicate test
    // compares with.
    std::size_t driver_extension(std::string_view line)
    {
        std::size_t exe = 0;
        for (std::size_t index = 0; index + 3 < line.size(); ++index) {
            if (line[index] != '.')
                continue;
            const std::string_view extension = line.substr(index + 1, 3);
            if (extension == "SYS")
                return index + 1;
            if (exe == 0 && extension == "EXE")
                exe = index + 1;
        }
        return exe;
    }

    // The driver's file name with its extension, found leftwards from the dot: the
    // walk stops at a backslash or a space. A name with neither in front of it
    // (DEVICE=HIMEM.SYS) would take in the keyword; there the walk stops at "=" and
    // a drive's ":" as well and takes the first character of the line when it
    // belongs to the name, so such a line gives the bare HIMEM.SYS, like
    // DEVICE=C:\DOS\HIMEM.SYS. Only there: in DEVICE=C:\SCSI\ASPI.EXE /CFG=B.SYS
    // the name is "/CFG=B.SYS", not the B.SYS of DEVICE=C:\SCSI\B.SYS.
    Common device_file_name(std::string_view line, std::size_t location)
    {
        std::size_t start = location;
        while (start > 1 && line[start - 2] != '\\' && line[start - 2] != ' ')
            --start;
        if (start == 1) {
            start = location;
            while (start > 1 && line[start - 2] != '=' && line[start - 2] != ':')
                --start;
        }
        // The name and the extension after the dot, as they stand in the line.
        return { 0, line.substr(start - 1, location + 3 - (start - 1)) };
    }

    // A device line without .SYS or .EXE. A DEVICE or DEVICEHIGH line (a .COM
    // driver) gives "=" and the bare file name of what it loads, so two lines of the
    // same driver are equivalent and different drivers are not. Any other line
    // (DOS=HIGH, FILES=30) gives a backslash and the whole line, so a setting never
    // meets a driver. A .SYS/.EXE common part has no mark.
    Common other_device_part(std::string_view whole)
    {
        std::string_view line = whole;
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (!line.starts_with("DEVICE"))
            return { '\\', whole };
        std::string_view rest = line;
        std::size_t separator = rest.find('=');
        if (separator == std::string_view::npos)
            separator = rest.find(' ');
        rest = rest.substr(separator == std::string_view::npos ? rest.size() : separator + 1);
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        rest = rest.substr(0, rest.find(' '));
        std::size_t directory = rest.find_last_of("\\:");
        if (directory != std::string_view::npos)
            rest.remove_prefix(directory + 1);
        return { '=', rest };
    }

    Common device_part(std::string_view line)
    {
        if (std::size_t location = driver_extension(line); location != 0)
            return device_file_name(line, location);
        return other_device_part(line);
    }

    Common program_part(std::string_view line)
    {
        if (std::size_t slash = line.find('\\'); slash != std::string_view::npos) {
            // From the first backslash: the last path element before the first space.
            std::string_view rest = line.substr(slash);
            std::size_t end = rest.find(' ');
            if (end == std::string_view::npos)
                end = rest.size();
            std::size_t start = end - 1;
            while (rest[start] != '\\' && rest[start] != ' ')
                --start;
            return { 0, rest.substr(start + 1, end - start - 1) };
        }

        std::size_t location = std::string_view::npos;
        if (std::size_t lh = line.find("LH "); lh != std::string_view::npos)
            location = lh + 3;
        else if (std::size_t loadhigh = line.find("LOADHIGH "); loadhigh != std::string_view::npos)
            location = loadhigh + 9;
        if (location != std::string_view::npos) {
            std::string_view rest = line.substr(location);
            return { 0, rest.substr(0, rest.find_first_of("\\ ")) };
        }

        // No path and no loader: the program is the line's first word (MOUSE /Y
        // gives MOUSE, @ECHO OFF gives @ECHO), so lines that start the same program
        // are equivalent and lines of different programs are not.
        std::string_view word = line;
        while (!word.empty() && word.front() == ' ')
            word.remove_prefix(1);
        return { 0, word.substr(0, word.find(' ')) };
    }

    Common common_of(std::string_view line, bool choice)
    {
        return choice ? device_part(line) : program_part(line);
    }

    // The common parts of the stored lines, kept from one duplicate test to the
    // next: a pass asks for every line it looks at, and the stored lines change far
    // less often. An entry holds the line it was made from and is used only while
    // the stored line is still that text, however the store was changed.
    struct CachedCommon {
        Line line { Line::ZeroFilled {} };
        bool made[2] = { false, false }; // by choice: program mode, device mode
        char mark[2] = { 0, 0 };
        std::uint8_t start[2] = { 0, 0 };
        std::uint8_t length[2] = { 0, 0 };
    };

    constinit std::array<CachedCommon, maxoutlength + 1> cached {};

    Common stored_common(int count, bool choice)
    {
        CachedCommon& entry = cached[count];
        const Line& line = outdata[count];
        if (!(entry.line == line)) {
            entry.line = line;
            entry.made[0] = entry.made[1] = false;
        }
        const int mode = choice ? 1 : 0;
        if (!entry.made[mode]) {
            const Common common = common_of(entry.line.view(), choice);
            entry.made[mode] = true;
            entry.mark[mode] = common.mark;
            // The name is a piece of the line (of the very text kept in the entry).
            entry.start[mode] = common.name.empty()
                ? 0
                : static_cast<std::uint8_t>(common.name.data() - entry.line.view().data());
            entry.length[mode] = static_cast<std::uint8_t>(common.name.size());
        }
        return { entry.mark[mode], entry.line.view().substr(entry.start[mode], entry.length[mode]) };
    }

} // namespace

Line lookforcommon(const Line& tempstr, bool choice)
{
    const Common common = common_of(tempstr.view(), choice);
    Line result;
    if (common.mark != 0)
        result += common.mark;
    result += common.name;
    return result;
}

bool islinethere(const Line& tempstr, std::int16_t& location, bool choice)
{
    bool compare_common = false;
    if (choice)
        compare_common = tempstr.contains("DEVICE");
    else
        compare_common = !sortdata::remmed(tempstr) && !tempstr.contains("PROMPT") && !tempstr.contains("SET")
            && !tempstr.contains("PATH");
    const Common common = compare_common ? common_of(tempstr.view(), choice) : Common();

    bool result = false;
    const int stored = std::min<int>(outlen, maxoutlength);
    for (int count = 1; count <= stored; ++count) {
        const Line& line = outdata[count];
        if (line == tempstr || (compare_common && stored_common(count, choice) == common)) {
            result = true;
            location = static_cast<std::int16_t>(count);
        }
    }
    return result;
}

bool addline(int num, Line& tempstr, bool choice, explain::Observer& observer)
{
    if (choice && tempstr.starts_with("DEVICE") && !tempstr.starts_with("DEVICEHIGH"))
        tempstr.insert("HIGH", 7);
    if (num < 1 || num > maxchecks)
        return false;
    const entry& rule = list[num];
    // The table is asked first: its answer needs no search of the store, and a
    // line it refuses is refused whether or not an equivalent one is stored.
    if (!rule.use || (rule.found && !rule.multi)) {
        observer.table_refused(tempstr, choice, rule.use);
        return false;
    }
    std::int16_t location = 0;
    if (islinethere(tempstr, location, choice)) {
        observer.refused(explain::Refusal::duplicate, location);
        return false;
    }
    observer.admitted();
    return true;
}

} // namespace kestrine
