// The start-up files of a FreeDOS PC and the prefixes of its CONFIG.SYS lines.
#include "kestrine/freedos.h"

#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "kestrine/store.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "tools/text.h"

namespace kestrine::freedos {

namespace {

    bool there(std::string_view name)
    {
        return dos::findfirst(name, dos::attr::anyfile) == dos::DosError::none;
    }

    bool is_blank(char c) { return c == ' ' || c == '\t'; }

    // MENUDEFAULT=N[,seconds] names the choice; blanks around the "=" as DOS
    // takes them. No such line, or one without a digit: choice 1.
    char choice_of(std::string_view line)
    {
        std::string text = platform::upper(line);
        std::size_t start = text.find_first_not_of(" \t!");
        if (start == std::string::npos || text.compare(start, 11, "MENUDEFAULT") != 0)
            return 0;
        std::size_t index = start + 11;
        while (index < text.size() && (is_blank(text[index]) || text[index] == '='))
            ++index;
        return index < text.size() && std::isdigit(static_cast<unsigned char>(text[index])) ? text[index] : 0;
    }

    std::vector<Line> read_lines(const std::string& name)
    {
        std::vector<Line> lines;
        dos::TextReader file;
        if (file.open(name) != 0)
            return lines;
        while (!file.eof() && lines.size() < static_cast<std::size_t>(maxlength))
            lines.push_back(file.readln());
        file.close();
        return lines;
    }

    // For a SHELL or SHELLHIGH line, the file after its /P=, or "" for the
    // shell's own choice, AUTOEXEC.BAT; nothing for any other line.
    std::optional<std::string> shell_batch(const Line& line)
    {
        Line normstr = line;
        tools::upstring(normstr);
        Line cleanstr = normstr;
        tools::cleanuptext(cleanstr);
        if (!cleanstr.starts_with("SHELL=") && !cleanstr.starts_with("SHELLHIGH="))
            return std::nullopt;
        const std::string text = normstr.str();
        std::size_t at = text.find("/P=");
        if (at == std::string::npos)
            return std::string();
        at += 3;
        std::size_t end = at;
        while (end < text.size() && !is_blank(text[end]) && text[end] != '/')
            ++end;
        std::string name = text.substr(at, end - at);
        if (name.empty())
            return name;
        // A name without a drive is on the boot drive, in its root when it has no directory.
        if (name.size() < 2 || name[1] != ':')
            name = (name.front() == '\\' ? "C:" : "C:\\") + name;
        return name;
    }

    // The name a SET line sets ("SET NAME=..."), upper case; "" for any other line.
    std::string set_name(std::string_view line)
    {
        std::string text = platform::upper(line);
        std::size_t start = text.find_first_not_of(" \t@");
        if (start == std::string::npos || text.compare(start, 3, "SET") != 0 || start + 3 >= text.size()
            || !is_blank(text[start + 3]))
            return {};
        start = text.find_first_not_of(" \t", start + 3);
        const std::size_t equals = text.find('=', start == std::string::npos ? text.size() : start);
        if (start == std::string::npos || equals == std::string::npos || equals == start)
            return {};
        std::size_t end = equals;
        while (end > start && is_blank(text[end - 1]))
            --end;
        return text.substr(start, end - start);
    }

    // The variables a line uses: %NAME% (not the batch parameters %0..%9, nor %%).
    std::vector<std::string> used_names(std::string_view line)
    {
        std::vector<std::string> names;
        const std::string text = platform::upper(line);
        std::size_t at = 0;
        while ((at = text.find('%', at)) != std::string::npos) {
            const std::size_t end = text.find('%', at + 1);
            if (end == std::string::npos)
                break;
            std::string name = text.substr(at + 1, end - at - 1);
            const bool parameter = name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]));
            if (parameter) {
                at += 2;
                continue;
            }
            if (!name.empty() && name.find_first_of(" \t") == std::string::npos)
                names.push_back(name);
            at = end + 1;
        }
        return names;
    }

    // The source line that sets name (the first that the floppy's choice runs).
    std::optional<Line> set_line(const std::string& name, bool choice, char menuchoice)
    {
        for (int count = 1; count <= inlen; ++count) {
            Line line = indata[count];
            if (choice && !strip(line, menuchoice).chosen)
                continue;
            if (set_name(line.view()) == name) {
                tools::upstring(line);
                return line;
            }
        }
        return std::nullopt;
    }

} // namespace

bool detected() { return there("c:\\kernel.sys") && !there("c:\\io.sys") && !there("c:\\ibmbio.com"); }

std::string configname()
{
    if (detected() && there("c:\\fdconfig.sys"))
        return "c:\\fdconfig.sys";
    return "c:\\config.sys";
}

std::string autoexecname()
{
    if (!detected())
        return "c:\\autoexec.bat";
    const std::vector<Line> lines = read_lines(configname());
    char choice = '1';
    for (const Line& line : lines) {
        if (char named = choice_of(line.view()))
            choice = named;
    }
    // The shell line the floppy's choice runs; the kernel takes the last one.
    std::string name;
    for (Line line : lines) {
        if (!strip(line, choice).chosen)
            continue;
        if (std::optional<std::string> batch = shell_batch(line))
            name = *batch;
    }
    return name.empty() ? "c:\\autoexec.bat" : name;
}

std::string backupname(const std::string& name)
{
    const std::size_t slash = name.find_last_of("\\:");
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    // In the case of the name it backs up, as the other backups are.
    const bool lower = name.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos;
    return stem + (lower ? ".ats" : ".ATS");
}

Prefixes strip(Line& line, char defaultchoice)
{
    Prefixes found;
    std::size_t index = 1;
    for (;;) {
        while (index <= line.size() && is_blank(line.at(index)))
            ++index;
        if (index <= line.size() && line.at(index) == '!') {
            found.bang = true;
            ++index;
            continue;
        }
        std::size_t digits = index;
        while (digits <= line.size() && std::isdigit(static_cast<unsigned char>(line.at(digits))))
            ++digits;
        if (digits > index && digits <= line.size() && line.at(digits) == '?') {
            const std::string_view choices = line.view().substr(index - 1, digits - index);
            if (choices.find(defaultchoice) == std::string_view::npos)
                found.chosen = false;
            index = digits + 1;
            continue;
        }
        break;
    }
    if (index > 1)
        line = line.substr(index);
    return found;
}

char defaultchoice()
{
    char choice = '1';
    for (int count = 1; count <= inlen; ++count) {
        if (char named = choice_of(indata[count].view()))
            choice = named;
    }
    return choice;
}

bool dosdataumb(char choice)
{
    for (int count = 1; count <= inlen; ++count) {
        Line line = indata[count];
        if (!strip(line, choice).chosen)
            continue;
        tools::upstring(line);
        tools::cleanuptext(line);
        if (line == "DOSDATA=UMB")
            return true;
    }
    return false;
}

void keepvariables(bool choice, char menuchoice, explain::Observer& observer)
{
    // Each name gets at most one line (none when a line of outdata sets it
    // already, before its use or after), so the walk ends, a loop of names
    // (SET A=%B%, SET B=%A%) included. The line inserted may itself use a
    // name (SET TMP=%TEMP%): it is looked at next.
    for (int location = 1; location <= outlen; ++location) {
        const std::string own = set_name(outdata[location].view());
        for (const std::string& name : used_names(outdata[location].view())) {
            // SET PATH=%PATH%;... adds to what is set before it, if anything.
            if (name == own)
                continue;
            bool set = false;
            for (int other = 1; other <= outlen && !set; ++other)
                set = set_name(outdata[other].view()) == name;
            if (set)
                continue;
            if (std::optional<Line> line = set_line(name, choice, menuchoice)) {
                const int before = outlen;
                addtolist(*line, location, observer);
                if (outlen == before)
                    return; // the store is full
                --location;
                break;
            }
        }
    }
}

} // namespace kestrine::freedos
