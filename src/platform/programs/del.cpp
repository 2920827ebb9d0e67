// DEL path: deletes one file.
#include "platform/dos_state.h"
#include "platform/programs/programs.h"
#include "platform/write_faults.h"

namespace platform::programs {

namespace {

    // Deletes the one file named in the argument text and answers with an exit code, 0 only when
    // the drive has removed it. Parsing leaves either a path or an error text in the struct, and
    // nothing touches a drive while an error is set. The run then resolves the path, asks for the
    // drive's status, looks up the entry and removes it, and the first check that fails picks the
    // message.
    struct DelCommand {
        std::string path;
        std::string error;
    };

    // A wrong switch ends the parsing at once, so it wins over a wrong number of names: "A.TXT
    // B.TXT /X" reports /X, not B.TXT.
    DelCommand parse_del(std::string_view arguments)
    {
        DelCommand command;
        std::vector<std::string> names;
        for (const auto& word : split_arguments(arguments)) {
            if (!is_switch(word)) {
                names.push_back(word);
                continue;
            }
            // /P would ask before each file; one named file needs no asking.
            if (upper(word) != "/P") {
                command.error = "Invalid switch - " + upper(word);
                return command;
            }
        }
        if (names.empty())
            command.error = message::required_parameter;
        else if (names.size() > 1)
            command.error = "Too many parameters - " + names[1];
        else
            command.path = names[0];
        return command;
    }

    int run_del(const DelCommand& command, const Output& output)
    {
        DosLocation location;
        DosError error = locate(command.path, location);
        // Only an invalid drive is reported before the drive is used. The other errors wait for
        // the status check, so that a disk that cannot be read is reported as such and not as a
        // missing path.
        if (error == DosError::invalid_drive)
            return fail(output, message::invalid_drive);
        Drive* drive = drive_at(location.drive);
        if (DosError status = drive->status(); status != DosError::none) {
            output.console_line(disk_error_text(status, location.drive, false));
            return 1;
        }
        if (error == DosError::path_not_found)
            return fail(output, message::path_not_found);
        // Wildcards are taken as they stand: no name holds them, so none is found.
        if (error != DosError::none || location.directory_form)
            return fail(output, message::file_not_found);
        DirEntry entry;
        error = find_entry(location, entry);
        if (error == DosError::path_not_found)
            return fail(output, message::path_not_found);
        // Hidden and system files are not found by DEL, as on DOS.
        if (error != DosError::none || (entry.attribute & (dos::attr::hidden | dos::attr::sysfile)))
            return fail(output, message::file_not_found);
        // Tested after the hidden and system bits, so a file both hidden and read-only counts as
        // not found.
        if (entry.attribute & (dos::attr::directory | dos::attr::readonly))
            return fail(output, message::access_denied);
        error = drive->remove_file(location.path);
        if (error == DosError::none)
            return 0;
        note_failed_write(location.drive, error, location.text() + " was not deleted");
        // An empty text means that the failure was no disk error; it then ends as "Access denied".
        std::string disk = disk_error_text(error, location.drive, true);
        if (!disk.empty()) {
            output.console_line(disk);
            return 1;
        }
        return fail(output, message::access_denied);
    }

} // namespace

int del(std::string_view arguments, const Output& output)
{
    DelCommand command = parse_del(arguments);
    if (!command.error.empty())
        return fail(output, command.error);
    return run_del(command, output);
}

} // namespace platform::programs
