// The command interpreter and the DOS programs the platform has built in:
// COMMAND.COM with COPY, REN and DEL, FORMAT.COM and SYS.COM. Each parses its
// command tail into a struct first, then runs it; the texts they print are
// those of MS-DOS 6.22 for the same cases.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_names.h" // upper

namespace platform::programs {

// Where a program's output goes. Standard output can be redirected; the
// messages of a disk error and "Bad command or file name" go to the console
// whatever the redirection, as DOS writes them there.
class Output {
public:
    using Sink = std::function<void(std::string_view)>;
    Output(Sink out, Sink console)
        : out_(std::move(out))
        , console_(std::move(console))
    {
    }
    // The text screen at the cursor, in the colours in force.
    static Output screen();

    void line(std::string_view text = {}) const { out_(text); }
    void console_line(std::string_view text) const { console_(text); }
    const Sink& console() const { return console_; }

private:
    Sink out_;
    Sink console_;
};

// Output kept in memory: for redirection to a file, and for tests.
struct CapturedOutput {
    std::vector<std::string> out; // standard output, line by line
    std::vector<std::string> console; // the console messages
    Output output()
    {
        return Output([this](std::string_view text) { out.emplace_back(text); },
            [this](std::string_view text) { console.emplace_back(text); });
    }
};

enum class Builtin { command, format, sys };
// The built-in a program file of this name runs (COMMAND.COM, FORMAT.COM, SYS.COM).
std::optional<Builtin> builtin_named(std::string_view file_name);
int run_builtin(Builtin builtin, std::string_view tail, const Output& output);

// Each returns the program's exit code (nobody reads it, as on DOS).
int command_com(std::string_view tail, const Output& output);
int copy(std::string_view arguments, const Output& output);
int ren(std::string_view arguments, const Output& output);
int del(std::string_view arguments, const Output& output);
int format(std::string_view arguments, const Output& output);
int sys(std::string_view arguments, const Output& output);

// --- shared by the programs ---

// The texts the built-ins print in more than one place.
namespace message {
    constexpr std::string_view invalid_drive = "Invalid drive specification";
    constexpr std::string_view required_parameter = "Required parameter missing";
    constexpr std::string_view path_not_found = "Path not found";
    constexpr std::string_view file_not_found = "File not found";
    constexpr std::string_view access_denied = "Access denied";
    constexpr std::string_view file_creation_error = "File creation error";
    constexpr std::string_view no_system = "No system on default drive";
    constexpr std::string_view no_room_for_system = "No room for system on destination disk";
    constexpr std::string_view unable_to_write_boot = "Unable to write BOOT";
    constexpr std::string_view system_transferred = "System transferred";
} // namespace message

// The one way a built-in ends on a failure it reports: the line, then the code.
int fail(const Output& output, std::string_view text, int code = 1);

// The words of a command's arguments, as COMMAND.COM splits them: blanks, tabs,
// commas, semicolons and "=" separate, and a "/" begins a new word (a switch).
std::vector<std::string> split_arguments(std::string_view arguments);
bool is_switch(const std::string& word);
// "A:" (one letter and a colon): the drive number, 0 = A:.
std::optional<int> drive_argument(const std::string& word);

// The message DOS shows for a disk error, "Not ready reading drive A"; empty
// for an error that is no disk error.
std::string disk_error_text(dos::DosError error, int drive, bool writing);

// Copies the system files of C:\ to the root of the drive, as SYS does, and
// prints what SYS prints. 0 when the system was transferred.
int transfer_system(int drive, const Output& output);

} // namespace platform::programs
