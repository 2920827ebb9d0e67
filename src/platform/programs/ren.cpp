// REN path newname: renames one file in its directory.
#include "platform/dos_names.h"
#include "platform/dos_state.h"
#include "platform/programs/programs.h"
#include "platform/write_faults.h"

namespace platform::programs {

namespace {

    // Renames one file within its own directory, from a path and a bare new name. Parsing yields
    // both names or an error text, and an error ends the command before a drive is touched. The
    // run checks the drive, the new name, the source entry and the target entry in that order, and
    // the drive is asked to rename only when all of them pass.
    constexpr std::string_view duplicate_or_missing = "Duplicate file name or file not found";

    struct RenCommand {
        std::string path;
        std::string new_name;
        std::string error;
    };

    // No switch is accepted here, and the first one ends the parsing whatever the number of names.
    RenCommand parse_ren(std::string_view arguments)
    {
        RenCommand command;
        std::vector<std::string> names;
        for (const auto& word : split_arguments(arguments)) {
            if (is_switch(word)) {
                command.error = "Invalid switch - " + upper(word);
                return command;
            }
            names.push_back(word);
        }
        if (names.size() < 2)
            command.error = message::required_parameter;
        else if (names.size() > 2)
            command.error = "Too many parameters - " + names[2];
        else if (names[1].find_first_of(":\\") != std::string::npos)
            command.error = "Invalid parameter"; // the new name has no drive or directory
        else {
            command.path = names[0];
            command.new_name = names[1];
        }
        return command;
    }

    int run_ren(const RenCommand& command, const Output& output)
    {
        DosLocation source;
        DosError error = locate(command.path, source);
        if (error == DosError::invalid_drive)
            return fail(output, message::invalid_drive);
        Drive* drive = drive_at(source.drive);
        if (DosError status = drive->status(); status != DosError::none) {
            output.console_line(disk_error_text(status, source.drive, false));
            return 1;
        }
        if (error == DosError::path_not_found)
            return fail(output, message::path_not_found);
        // The normalised form is what the lookup and the rename below both use. An empty result is
        // refused with the same text as a missing source.
        std::string name = normalize_dos_name(command.new_name, false);
        if (error != DosError::none || source.directory_form || name.empty())
            return fail(output, duplicate_or_missing);
        DirEntry entry;
        error = find_entry(source, entry);
        if (error == DosError::path_not_found)
            return fail(output, message::path_not_found);
        if (error != DosError::none
            || (entry.attribute & (dos::attr::directory | dos::attr::hidden | dos::attr::sysfile)))
            return fail(output, duplicate_or_missing);
        // The target is the source path with its last part exchanged: for A:\DOCS\OLD.TXT and
        // NEW.TXT it is A:\DOCS\NEW.TXT, on the same drive.
        DosLocation target = source;
        target.path.back() = name;
        DirEntry existing;
        // Any entry of that name blocks the rename, a directory or hidden file included. Renaming
        // a file to its present name finds the file itself and is refused too.
        if (find_entry(target, existing) == DosError::none)
            return fail(output, duplicate_or_missing);
        // Comes after the duplicate check, so a read-only file whose new name is taken reports the
        // duplicate.
        if (entry.attribute & dos::attr::readonly)
            return fail(output, message::access_denied);
        error = drive->rename_file(source.path, name);
        if (error == DosError::none)
            return 0;
        note_failed_write(source.drive, error, source.text() + " was not renamed to " + name);
        std::string disk = disk_error_text(error, source.drive, true);
        // The disk message goes to the console even when output is redirected, so the exit code is
        // returned here without fail, which would print another line.
        if (!disk.empty()) {
            output.console_line(disk);
            return 1;
        }
        return fail(output, message::access_denied);
    }

} // namespace

int ren(std::string_view arguments, const Output& output)
{
    RenCommand command = parse_ren(arguments);
    if (!command.error.empty())
        return fail(output, command.error);
    return run_ren(command, output);
}

} // namespace platform::programs
