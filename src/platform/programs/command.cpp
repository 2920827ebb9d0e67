// COMMAND.COM: "/C command" runs one command line with its output redirection
// and returns; there is no interactive shell on the host.
#include <array>
#include <cctype>

#include "platform/dos_state.h"
#include "platform/programs/programs.h"

namespace platform::programs {

namespace {

    bool blank(char c) { return static_cast<unsigned char>(c) <= 32; }

    struct ShellTail {
        bool has_command = false; // "/C" was given
        std::string command; // the text after "/C"
    };

    // "/C" (either case, with or without a blank after it) takes the rest of the
    // tail as the command; other switches and words before it are passed over.
    ShellTail parse_shell_tail(std::string_view tail)
    {
        ShellTail result;
        std::size_t i = 0;
        while (i < tail.size()) {
            if (blank(tail[i])) {
                ++i;
                continue;
            }
            if (tail[i] == '/' && i + 1 < tail.size()
                && std::toupper(static_cast<unsigned char>(tail[i + 1])) == 'C') {
                std::size_t start = i + 2;
                while (start < tail.size() && blank(tail[start]))
                    ++start;
                result.has_command = true;
                result.command = std::string(tail.substr(start));
                return result;
            }
            std::size_t end = i + 1;
            while (end < tail.size() && !blank(tail[end]) && tail[end] != '/')
                ++end;
            i = end;
        }
        return result;
    }

    enum class OutputTarget { inherited, discarded, console, file };

    struct CommandLine {
        std::string text; // the command without its redirections
        OutputTarget target = OutputTarget::inherited;
        std::string file;
        bool append = false;
    };

    // The DOS devices a redirection can name, in any directory, with any extension.
    OutputTarget device_target(const std::string& name)
    {
        std::string base = upper(
            name.substr(name.find_last_of("\\:") == std::string::npos ? 0 : name.find_last_of("\\:") + 1));
        base = base.substr(0, base.find('.'));
        if (base == "CON")
            return OutputTarget::console;
        // Nothing listens at the printer and serial ports of this PC.
        static constexpr std::array<std::string_view, 10> silent
            = { "NUL", "PRN", "AUX", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4" };
        for (std::string_view device : silent) {
            if (base == device)
                return OutputTarget::discarded;
        }
        return OutputTarget::file;
    }

    CommandLine parse_command_line(std::string_view command)
    {
        CommandLine result;
        std::size_t i = 0;
        auto read_word = [&] {
            while (i < command.size() && blank(command[i]))
                ++i;
            std::size_t start = i;
            while (i < command.size() && !blank(command[i]) && command[i] != '<' && command[i] != '>'
                && command[i] != '|')
                ++i;
            return std::string(command.substr(start, i - start));
        };
        while (i < command.size()) {
            char c = command[i];
            if (c == '>') {
                ++i;
                result.append = i < command.size() && command[i] == '>';
                if (result.append)
                    ++i;
                result.file = read_word();
                result.target = result.file.empty() ? OutputTarget::inherited : device_target(result.file);
            } else if (c == '<') {
                ++i;
                read_word(); // the built-ins read no input
            } else {
                result.text.push_back(c);
                ++i;
            }
        }
        return result;
    }

    bool command_delimiter(char c) { return blank(c) || c == '/' || c == ',' || c == ';' || c == '='; }

    // A command word with a drive or directory names a program file; it runs the
    // built-in of that name when the file is there (".COM" is tried when no
    // extension is given).
    std::optional<Builtin> program_file(const std::string& word)
    {
        std::vector<std::string> candidates { word };
        std::string last = word.substr(word.find_last_of("\\:") + 1);
        if (last.find('.') == std::string::npos)
            candidates.push_back(word + ".COM");
        for (const auto& candidate : candidates) {
            DosLocation location;
            DirEntry entry;
            if (locate(candidate, location) == DosError::none && !location.directory_form
                && find_entry(location, entry) == DosError::none && !(entry.attribute & dos::attr::directory))
                return builtin_named(entry.name);
        }
        return std::nullopt;
    }

    int run_command(const std::string& text, const Output& output)
    {
        std::size_t start = 0;
        while (start < text.size() && blank(text[start]))
            ++start;
        std::size_t end = start;
        while (end < text.size() && !command_delimiter(text[end]))
            ++end;
        std::string name = upper(std::string_view(text).substr(start, end - start));
        std::string_view arguments = std::string_view(text).substr(end);
        if (name.empty())
            return 0;

        if (name == "COPY")
            return copy(arguments, output);
        if (name == "REN" || name == "RENAME")
            return ren(arguments, output);
        if (name == "DEL" || name == "ERASE")
            return del(arguments, output);
        // FORMAT, SYS and COMMAND are on drive Z:, which is always on the way.
        std::optional<Builtin> builtin;
        if (name.find_first_of(":\\") != std::string::npos)
            builtin = program_file(name);
        else
            builtin = builtin_named(name.find('.') == std::string::npos ? name + ".COM" : name);
        if (builtin)
            return run_builtin(*builtin, arguments, output);
        output.console_line("Bad command or file name");
        return 1;
    }

    int run_redirected_to_file(const CommandLine& line, const Output& output)
    {
        DosLocation location;
        DosError error = locate(line.file, location);
        if (error == DosError::none && (location.path.empty() || location.directory_form))
            error = DosError::path_not_found;
        if (error == DosError::none)
            error = drive_at(location.drive)->check_create(location.path);
        if (error != DosError::none) {
            std::string disk = disk_error_text(error, location.drive, true);
            output.console_line(disk.empty() ? message::file_creation_error : disk);
            return 1;
        }
        std::vector<std::string> lines;
        Output redirected([&lines](std::string_view text) { lines.emplace_back(text); }, output.console());
        int code = run_command(line.text, redirected);
        std::string data;
        if (line.append)
            drive_at(location.drive)->read_file(location.path, data);
        for (const auto& text : lines) {
            data += text;
            data += "\r\n";
        }
        if (drive_at(location.drive)->write_file(location.path, data) != DosError::none)
            output.console_line(message::file_creation_error);
        return code;
    }

} // namespace

int command_com(std::string_view tail, const Output& output)
{
    ShellTail shell = parse_shell_tail(tail);
    if (!shell.has_command)
        return 0; // a secondary shell would wait for EXIT; nothing can type it here
    CommandLine line = parse_command_line(shell.command);
    switch (line.target) {
    case OutputTarget::inherited:
        return run_command(line.text, output);
    case OutputTarget::discarded:
        return run_command(line.text, Output([](std::string_view) {}, output.console()));
    case OutputTarget::console:
        return run_command(line.text, Output(output.console(), output.console()));
    case OutputTarget::file:
        return run_redirected_to_file(line, output);
    }
    return 0;
}

} // namespace platform::programs
