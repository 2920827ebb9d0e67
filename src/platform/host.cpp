// The host command line, the set-up of the PC and the run of the DOS program.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <utility>

#include "platform/boot_code.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/dos_state.h"
#include "platform/drive_overlap.h"
#include "platform/fat/image_kind.h"
#include "platform/host.h"
#include "platform/host_io.h"
#include "platform/internal.h"
#include "platform/keys.h"
#include "platform/notes.h"
#include "platform/write_faults.h"
#include "tools/version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

    HostConfig active_config;
    int pending_run_time_error = 0;

    bool image_is_empty(const std::string& path)
    {
        struct stat info { };
        return ::stat(path.c_str(), &info) != 0 || info.st_size == 0;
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

    // Reads at most limit bytes of a regular host file into data: the usage
    // error, or empty. Opened without a wait and refused unless it is a regular
    // file: a named pipe with no writer would hold the run before it starts, and
    // a device (/dev/zero) is no file of keys or boot code. More than limit
    // bytes sets too_long.
    std::string read_regular_file(
        const std::string& path, std::size_t limit, std::string& data, bool& too_long)
    {
        UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat info { };
        if (!file || ::fstat(file.get(), &info) != 0)
            return "cannot read " + path + " (" + std::strerror(errno) + ")";
        if (!S_ISREG(info.st_mode))
            return path + " is not a regular file";
        data.assign(limit + 1, '\0');
        std::size_t held = 0;
        while (held < data.size()) {
            ssize_t count = ::read(file.get(), data.data() + held, data.size() - held);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                return "cannot read " + path + " (" + std::strerror(errno) + ")";
            if (count == 0)
                break;
            held += static_cast<std::size_t>(count);
        }
        data.resize(held);
        too_long = data.size() > limit;
        if (too_long)
            data.resize(limit);
        return {};
    }

    // The boot sector of --boot-sector: what DOS boot code starts with (a short
    // jump and a NOP, or a near jump) and the signature at its end.
    bool is_boot_sector(const std::string& sector)
    {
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

    struct OptionContext {
        ParsedCommandLine& result;
        const std::string& option;
        const std::string& value;
        bool has_value;
    };

    // Each returns the usage error, or empty when the option was taken.
    using OptionHandler = std::string (*)(const OptionContext& context);

    struct OptionSpec {
        std::string_view name;
        ValueKind value;
        OptionHandler apply;
    };

    std::string apply_help(const OptionContext& c)
    {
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
        if (value.size() < 3 || value[1] != '=')
            return "malformed option --drive " + value + " (want L=PATH)";
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
        if (letter < 'A' || letter > 'Y')
            return "malformed option --drive " + value + " (the drive letter is A to Y)";
        auto& drives = c.result.config.drives;
        if (drives.contains(letter))
            return "option --drive " + value + ": drive " + letter + ": is given twice";
        drives[letter] = value.substr(2);
        return {};
    }

    std::string apply_cd(const OptionContext& c)
    {
        const std::string& value = c.value;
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
        c.result.config.env.emplace_back(c.value.substr(0, equals), c.value.substr(equals + 1));
        return {};
    }

    std::string apply_keys(const OptionContext& c)
    {
        std::string script = c.value;
        if (script.starts_with("@")) {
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
        if (too_long || sector.size() != 512)
            return "option --boot-sector: " + c.value + " is not a 512-byte file";
        if (!is_boot_sector(sector))
            return "option --boot-sector: " + c.value
                + " is not a boot sector (it needs a jump at byte 0 to code past the parameter block, and 55 "
                  "AA at byte 510)";
        c.result.config.boot_sector = sector;
        return {};
    }

    std::string apply_explain(const OptionContext& c)
    {
        if (c.has_value && c.value != "text" && c.value != "json")
            return "malformed option --explain=" + c.value + " (text or json)";
        c.result.config.explain = c.value == "json" ? ExplainForm::json : ExplainForm::text;
        return {};
    }

    std::string apply_vm(const OptionContext& c)
    {
        if (c.value.empty())
            return "option --vm needs an emulator's machine folder or configuration file";
        if (!c.result.config.vm.empty())
            return "option --vm is given twice";
        c.result.config.vm = c.value;
        return {};
    }

    // After every option: a --drive anywhere on the line overrides a letter.
    std::string map_vm(HostConfig& config)
    {
        VmMachine machine;
        if (std::string error = read_vm(config.vm, machine); !error.empty())
            return error;
        return map_vm_drives(machine, config.drives, config.vm_use);
    }

    // The machine had no floppy image: A: is a fresh one, made only now that the
    // run starts (an explanation changes nothing and makes none).
    // True when it made the file now.
    bool make_vm_floppy(HostConfig& config)
    {
        const std::string& path = config.vm_use.boot_floppy;
        if (!config.vm_use.create_floppy || config.explain != ExplainForm::none)
            return false;
        UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!file && errno != EEXIST) {
            note("cannot make " + path + " (" + std::strerror(errno) + "): there is no disk in drive A:");
            return false;
        }
        config.drives['A'] = path;
        return bool(file);
    }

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

    // Whether the command tail holds the word V, which shows the banner and ends
    // the run before anything is read: words as DOS splits them, in any case.
    bool has_word_v(std::string_view tail)
    {
        std::size_t start = 0;
        while (start < tail.size()) {
            while (start < tail.size() && static_cast<unsigned char>(tail[start]) <= 32)
                ++start;
            std::size_t end = start;
            while (end < tail.size() && static_cast<unsigned char>(tail[end]) > 32)
                ++end;
            if (end - start == 1 && (tail[start] == 'V' || tail[start] == 'v'))
                return true;
            start = end;
        }
        return false;
    }

    const OptionSpec* find_option(std::string_view name)
    {
        for (const auto& spec : options) {
            if (spec.name == name)
                return &spec;
        }
        return nullptr;
    }

    // A run reads its settings in the directory it starts in; when KESTRINE.INI
    // is not there, the program says only that it cannot read it. The host says
    // where it looked, and how to name another folder.
    void note_start_directory(const HostConfig& config)
    {
        // A folder named with --cd was chosen on purpose; an explanation says the
        // same at once anyway; V reads no settings.
        if (!config.cd.empty() || config.explain != ExplainForm::none || has_word_v(config.command_tail))
            return;
        constexpr std::uint8_t files
            = dos::attr::readonly | dos::attr::hidden | dos::attr::sysfile | dos::attr::archive;
        if (dos::findfirst("KESTRINE.INI", files) == dos::DosError::none)
            return;
        std::string line = "kestrine: the run starts in " + dos::getdir(0)
            + ", which holds no KESTRINE.INI; --cd D:\\PATH names the folder that holds it";
        std::fputs(printable(line).append("\n").c_str(), stderr);
    }

} // namespace

std::string usage_text()
{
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

std::string version_text() { return "Kestrine v" + std::string(tools::version); }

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
        if (!argument.starts_with("--")) {
            words.push_back(argument);
            continue;
        }
        auto equals = argument.find('=');
        bool has_value = equals != std::string::npos;
        std::string option = argument.substr(0, equals);
        std::string value = has_value ? argument.substr(equals + 1) : std::string();

        std::string error;
        const OptionSpec* spec = find_option(option);
        if (!spec) {
            error = "unknown option " + option;
        } else if (spec->value == ValueKind::none && has_value) {
            error = "option " + option + " takes no value";
        } else if (spec->value == ValueKind::required && !has_value) {
            if (i + 1 >= arguments.size())
                error = "option " + option + " needs a value";
            else
                value = arguments[++i];
            has_value = true;
        }
        if (error.empty())
            error = spec->apply(OptionContext { result, option, value, has_value });
        if (!error.empty()) {
            ParsedCommandLine failed;
            failed.kind = ParsedCommandLine::Kind::usage_error;
            failed.message = printable(error);
            return failed;
        }
    }

    HostConfig& config = result.config;
    if (!config.vm.empty() && result.kind == ParsedCommandLine::Kind::run) {
        if (std::string error = map_vm(config); !error.empty()) {
            ParsedCommandLine failed;
            failed.kind = ParsedCommandLine::Kind::usage_error;
            failed.message = printable(error);
            return failed;
        }
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i)
            config.command_tail += ' ';
        config.command_tail += words[i];
    }
    config.host_cwd = working_directory().value_or(std::string());
    config.start_notes = true;
    return result;
}

StartCheck check_start(const HostConfig& config, bool needs_keyboard)
{
    StartCheck check;
    auto fail = [&](const std::string& message) {
        check.error = printable(message);
        return check;
    };
    // Each path looked at once: an image is opened and read to be told.
    std::map<char, ImageKind> kinds;
    for (const auto& [letter, path] : config.drives) {
        std::string option = "option --drive " + std::string(1, letter) + "=" + path + ": ";
        // A drive --vm took from the emulator's configuration is named by its line.
        for (const VmUse::Row& row : config.vm_use.rows) {
            if (row.letter == letter && row.source == VmUse::Source::configuration && row.line > 0)
                option = "option --vm: " + config.vm_use.file + ", line " + std::to_string(row.line) + ": ";
        }
        std::string refusal;
        switch (kinds[letter] = classify_image(path, &refusal)) {
        case ImageKind::missing:
            // A floppy drive may stand empty; a fixed disk that is not there is
            // a mistyped path.
            if (letter > 'B')
                return fail(option + path + " does not exist");
            check.notes.push_back(printable("drive " + std::string(1, letter) + ": " + path
                + " does not exist: there is no disk in the drive"));
            break;
        case ImageKind::not_an_image:
            return fail(option + path + " is not a disk image");
        case ImageKind::refused:
            return fail(option + path + " " + refusal);
        case ImageKind::empty:
            // A fresh floppy for A: and B:; a fixed disk with nothing on it
            // is a mistyped or truncated file.
            if (letter > 'B')
                return fail(option + path + " is an empty file, not a disk image");
            break;
        default:
            break;
        }
    }
    // Formatting one drive must not erase another.
    if (std::string overlap = drive_overlap(config.drives); !overlap.empty())
        return fail(overlap);
    // Every run reads and writes the hard disk; only V ends before it.
    if (!config.drives.contains('C') && !has_word_v(config.command_tail))
        return fail("drive C: is not mapped: --drive C=PATH names the PC's hard disk (a folder or a disk "
                    "image)");
    if (!config.cd.empty()) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(config.cd[0])));
        auto mapped = config.drives.find(letter);
        if (letter != 'Z' && mapped == config.drives.end())
            return fail("option --cd " + config.cd + ": drive " + letter + ": is not mapped");
        if (letter != 'Z' && kinds[letter] == ImageKind::missing)
            return fail("option --cd " + config.cd + ": there is no disk in drive " + letter + ":");
    }
    if (needs_keyboard && !config.scripted) {
        if (!::isatty(0) || !::isatty(1))
            return fail("no terminal for the PC's screen and keyboard (standard input or output is not a "
                        "terminal): give the "
                        "keys with --keys SCRIPT");
        std::string why;
        if (!terminal_can_draw(why))
            return fail(why);
    }
    // Last, so that a run refused for another reason leaves no file behind. A
    // file made to try is removed again: start may still refuse the run, and the
    // first snapshot makes it.
    if (!config.screen_file.empty()) {
        // Without a wait: a named pipe that nobody reads is a file that cannot be written.
        constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
        bool made = false;
        int fd = ::open(config.screen_file.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(config.screen_file.c_str(), flags | O_CREAT | O_EXCL, 0666);
            made = fd >= 0;
        }
        if (fd < 0)
            return fail(
                "option --screen " + config.screen_file + ": cannot write it (" + std::strerror(errno) + ")");
        ::close(fd);
        if (made)
            ::unlink(config.screen_file.c_str());
    }
    return check;
}

const HostConfig& host_config() { return active_config; }

const VmUse& vm_use() { return active_config.vm_use; }

std::string start(const HostConfig& config)
{
    // Past a file-size limit (ulimit -f) a write fails with EFBIG and becomes
    // the DOS error the program handles, instead of the signal ending the
    // process with held files half written.
    std::signal(SIGXFSZ, SIG_IGN);
    active_config = config;
    pending_run_time_error = 0;
    take_write_failure_note(); // a run hears only of its own
    bool made = make_vm_floppy(active_config);
    if (std::string error = setup_dos(active_config); !error.empty()) {
        // A run refused at start leaves nothing behind.
        if (made)
            ::unlink(active_config.vm_use.boot_floppy.c_str());
        return printable(error);
    }
    if (config.start_notes)
        note_start_directory(config);
    setup_console(active_config);
    return {};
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
            // Ended as halt(0) would, without the throw: the first exception
            // of a process pages in the unwinder's tables.
            dos::run_exit_procedures(0);
        } catch (const std::bad_alloc&) {
            run_time_error(203); // heap overflow
        }
    } catch (const ProgramEnd& end) {
        code = end.code;
        warm_boot = end.warm_boot;
    }
    if (pending_run_time_error != 0 && !warm_boot) {
        crt::writeln("Runtime error " + std::to_string(pending_run_time_error));
        // Nobody sees the screen of an explanation.
        if (active_config.explain != ExplainForm::none)
            std::fprintf(stderr, "kestrine: Runtime error %d\n", pending_run_time_error);
        pending_run_time_error = 0;
    }
    console_shutdown(code, warm_boot);
    // The run's floppy, once written, is of use only in the machine.
    if (!active_config.vm_use.boot_floppy.empty() && active_config.explain == ExplainForm::none
        && !image_is_empty(active_config.vm_use.boot_floppy)) {
        for (auto& line : vm_floppy_lines(active_config.vm_use))
            note(std::move(line));
    }
    for (const auto& line : take_notes())
        std::fputs(printable("kestrine: " + line).append("\n").c_str(), stderr);
    // A system floppy made in this run without DOS boot code looks finished but
    // starts nothing; the user hears of it here, below the last screen.
    if (system_transferred(0) && lacks_dos_boot_code(drive_at(0))) {
        std::string why = missing_boot_code_reason();
        std::string line = "kestrine: the floppy in A: has no DOS boot code and will not start a PC"
            + (why.empty() ? std::string() : " (" + why + ")")
            + "; give it one with --boot-sector FILE, or with C: as the hard-disk image of the PC's DOS\n";
        std::fputs(line.c_str(), stderr);
    }
    // A write the host refused left something undone that the DOS screens may
    // not show: said once, and the run is no success.
    std::string write_failure = take_write_failure_note();
    std::fputs(write_failure.c_str(), stderr);
    // Snapshots were asked for and are missing, or a write failed: a script
    // reading them must not take the run for a success.
    if ((console_screen_file_failed() || !write_failure.empty()) && (code == 0 || warm_boot)) {
        code = 1;
        warm_boot = false;
    }
    if (warm_boot) {
        std::fputs("kestrine: warm boot: the PC restarts now\n", stderr);
        return 0;
    }
    return code;
}

} // namespace platform
