// FORMAT d: [/S] [/U] [/Q] [/V:label] [/BACKUP]: asks nothing, formats through
// the drive, and with /S transfers the system as SYS does.
#include "platform/dos_state.h"
#include "platform/notes.h"
#include "platform/programs/programs.h"
#include "platform/write_faults.h"

namespace platform::programs {

namespace {

    constexpr std::size_t label_length = 11;
    constexpr int fatal_error = 4; // FORMAT's exit code for a failure

    struct FormatCommand {
        int drive = -1;
        bool system = false; // /S
        bool unconditional = false; // /U
        bool quick = false; // /Q
        std::string label; // /V:label, upper case; empty for none
        std::string error;
    };

    FormatCommand parse_format(std::string_view arguments)
    {
        FormatCommand command;
        for (const auto& word : split_arguments(arguments)) {
            std::string name = upper(word);
            if (!is_switch(word)) {
                auto drive = drive_argument(word);
                if (!drive) {
                    command.error = message::invalid_drive;
                    return command;
                }
                if (command.drive >= 0) {
                    command.error = "Too many parameters - " + name;
                    return command;
                }
                command.drive = *drive;
            } else if (name == "/S") {
                command.system = true;
            } else if (name == "/U") {
                command.unconditional = true;
            } else if (name == "/Q") {
                command.quick = true;
            } else if (name == "/BACKUP") {
                // accepted, as DOS 6 accepts it from its own setup programs; it changes nothing
            } else if (name == "/V" || name.starts_with("/V:")) {
                // "/V" alone would ask for the label; asking nothing, the disk gets none.
                command.label = name.size() > 3 ? name.substr(3, label_length) : std::string();
            } else {
                command.error = "Invalid switch - " + name;
                return command;
            }
        }
        if (command.error.empty() && command.drive < 0)
            command.error = message::required_parameter;
        return command;
    }

    int run_format(const FormatCommand& command, const Output& output)
    {
        Drive* drive = drive_at(command.drive);
        if (!drive)
            return fail(output, message::invalid_drive, fatal_error);
        // An unformatted disk is what FORMAT is for; only an empty drive stops it.
        DosError status = drive->status();
        if (status == DosError::not_ready) {
            output.console_line(disk_error_text(status, command.drive, false));
            return fatal_error;
        }
        if (!command.unconditional && status == DosError::none)
            output.line("Checking existing disk format.");
        output.line(command.quick ? "QuickFormatting..." : "Formatting...");
        if (DosError error = drive->format(command.label); error != DosError::none) {
            bool named
                = note_failed_write(command.drive, error, drive_name(command.drive) + " was not formatted");
            std::string disk = disk_error_text(error, command.drive, true);
            // The screen that follows clears what FORMAT says, and a program
            // that runs it does not read its exit code.
            if (!named)
                note("FORMAT " + std::string(1, drive_letter(command.drive)) + ": did not format the disk ("
                    + (disk.empty() ? std::string("Format terminated.") : disk)
                    + "): nothing on it was erased");
            if (!disk.empty())
                output.console_line(disk);
            output.line("Format terminated.");
            return fatal_error;
        }
        set_current_directory(command.drive, {});
        output.line("Format complete.");
        if (command.system && transfer_system(command.drive, output) != 0)
            return fatal_error;
        return 0;
    }

} // namespace

int format(std::string_view arguments, const Output& output)
{
    FormatCommand command = parse_format(arguments);
    if (!command.error.empty())
        return fail(output, command.error, fatal_error);
    return run_format(command, output);
}

} // namespace platform::programs
