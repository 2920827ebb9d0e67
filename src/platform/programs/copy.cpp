// COPY source [target]: one file, an existing target replaced.
#include <cstdio>
#include <memory>

#include "platform/dos_state.h"
#include "platform/notes.h"
#include "platform/programs/programs.h"
#include "platform/write_faults.h"

namespace platform::programs {

namespace {

    // What COPY reads and writes at a time: a file of any size takes no more
    // memory than this.
    constexpr std::size_t copy_buffer = 65536;

    struct CopyCommand {
        std::string source;
        std::string target; // empty: the current directory
        std::string error; // the message when the arguments are wrong
    };

    CopyCommand parse_copy(std::string_view arguments)
    {
        CopyCommand command;
        std::vector<std::string> files;
        for (const auto& word : split_arguments(arguments)) {
            if (!is_switch(word)) {
                files.push_back(word);
                continue;
            }
            std::string name = upper(word);
            // ASCII/binary, verify and the overwrite prompt change nothing here:
            // the copy is binary and asks nothing.
            if (name != "/A" && name != "/B" && name != "/V" && name != "/Y" && name != "/-Y") {
                command.error = "Invalid switch - " + name;
                return command;
            }
        }
        if (files.empty())
            command.error = message::required_parameter;
        else if (files.size() > 2)
            command.error = "Too many parameters - " + files[2];
        else {
            command.source = files[0];
            if (files.size() == 2)
                command.target = files[1];
        }
        return command;
    }

    std::string files_copied(int count)
    {
        char text[40];
        std::snprintf(text, sizeof text, "%9d file(s) copied", count);
        return text;
    }

    int none_copied(const Output& output, std::string_view message)
    {
        if (!message.empty())
            output.line(message);
        output.line(files_copied(0));
        return 1;
    }

    int run_copy(const CopyCommand& command, const Output& output)
    {
        const std::string not_found = "File not found - " + upper(command.source);
        DosLocation source;
        DosError error = locate(command.source, source);
        if (error == DosError::invalid_drive)
            return fail(output, message::invalid_drive);
        if (DosError status = drive_at(source.drive)->status(); status != DosError::none) {
            output.console_line(disk_error_text(status, source.drive, false));
            return none_copied(output, {});
        }
        // Wildcards are taken as they stand: no name holds them, so none is found.
        DirEntry entry;
        if (error != DosError::none || source.directory_form || find_entry(source, entry) != DosError::none
            || (entry.attribute & (dos::attr::directory | dos::attr::hidden | dos::attr::sysfile)))
            return none_copied(output, not_found);
        auto read_failed = [&](DosError read) {
            std::string disk = disk_error_text(read, source.drive, false);
            if (disk.empty())
                return none_copied(output, not_found);
            output.console_line(disk);
            return none_copied(output, {});
        };
        // The first part read before the target is looked at, so that a source
        // that cannot be read is reported as such.
        std::string data;
        if (DosError read = drive_at(source.drive)->read_part(source.path, 0, copy_buffer, data);
            read != DosError::none)
            return read_failed(read);

        DosLocation target;
        if (command.target.empty()) {
            target.drive = current_drive();
            target.path = current_directory(target.drive);
            target.directory_form = true;
        } else {
            error = locate(command.target, target);
            if (error == DosError::invalid_drive)
                return fail(output, message::invalid_drive);
            if (error != DosError::none)
                return none_copied(output,
                    error == DosError::path_not_found ? message::path_not_found
                                                      : message::file_creation_error);
        }
        DirEntry existing;
        if (target.directory_form || target.path.empty()
            || (find_entry(target, existing) == DosError::none
                && (existing.attribute & dos::attr::directory)))
            target.path.push_back(source.path.back());
        if (target.text() == source.text())
            return none_copied(output, "File cannot be copied onto itself");

        // Part by part, as DOS copies through its buffer: the target stays as it
        // was until the last part is in, and a failure on the way leaves it so.
        Drive& to = *drive_at(target.drive);
        std::unique_ptr<FileWriter> writer;
        error = to.open_writer(target.path, writer);
        for (std::uint64_t offset = 0; error == DosError::none;) {
            error = writer->append(data);
            if (error != DosError::none || data.size() < copy_buffer)
                break;
            offset += data.size();
            if (DosError read = drive_at(source.drive)->read_part(source.path, offset, copy_buffer, data);
                read != DosError::none) {
                writer.reset();
                return read_failed(read);
            }
        }
        if (error == DosError::none)
            error = writer->commit();
        writer.reset();
        if (error == DosError::none) {
            output.line(files_copied(1));
            return 0;
        }
        // Sent to NUL, the messages below tell nobody that a backup is missing.
        note_if_damaged(
            target.drive, "the backup copy " + target.text() + " of " + source.text() + " was not made");
        note_failed_write(target.drive, error, target.text() + " was not copied");
        std::string disk = disk_error_text(error, target.drive, true);
        if (!disk.empty()) {
            output.console_line(disk);
            return none_copied(output, {});
        }
        if (error == DosError::path_not_found)
            return none_copied(output, message::path_not_found);
        if (error == DosError::access_denied)
            return none_copied(output, message::access_denied);
        return none_copied(output, message::file_creation_error);
    }

} // namespace

int copy(std::string_view arguments, const Output& output)
{
    CopyCommand command = parse_copy(arguments);
    if (!command.error.empty())
        return fail(output, command.error);
    return run_copy(command, output);
}

} // namespace platform::programs
