/*
 * Holds what the built-in programs share: choosing and starting a built-in, splitting its argument
 * text, and wording disk errors. A file name goes through builtin_named to a Builtin, which
 * run_builtin turns into a call with the raw argument tail. The words from split_arguments are
 * then meant for is_switch and drive_argument.
 */
#include <cctype>

#include "platform/crt.h"
#include "platform/programs/programs.h"

namespace platform::programs {

Output Output::screen()
{
    // The same writer serves both outputs, so ordinary and console lines both reach the screen.
    auto write = [](std::string_view text) { crt::writeln(text); };
    return Output(write, write);
}

std::optional<Builtin> builtin_named(std::string_view file_name)
{
    // Case does not matter but the extension does: "format.com" matches, "FORMAT" does not.
    std::string name = upper(file_name);
    if (name == "COMMAND.COM")
        return Builtin::command;
    if (name == "FORMAT.COM")
        return Builtin::format;
    if (name == "SYS.COM")
        return Builtin::sys;
    return std::nullopt;
}

int run_builtin(Builtin builtin, std::string_view tail, const Output& output)
{
    switch (builtin) {
    case Builtin::command:
        return command_com(tail, output);
    case Builtin::format:
        return format(tail, output);
    case Builtin::sys:
        return sys(tail, output);
    }
    return 0;
}

// Lets a caller print the message and return its exit code in one statement.
int fail(const Output& output, std::string_view text, int code)
{
    output.line(text);
    return code;
}

std::vector<std::string> split_arguments(std::string_view arguments)
{
    std::vector<std::string> words;
    std::string word;
    // Empty words are never stored, so a run of delimiters counts as one.
    auto finish = [&] {
        if (!word.empty())
            words.push_back(word);
        word.clear();
    };
    for (char c : arguments) {
        if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == ';' || c == '=') {
            finish();
        } else if (c == '/') {
            // A slash ends the word before it and starts the next: "a:/s/q" becomes "a:", "/s",
            // "/q".
            finish();
            word.push_back(c);
        } else {
            word.push_back(c);
        }
    }
    // The last word has no delimiter behind it to store it.
    finish();
    return words;
}

bool is_switch(const std::string& word) { return word.starts_with('/'); }

std::optional<int> drive_argument(const std::string& word)
{
    // Accepts exactly a letter and a colon: "b:" gives 1, while "C:\" gives nothing.
    if (word.size() != 2 || word[1] != ':')
        return std::nullopt;
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    if (letter < 'A' || letter > 'Z')
        return std::nullopt;
    return letter - 'A';
}

// An empty result means the error is not one of these three, and the caller chooses its own
// message. Write protection ignores the direction, as only writing meets it.
std::string disk_error_text(dos::DosError error, int drive, bool writing)
{
    std::string direction = writing ? " writing drive " : " reading drive ";
    std::string letter(1, static_cast<char>('A' + drive));
    switch (error) {
    case dos::DosError::write_protected:
        return "Write protect error writing drive " + letter;
    case dos::DosError::not_ready:
        return "Not ready" + direction + letter;
    case dos::DosError::general_failure:
        return "General failure" + direction + letter;
    default:
        return {};
    }
}

} // namespace platform::programs
