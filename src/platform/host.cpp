// The host command line, the set-up of the PC and the run of the DOS program.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>

#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/internal.h"

#include <unistd.h>

namespace platform {

namespace {

HostConfig active_config;
int pending_run_time_error = 0;

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A usage error is one line on stderr: control characters of a value show in
// caret form.
std::string printable(const std::string& text)
{
    std::string out;
    for (char c : text) {
        auto code = static_cast<unsigned char>(c);
        if (code < 0x20 || code == 0x7F) {
            out += '^';
            out += static_cast<char>(code ^ 0x40);
        } else {
            out += c;
        }
    }
    return out;
}

// The character of a UTF-8 sequence at text[at]; its length in length, 0 when
// the bytes there are no such sequence.
char32_t decode_utf8(const std::string& text, std::size_t at, std::size_t& length)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t count = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    length = 0;
    if (count == 0 || at + count > text.size())
        return 0;
    char32_t c = lead & (0x7F >> count);
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (c < smallest[count] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    length = count;
    return c;
}

bool parse_version(const std::string& text, int& major, int& minor)
{
    auto dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != dot && !std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    if (dot > 3 || text.size() - dot - 1 > 3)
        return false;
    major = std::stoi(text.substr(0, dot));
    minor = std::stoi(text.substr(dot + 1));
    return major <= 255 && minor <= 255;
}

} // namespace

std::string usage_text()
{
    return "Usage: kestrine [HOST OPTIONS] [COMMAND WORDS]\n"
           "\n"
           "Runs Kestrine on a PC made of host folders and disk images.\n"
           "Command words: CHECK, N, F, M, V.\n"
           "\n"
           "Host options:\n"
           "  --drive L=PATH      drive L (A-Y) is the directory or disk image PATH\n"
           "  --cd D:\\PATH        DOS current drive and directory at start\n"
           "  --env NAME=VALUE    DOS environment variable (NAME= removes it)\n"
           "  --keys SCRIPT       play the keyboard from SCRIPT (@FILE reads FILE)\n"
           "  --screen FILE       append screen snapshots to FILE\n"
           "  --dos-version X.Y   the version DOS reports (default 6.22)\n"
           "  --windows none|realstd|enhanced|win386\n"
           "  --mouse none|iret|driver\n"
           "  --cdrom LETTERS     CD-ROM extensions loaded with these drive letters\n"
           "  --boot-sector FILE  boot code that FORMAT /S and SYS write to images\n"
           "  --help              this text\n"
           "  --version           the program's name and version\n";
}

std::string version_text() { return std::string("Kestrine v") + KESTRINE_VERSION; }

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments)
{
    ParsedCommandLine result;
    HostConfig& config = result.config;
    std::vector<std::string> words;
    auto fail = [&](const std::string& message) {
        result.kind = ParsedCommandLine::Kind::usage_error;
        result.message = printable(message);
        return result;
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with("--")) {
            words.push_back(argument);
            continue;
        }
        std::string option = argument;
        std::string value;
        bool has_value = false;
        if (auto equals = argument.find('='); equals != std::string::npos) {
            option = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            has_value = true;
        }
        if (option == "--help" || option == "--version") {
            if (has_value)
                return fail("option " + option + " takes no value");
            if (result.kind == ParsedCommandLine::Kind::run)
                result.kind = option == "--help" ? ParsedCommandLine::Kind::help
                                                 : ParsedCommandLine::Kind::version;
            continue;
        }
        static const char* const valued[] = { "--drive", "--cd", "--env", "--keys", "--screen",
            "--dos-version", "--windows", "--mouse", "--cdrom", "--boot-sector" };
        bool known = false;
        for (const char* name : valued)
            known = known || option == name;
        if (!known)
            return fail("unknown option " + option);
        if (!has_value) {
            if (i + 1 >= arguments.size())
                return fail("option " + option + " needs a value");
            value = arguments[++i];
        }

        if (option == "--drive") {
            if (value.size() < 3 || value[1] != '=')
                return fail("malformed option --drive " + value + " (want L=PATH)");
            char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
            if (letter < 'A' || letter > 'Y')
                return fail("malformed option --drive " + value + " (the drive letter is A to Y)");
            config.drives[letter] = value.substr(2);
        } else if (option == "--cd") {
            if (value.size() < 2 || value[1] != ':' || !std::isalpha(static_cast<unsigned char>(value[0])))
                return fail("malformed option --cd " + value + " (want D:\\PATH)");
            config.cd = value;
        } else if (option == "--env") {
            auto equals = value.find('=');
            if (equals == std::string::npos || equals == 0)
                return fail("malformed option --env " + value + " (want NAME=VALUE)");
            config.env.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else if (option == "--keys") {
            std::string script = value;
            if (script.starts_with("@")) {
                std::ifstream file(script.substr(1), std::ios::binary);
                if (!file)
                    return fail("option --keys: cannot read " + script.substr(1));
                std::ostringstream text;
                text << file.rdbuf();
                script = text.str();
            }
            std::vector<std::uint16_t> keystrokes;
            std::string error;
            if (!parse_key_script(script, keystrokes, error))
                return fail("malformed option --keys: " + error);
            config.scripted = true;
            config.keys = script;
        } else if (option == "--screen") {
            if (value.empty())
                return fail("option --screen needs a file name");
            config.screen_file = value;
        } else if (option == "--dos-version") {
            if (!parse_version(value, config.dos_major, config.dos_minor))
                return fail("malformed option --dos-version " + value + " (want X.Y)");
        } else if (option == "--windows") {
            std::string mode = lower(value);
            if (mode == "none")
                config.windows = WindowsMode::none;
            else if (mode == "realstd")
                config.windows = WindowsMode::realstd;
            else if (mode == "enhanced")
                config.windows = WindowsMode::enhanced;
            else if (mode == "win386")
                config.windows = WindowsMode::win386;
            else
                return fail("malformed option --windows " + value + " (none, realstd, enhanced or win386)");
        } else if (option == "--mouse") {
            std::string mode = lower(value);
            if (mode == "none")
                config.mouse = MouseMode::none;
            else if (mode == "iret")
                config.mouse = MouseMode::iret;
            else if (mode == "driver")
                config.mouse = MouseMode::driver;
            else
                return fail("malformed option --mouse " + value + " (none, iret or driver)");
        } else if (option == "--cdrom") {
            std::string letters;
            for (char c : value) {
                char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (letter < 'A' || letter > 'Z' || letters.find(letter) != std::string::npos)
                    return fail("malformed option --cdrom " + value + " (drive letters)");
                letters.push_back(letter);
            }
            config.cdrom = letters;
        } else if (option == "--boot-sector") {
            std::ifstream file(value, std::ios::binary);
            std::ostringstream data;
            if (file)
                data << file.rdbuf();
            if (!file || data.str().size() != 512)
                return fail("option --boot-sector: " + value + " is not a 512-byte file");
            config.boot_sector = data.str();
        }
    }

    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i)
            config.command_tail += ' ';
        config.command_tail += words[i];
    }
    if (char* cwd = ::getcwd(nullptr, 0)) {
        config.host_cwd = cwd;
        std::free(cwd);
    }
    return result;
}

const HostConfig& host_config() { return active_config; }

void start(const HostConfig& config)
{
    active_config = config;
    pending_run_time_error = 0;
    setup_dos(active_config);
    setup_console(active_config);
}

void run_time_error(int number)
{
    pending_run_time_error = number;
    dos::halt(number);
}

int run(void (*program)())
{
    int code = 0;
    bool warm_boot = false;
    try {
        try {
            program();
            dos::halt(0);
        } catch (const std::bad_alloc&) {
            run_time_error(203); // heap overflow
        }
    } catch (const ProgramEnd& end) {
        code = end.code;
        warm_boot = end.warm_boot;
    }
    if (pending_run_time_error != 0 && !warm_boot) {
        crt::writeln("Runtime error " + std::to_string(pending_run_time_error));
        pending_run_time_error = 0;
    }
    console_shutdown(code, warm_boot);
    if (warm_boot) {
        std::fputs("kestrine: warm boot: the PC restarts now\n", stderr);
        return 0;
    }
    return code;
}

bool parse_key_script(const std::string& script, std::vector<std::uint16_t>& keystrokes, std::string& error)
{
    struct Named {
        const char* name;
        std::uint16_t keystroke;
    };
    static constexpr Named names[] = {
        { "space", 0x3920 }, { "enter", 0x1C0D }, { "esc", 0x011B }, { "tab", 0x0F09 },
        { "bs", 0x0E08 }, { "up", 0x4800 }, { "down", 0x5000 }, { "left", 0x4B00 },
        { "right", 0x4D00 }, { "f1", 0x3B00 }, { "f2", 0x3C00 }, { "f3", 0x3D00 },
        { "f4", 0x3E00 }, { "f5", 0x3F00 }, { "f6", 0x4000 }, { "f7", 0x4100 },
        { "f8", 0x4200 }, { "f9", 0x4300 }, { "f10", 0x4400 },
        { "ctrl-break", ctrl_break_keystroke }, { "lt", 0x003C },
    };
    keystrokes.clear();
    for (std::size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (static_cast<unsigned char>(c) >= 0x80) {
            // One character, one key: the key that types it on the PC. Bytes
            // that are no UTF-8 are taken as code page 437 codes themselves.
            std::size_t length = 0;
            char32_t character = decode_utf8(script, i, length);
            if (length == 0) {
                keystrokes.push_back(static_cast<unsigned char>(c));
                continue;
            }
            std::uint8_t code = cp437_code(character);
            if (code == 0) {
                error = "no key types the character " + script.substr(i, length);
                return false;
            }
            keystrokes.push_back(code);
            i += length - 1;
            continue;
        }
        if (c != '<') {
            keystrokes.push_back(static_cast<unsigned char>(c));
            continue;
        }
        auto close = script.find('>', i + 1);
        if (close == std::string::npos) {
            error = "\"<\" without \">\" (write <lt> for the character \"<\")";
            return false;
        }
        std::string name = lower(script.substr(i + 1, close - i - 1));
        bool found = false;
        for (const auto& named : names) {
            if (name == named.name) {
                keystrokes.push_back(named.keystroke);
                found = true;
                break;
            }
        }
        if (!found) {
            error = "unknown key <" + script.substr(i + 1, close - i - 1) + ">";
            return false;
        }
        i = close;
    }
    return true;
}

} // namespace platform
