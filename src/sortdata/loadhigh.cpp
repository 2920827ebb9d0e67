// Loaders of upper memory stripped from start-up lines: what is left loads high
// only through DOS's own LH and DEVICEHIGH.
#include <initializer_list>
#include <string_view>

#include "sortdata/rules.h"
#include "tools/text.h"

namespace sortdata {

namespace {

    void recompute(Line& cleanstr, const Line& normstr)
    {
        cleanstr = normstr;
        tools::cleanuptext(cleanstr);
    }

    // From count, inside the loader's word, steps over the loader and its own
    // switches (and, for 386LOAD, its settings up to PROG=), then appends the
    // program with all its arguments to tempstr.
    void program_part(const Line& cleanstr, const Line& normstr, std::size_t count, Line& tempstr)
    {
        const std::size_t length = normstr.size();
        const bool load386 = cleanstr.contains("386LOAD");
        for (;;) {
            while (count < length && normstr.at(count) != ' ')
                ++count;
            if (count >= length)
                return;
            ++count;
            char c = normstr.at(count);
            if (c == '/' || c == '-')
                continue;
            bool prog = normstr.substr(count, 5) == "PROG=";
            if (load386 && !prog) {
                ++count;
                continue;
            }
            if (prog)
                count += 5;
            tempstr += normstr.substr(count).view();
            return;
        }
    }

    bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names)
    {
        for (std::string_view candidate : names) {
            if (name == candidate)
                return true;
        }
        return false;
    }

    // Whether the line's first word runs a loader. The plain substring test lets
    // through any program whose name merely holds "LH" (C:\UTIL\DELHELP.EXE /Q would
    // be cut down to "LH "), so the command itself is looked at: DOS's LH or
    // LOADHIGH, or a program file LOADHI, XLOAD or 386LOAD (.COM or .EXE).
    bool is_blank(char c) { return c == ' ' || c == '\t'; }

    // Position of the line's first word, from 1 (past its leading blanks).
    std::size_t first_word(const Line& normstr)
    {
        std::size_t count = 1;
        while (count < normstr.size() && is_blank(normstr.at(count)))
            ++count;
        return count;
    }

    bool runs_loader(const Line& normstr)
    {
        std::string_view word = normstr.view().substr(first_word(normstr) - 1);
        if (!word.empty() && word.front() == '@')
            word.remove_prefix(1);
        // Plain walks instead of find_first_of and find_last_of, which search
        // their set once for every character of the line.
        std::size_t end = 0;
        std::size_t name = 0; // after the last "\\" or ":" of the word
        for (; end < word.size() && word[end] != ' ' && word[end] != '/'; ++end) {
            if (word[end] == '\\' || word[end] == ':')
                name = end + 1;
        }
        word = word.substr(0, end);
        if (is_one_of(word, { "LH", "LOADHIGH" }))
            return true;
        word.remove_prefix(name);
        std::size_t dot = 0;
        while (dot < word.size() && word[dot] != '.')
            ++dot;
        if (dot == word.size())
            dot = std::string_view::npos;
        std::string_view extension = dot == std::string_view::npos ? std::string_view() : word.substr(dot);
        if (!is_one_of(extension, { "", ".COM", ".EXE" }))
            return false;
        return is_one_of(word.substr(0, dot), { "LOADHI", "XLOAD", "386LOAD" });
    }

} // namespace

void remqemma(Line& cleanstr, Line& normstr)
{
    // A line whose first word runs a loader names one of LH, LOADHI, LOADHIGH,
    // XLOAD and 386LOAD in cleanstr too, so the look at the first word alone
    // answers both; it is the cheaper, and every AUTOEXEC.BAT line asks.
    if (!runs_loader(normstr) || cleanstr.contains("PATH"))
        return;

    // The scan starts in the loader's word, past the line's leading blanks:
    // from a blank it would take the loader itself for the program
    // ("  LH C:\MOUSE\MOUSE.COM" would load LH high).
    Line tempstr;
    program_part(cleanstr, normstr, first_word(normstr), tempstr);
    if (!tempstr.starts_with("LH") && !tempstr.starts_with("LOADHIGH"))
        tempstr.insert("LH ", 1);
    normstr = tempstr;
    recompute(cleanstr, normstr);
}

void remqemmc(Line& cleanstr, Line& normstr, bool& foundqemm)
{
    // LOADHIGH is found as LOADHI, which it begins with. Written out, not as a
    // loop over the names: the compiler counts each literal's pairs then.
    if (!cleanstr.contains("LOADHI") && !cleanstr.contains("DEVICEHIGH") && !cleanstr.contains("XLOAD")
        && !cleanstr.contains("386LOAD"))
        return;
    foundqemm = true;

    // Where an "=" is looked for and the line has none, no loader of a memory
    // manager wrote it: the line is left as it is.
    if (cleanstr.contains("DEVICEHIGH")) {
        if (!cleanstr.contains("/L:"))
            return;
        std::size_t slash = normstr.pos("/");
        if (slash == 0)
            return;
        std::size_t first_equals = normstr.pos("=");
        // DEVICEHIGH=/L:1 C:\CDROM\CDDRV.SYS: the regions follow the "=" and only
        // they go, the driver keeps its own options ("/X=1" among them).
        if (first_equals != 0 && first_equals < slash) {
            std::size_t count = first_equals + 1;
            while (count < slash && is_blank(normstr.at(count)))
                ++count;
            if (count != slash)
                return; // the first "/" is the driver's own (DEVICEHIGH=C:\X.SYS /L:E)
            while (count <= normstr.size() && normstr.at(count) == '/') {
                while (count <= normstr.size() && !is_blank(normstr.at(count)))
                    ++count;
                while (count <= normstr.size() && is_blank(normstr.at(count)))
                    ++count;
            }
            if (count > normstr.size())
                return; // regions and no driver: nothing sound to write
            Line tempstr = normstr.substr(1, first_equals);
            tempstr += normstr.substr(count).view();
            normstr = tempstr; // cleanstr keeps the source form here
            return;
        }
        // DEVICEHIGH /L:1,512 =C:\DOS\ANSI.SYS: the "=" that ends the regions.
        // A word before it that is no switch belongs to the driver
        // (DEVICEHIGH /L:1 C:\X.SYS /X=1 has no such "="): the line stays.
        std::size_t equals = normstr.substr(slash).pos("=");
        if (equals == 0)
            return;
        for (std::size_t count = slash; count < slash + equals - 1; ++count) {
            if (is_blank(normstr.at(count)) && !is_blank(normstr.at(count + 1))
                && normstr.at(count + 1) != '/' && normstr.at(count + 1) != '=')
                return;
        }
        Line tempstr = normstr.substr(1, slash - 1);
        tempstr += normstr.substr(slash + equals - 1).view();
        normstr = tempstr; // cleanstr keeps the source form here
        return;
    }

    std::size_t equals = normstr.pos("=");
    if (equals == 0)
        return;
    // DOS takes blanks around the "=" (DEVICE = C:\QEMM\LOADHI.SYS ...): the
    // keyword is the same without them and the loader's word starts after them.
    std::size_t keyword = equals - 1;
    while (keyword > 0 && is_blank(normstr.at(keyword)))
        --keyword;
    Line tempstr = normstr.substr(1, keyword);
    tempstr += '=';
    std::size_t count = equals + 1;
    while (count <= normstr.size() && is_blank(normstr.at(count)))
        ++count;
    if (tempstr == "DEVICE=") {
        tempstr = "DEVICEHIGH=";
        count += 4;
    }
    program_part(cleanstr, normstr, count, tempstr);
    normstr = tempstr;
    recompute(cleanstr, normstr);
}

} // namespace sortdata
