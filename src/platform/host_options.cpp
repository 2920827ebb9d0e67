// The host command line: the option table, what each option does with its
// value, the usage text, and the parse of a whole command line.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/boot_code.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/host.h"
#include "platform/host_io.h"
#include "platform/internal.h"
#include "platform/keys.h"
#include "platform/version.h"
#include "platform/vm_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// A usage error is one line on stderr: control characters of a value show in
// caret form.
std::string printable(const std::string& text)
{
    // Bytes of 0x80 and above pass through unchanged, so a UTF-8 path in an error stays readable.
    std::string out;
    for (char c : text) {
        // Taken as unsigned first: where char is signed, a byte such as 0xC3 would be negative and
        // count as below 0x20.
        auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F) {
            out += '^';
            // Flipping bit 0x40 gives the caret letter: a newline, 0x0A, becomes 0x4A and shows as
            // ^J; DEL, 0x7F, becomes 0x3F and shows as ^?.
            out += static_cast<char>(code ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

// Whether the command tail holds the word V, which shows the banner and ends
// the run before anything is read: words as DOS splits them, in any case.
bool has_word_v(std::string_view tail)
{
    // Each round skips separators (every byte up to 32, so tabs and control characters too) and
    // then takes one word. "CHECK v" holds the word; "/V" and "VV" do not, being two characters
    // long.
    std::size_t start = 0;
    while (start < tail.size()) {
        while (start < tail.size() && static_cast<unsigned char>(tail[start]) <= 32)
            ++start;
        std::size_t end = start;
        while (end < tail.size() && static_cast<unsigned char>(tail[end]) > 32)
            ++end;
        // The length is tested first: after trailing blanks start is the tail's size and the word
        // is empty, so tail[start] must not be read.
        if (end - start == 1 && (tail[start] == 'V' || tail[start] == 'v'))
            return true;
        start = end;
    }
    return false;
}

namespace {

    // Takes "X.Y" with one to three digits on each side and both numbers at most 255. The minor
    // number is read as written: "6.22" gives 6 and 22, "6.2" gives 6 and 2, not 20. A number
    // above 255 is already stored in major or minor when this returns false, so a caller must drop
    // both on failure.
    bool parse_version(const std::string& text, int& major, int& minor)
    {
        auto dot = text.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
            return false;
        // Only the first dot is let through, so a second one, as in "6.2.2", fails here as a
        // non-digit.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i != dot && !std::isdigit(static_cast<unsigned char>(text[i])))
                return false;
        }
        // dot is also the count of digits before it. Three digits a side keep std::stoi within
        // int, so it cannot throw for a long run of digits.
        if (dot > 3 || text.size() - dot - 1 > 3)
            return false;
        major = std::stoi(text.substr(0, dot));
        minor = std::stoi(text.substr(dot + 1));
        return major <= 255 && minor <= 255;
    }

    // The boot sector of --boot-sector: what DOS boot code starts with (a short
    // jump and a NOP, or a near jump) and the signature at its end.
    bool is_boot_sector(const std::string& sector)
    {
        // Comes first because the tests below read up to byte 511.
        if (sector.size() != 512)
            return false;
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sector[i]); };
        bool jump = (byte(0) == 0xEB && byte(2) == 0x90) || byte(0) == 0xE9;
        // FORMAT and SYS put the disk's own parameter block over bytes 11 to 61:
        // code the jump leads into there would be overwritten.
        return jump && byte(510) == 0x55 && byte(511) == 0xAA && boot_jump_target(sector) >= 62
            && boot_jump_target(sector) < 510;
    }

    // The largest key script --keys @FILE reads: a whole run takes a few dozen
    // keys, so this is room for any real script and no more.
    constexpr std::size_t key_script_limit = 64 * 1024;

    // One host option: how it takes its value, and what it does with it. An
    // option with an optional value takes it only after "=" (--explain=json), never
    // from the next argument.
    enum class ValueKind { none, required, optional };

    // The references point at locals of parse_command_line, so a context is good for the one
    // handler call it is made for and must not be kept. has_value is also true when a required
    // value came from the next argument; for --explain it tells "--explain=" from plain
    // "--explain".
    struct OptionContext {
        ParsedCommandLine& result;
        const std::string& option;
        const std::string& value;
        bool has_value;
    };

    // Each returns the usage error, or empty when the option was taken.
    using OptionHandler = std::string (*)(const OptionContext& context);

    // One row of the options table. The parser settles from value whether a value is allowed or
    // must be fetched, so apply runs only once that has been met; what the value says is for apply
    // to check.
    struct OptionSpec {
        std::string_view name;
        ValueKind value;
        OptionHandler apply;
    };

    std::string apply_help(const OptionContext& c)
    {
        // The first of --help and --version wins, as the second finds kind already changed.
        // Parsing goes on after it, so a bad option later on the line still turns the result into
        // a usage error.
        if (c.result.kind == ParsedCommandLine::Kind::run)
            c.result.kind = ParsedCommandLine::Kind::help;
        return {};
    }

    std::string apply_version(const OptionContext& c)
    {
        if (c.result.kind == ParsedCommandLine::Kind::run)
            c.result.kind = ParsedCommandLine::Kind::version;
        return {};
    }

    std::string apply_drive(const OptionContext& c)
    {
        const std::string& value = c.value;
        // Three characters are the least that can hold a letter, "=" and a path, so "C=" is
        // refused here and substr(2) below is never empty.
        if (value.size() < 3 || value[1] != '=')
            return "malformed option --drive " + value + " (want L=PATH)";
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        if (letter < 'A' || letter > 'Y')
            return "malformed option --drive " + value + " (the drive letter is A to Y)";
        auto& drives = c.result.config.drives;
        // Tested after the letter is made upper case, so "c=/a" and "C=/b" clash.
        if (drives.contains(letter))
            return "option --drive " + value + ": drive " + letter + ": is given twice";
        drives[letter] = value.substr(2);
        return {};
    }

    std::string apply_cd(const OptionContext& c)
    {
        const std::string& value = c.value;
        // Checks the form alone: "C:" passes, and so does a drive that was never given. Whether
        // the directory exists is known only once start has set up the drives.
        if (value.size() < 2 || value[1] != ':' || !std::isalpha(static_cast<unsigned char>(value[0])))
            return "malformed option --cd " + value + " (want D:\\PATH)";
        c.result.config.cd = value;
        return {};
    }

    std::string apply_env(const OptionContext& c)
    {
        auto equals = c.value.find('=');
        if (equals == std::string::npos || equals == 0)
            return "malformed option --env " + c.value + " (want NAME=VALUE)";
        // Split at the first "=", so "A=B=C" sets A to "B=C". Entries are appended, not merged: a
        // repeated name stays in the list twice, and "NAME=" stays as an entry with an empty
        // value, which asks for the removal.
        c.result.config.env.emplace_back(c.value.substr(0, equals), c.value.substr(equals + 1));
        return {};
    }

    std::string apply_keys(const OptionContext& c)
    {
        std::string script = c.value;
        if (script.starts_with("@")) {
            // A copy of the name, since the read below puts the file's contents into script, and
            // the errors still need the path.
            std::string path = script.substr(1);
            bool too_long = false;
            if (std::string error = read_regular_file(path, key_script_limit, script, too_long);
                !error.empty())
                return "option --keys: " + error;
            if (too_long)
                return "option --keys: " + path + " is longer than a key script can be ("
                    + std::to_string(key_script_limit / 1024) + " KiB)";
        }
        std::string error;
        if (!parse_key_script(script, c.result.config.keystrokes, error))
            return "malformed option --keys: " + error;
        c.result.config.scripted = true;
        return {};
    }

    std::string apply_screen(const OptionContext& c)
    {
        // "--screen=" counts as having a value, so the parser lets the empty name through to here.
        if (c.value.empty())
            return "option --screen needs a file name";
        c.result.config.screen_file = c.value;
        return {};
    }

    std::string apply_dos_version(const OptionContext& c)
    {
        HostConfig& config = c.result.config;
        if (!parse_version(c.value, config.dos_major, config.dos_minor))
            return "malformed option --dos-version " + c.value + " (want X.Y)";
        return {};
    }

    // The value of an option that names one of a few modes, in any case.
    template <typename Mode, std::size_t count>
    std::string apply_choice(const OptionContext& c, const std::pair<std::string_view, Mode> (&modes)[count],
        Mode& target, std::string_view names)
    {
        // Only the user's value is put in lower case, so the names in a modes table must be
        // written in lower case or they can never match. target keeps its old value when nothing
        // matches.
        std::string wanted = lower(c.value);
        for (const auto& [name, mode] : modes) {
            if (wanted == name) {
                target = mode;
                return {};
            }
        }
        return "malformed option " + c.option + " " + c.value + " (" + std::string(names) + ")";
    }

    std::string apply_windows(const OptionContext& c)
    {
        static constexpr std::pair<std::string_view, WindowsMode> modes[]
            = { { "none", WindowsMode::none }, { "realstd", WindowsMode::realstd },
                  { "enhanced", WindowsMode::enhanced }, { "win386", WindowsMode::win386 } };
        return apply_choice(c, modes, c.result.config.windows, "none, realstd, enhanced or win386");
    }

    std::string apply_mouse(const OptionContext& c)
    {
        static constexpr std::pair<std::string_view, MouseMode> modes[]
            = { { "none", MouseMode::none }, { "iret", MouseMode::iret }, { "driver", MouseMode::driver } };
        return apply_choice(c, modes, c.result.config.mouse, "none, iret or driver");
    }

    std::string apply_cdrom(const OptionContext& c)
    {
        // Unlike --drive, Z is allowed here. The letters are kept in upper case in the order given
        // ("ed" becomes "ED"), a repeated letter is refused, and an empty value passes and leaves
        // the extensions not loaded.
        std::string letters;
        for (char ch : c.value) {
            char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (letter < 'A' || letter > 'Z' || letters.find(letter) != std::string::npos)
                return "malformed option --cdrom " + c.value + " (drive letters)";
            letters.push_back(letter);
        }
        c.result.config.cdrom = letters;
        return {};
    }

    std::string apply_boot_sector(const OptionContext& c)
    {
        std::string sector;
        bool too_long = false;
        if (std::string error = read_regular_file(c.value, 512, sector, too_long); !error.empty())
            return "option --boot-sector: " + error;
        // Both tests are needed: a 600-byte file comes back cut to 512 bytes and shows its excess
        // only in too_long, while a shorter file shows only in its size.
        if (too_long || sector.size() != 512)
            return "option --boot-sector: " + c.value + " is not a 512-byte file";
        if (!is_boot_sector(sector))
            return "option --boot-sector: " + c.value
                + " is not a boot sector (it needs a jump at byte 0 to code past the parameter block, and 55 "
                  "AA at byte 510)";
        // The configuration keeps the 512 bytes themselves, not the file's name, so the file is
        // not needed again.
        c.result.config.boot_sector = sector;
        return {};
    }

    std::string apply_explain(const OptionContext& c)
    {
        // Plain "--explain" has no value and means text, while "--explain=" has an empty one and
        // is refused. The match is exact, so "JSON" is refused too, unlike the modes of --windows
        // and --mouse.
        if (c.has_value && c.value != "text" && c.value != "json")
            return "malformed option --explain=" + c.value + " (text or json)";
        c.result.config.explain = c.value == "json" ? ExplainForm::json : ExplainForm::text;
        return {};
    }

    std::string apply_vm(const OptionContext& c)
    {
        // An empty config.vm means that --vm was not given, both to the test below and to the
        // parser, so an empty path must not be stored.
        if (c.value.empty())
            return "option --vm needs an emulator's machine folder or configuration file";
        if (!c.result.config.vm.empty())
            return "option --vm is given twice";
        // Only noted here. The machine is read once the whole line is parsed, when config.drives
        // holds every --drive letter.
        c.result.config.vm = c.value;
        return {};
    }

    // After every option: a --drive anywhere on the line overrides a letter.
    std::string map_vm(HostConfig& config)
    {
        // Lives for this call only: what the run needs of the machine goes into config.drives and
        // config.vm_use. An error from either step goes back to the parser, which drops the whole
        // configuration.
        VmMachine machine;
        if (std::string error = read_vm(config.vm, machine); !error.empty())
            return error;
        return map_vm_drives(machine, config.drives, config.vm_use);
    }

    // The handlers must be defined above this table. A new option needs a row here and its own
    // lines in usage_text, which is not made from the table.
    constexpr OptionSpec options[] = {
        { "--help", ValueKind::none, apply_help },
        { "--version", ValueKind::none, apply_version },
        { "--drive", ValueKind::required, apply_drive },
        { "--cd", ValueKind::required, apply_cd },
        { "--env", ValueKind::required, apply_env },
        { "--keys", ValueKind::required, apply_keys },
        { "--screen", ValueKind::required, apply_screen },
        { "--dos-version", ValueKind::required, apply_dos_version },
        { "--windows", ValueKind::required, apply_windows },
        { "--mouse", ValueKind::required, apply_mouse },
        { "--cdrom", ValueKind::required, apply_cdrom },
        { "--boot-sector", ValueKind::required, apply_boot_sector },
        { "--explain", ValueKind::optional, apply_explain },
        { "--vm", ValueKind::required, apply_vm },
    };

    const OptionSpec* find_option(std::string_view name)
    {
        // Names must match in full, dashes included: there are no abbreviations, and "-h" and "-V"
        // are found only because the parser rewrites them first. The pointer returned is into the
        // constant table and stays valid.
        for (const auto& spec : options) {
            if (spec.name == name)
                return &spec;
        }
        return nullptr;
    }

} // namespace

std::string usage_text()
{
    // Descriptions start at column 22 of the output. The --cd line looks one column off in the
    // source because its doubled backslash prints as one.
    return "Usage: kestrine [HOST OPTIONS] [COMMAND WORDS]\n"
           "\n"
           "Runs Kestrine on a PC made of host folders and disk images.\n"
           "Command words: CHECK, N, F, M, V.\n"
           "Settings: kestrine.ini in the start directory (man 5 kestrine.ini).\n"
           "\n"
           "Host options:\n"
           "  --drive L=PATH      drive L (A-Y) is the directory or disk image PATH\n"
           "  --cd D:\\PATH        DOS current drive and directory at start\n"
           "  --env NAME=VALUE    DOS environment variable (NAME= removes it)\n"
           "  --keys SCRIPT       play the keyboard from SCRIPT (@FILE reads FILE);\n"
           "                      without a terminal a run needs it\n"
           "  --screen FILE       append screen snapshots to FILE\n"
           "  --dos-version X.Y   the version DOS reports (default 6.22)\n"
           "  --windows none|realstd|enhanced|win386\n"
           "  --mouse none|iret|driver\n"
           "  --cdrom LETTERS     CD-ROM extensions loaded with these drive letters\n"
           "  --boot-sector FILE  boot code that FORMAT /S and SYS write to images\n"
           "  --explain[=text|json]\n"
           "                      print what a run would write and why; change nothing\n"
           "  --vm PATH           the drives of an emulated PC: an 86Box machine folder or\n"
           "                      86box.cfg, or a DOSBox configuration file\n"
           "  -h, --help          this text\n"
           "  -V, --version       the program's name and version\n"
           "\n"
           "Exit status:\n"
           "  0    the run ended normally, or the PC restarted (warm boot)\n"
           "  1    the run stopped at a warning or an error the program reports\n"
           "  255  the run was ended by Ctrl-C or Ctrl-Break\n"
           "  2    a usage error of the host options; the program did not start\n"
           "  3, 100, 101, 103, 203 and other run-time errors: the error's number\n"
           "       (3 path not found, 100 disk read error, 101 disk write error,\n"
           "       103 file not open, 203 heap overflow)\n";
}

std::string version_text() { return "Kestrine v" + std::string(program_version); }

// Goes through the arguments from left to right: words are set aside, and each option is looked
// up, given its value and applied to result. The first error ends the parse. Element 0 is parsed
// like any other, so the caller must leave out the program's name, which would otherwise become a
// command word.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments)
{
    ParsedCommandLine result;
    std::vector<std::string> words;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        // The short forms that every program's users try first.
        if (argument == "-h")
            argument = "--help";
        else if (argument == "-V")
            argument = "--version";
        // A single dash does not make an option: "-x" goes to the DOS program as a word. Options
        // and words may be mixed, but "--" alone is looked up as an option and is unknown.
        if (!argument.starts_with("--")) {
            words.push_back(argument);
            continue;
        }
        auto equals = argument.find('=');
        bool has_value = equals != std::string::npos;
        // Without "=" equals is npos, and substr then takes the whole argument. With it the first
        // "=" counts, so "--drive=C=/dos" gives the option "--drive" and the value "C=/dos".
        std::string option = argument.substr(0, equals);
        std::string value = has_value ? argument.substr(equals + 1) : std::string();

        std::string error;
        const OptionSpec* spec = find_option(option);
        if (!spec) {
            error = "unknown option " + option;
        } else if (spec->value == ValueKind::none && has_value) {
            error = "option " + option + " takes no value";
        } else if (spec->value == ValueKind::required && !has_value) {
            // The next argument is taken whatever it looks like: in "--screen --help" the file
            // name is "--help". Moving i on keeps the loop from parsing it again.
            if (i + 1 >= arguments.size())
                error = "option " + option + " needs a value";
            else
                value = arguments[++i];
            has_value = true;
        }
        if (error.empty())
            error = spec->apply(OptionContext { result, option, value, has_value });
        if (!error.empty()) {
            // A fresh result, so that nothing of the half-filled configuration reaches the caller
            // along with the error.
            ParsedCommandLine failed;
            failed.kind = ParsedCommandLine::Kind::usage_error;
            failed.message = printable(error);
            return failed;
        }
    }

    HostConfig& config = result.config;
    // Skipped for --help and --version, which therefore work even when the --vm path cannot be
    // read.
    if (!config.vm.empty() && result.kind == ParsedCommandLine::Kind::run) {
        if (std::string error = map_vm(config); !error.empty()) {
            ParsedCommandLine failed;
            failed.kind = ParsedCommandLine::Kind::usage_error;
            failed.message = printable(error);
            return failed;
        }
    }
    // Joined without quoting: the arguments "N" and "F" give the tail "N F", and so does the
    // single argument "N F".
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i)
            config.command_tail += ' ';
        config.command_tail += words[i];
    }
    // Left empty when the working directory cannot be told; that is not a usage error here.
    config.host_cwd = working_directory().value_or(std::string());
    // Off by default, so a HostConfig filled in by other code, such as a test, starts without the
    // notes unless it asks for them.
    config.start_notes = true;
    return result;
}

} // namespace platform
