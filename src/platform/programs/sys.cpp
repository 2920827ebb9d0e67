// SYS d:: copies the system files of the DOS installed on C: to the root of d:.
#include <array>

#include "platform/boot_code.h"
#include "platform/dos_state.h"
#include "platform/internal.h"
#include "platform/notes.h"
#include "platform/programs/programs.h"
#include "platform/write_faults.h"

namespace platform::programs {

namespace {

    constexpr int source_drive = 2; // C:

    // The kernels DOS versions install, in the order SYS looks for them.
    struct SystemSet {
        std::array<std::string_view, 2> files;
        std::size_t count;
    };
    constexpr SystemSet system_sets[] = {
        { { "IO.SYS", "MSDOS.SYS" }, 2 },
        { { "IBMBIO.COM", "IBMDOS.COM" }, 2 },
        { { "KERNEL.SYS", "" }, 1 },
    };
    constexpr std::string_view shell_name = "COMMAND.COM";
    // DOS 6's compressed-disk drivers: without them on the floppy, a PC whose C:
    // is compressed starts from it without C:.
    constexpr std::string_view compression_drivers[] = { "DRVSPACE.BIN", "DBLSPACE.BIN" };
    constexpr std::uint8_t hidden_system = dos::attr::hidden | dos::attr::sysfile | dos::attr::readonly;

    struct SystemSetFound {
        std::vector<SystemFile> files; // the kernels first
        std::size_t kernels = 0;
    };

    // One file of C:\ for the target: its host file opened when both drives
    // have host files, so that the target copies it without its data passing
    // through here; else its data read.
    bool take_file(Drive& source, const Drive* target, SystemFile& file)
    {
        if (target && target->has_host_files() && source.has_host_files())
            return source.open_host_file({ file.name }, file.host_file) == DosError::none;
        return source.read_file({ file.name }, file.data) == DosError::none;
    }

    // The first complete set in C:\, then COMMAND.COM and the drivers C:\ has;
    // no files when no set is complete.
    SystemSetFound find_system(const Drive* target)
    {
        SystemSetFound found;
        Drive* source = drive_at(source_drive);
        if (!source || source->status() != DosError::none)
            return found;
        std::vector<SystemFile>& files = found.files;
        for (const auto& set : system_sets) {
            files.clear();
            for (std::size_t i = 0; i < set.count; ++i) {
                SystemFile file { std::string(set.files[i]), {}, hidden_system };
                if (!take_file(*source, target, file))
                    break;
                files.push_back(std::move(file));
            }
            if (files.size() == set.count)
                break;
            files.clear();
        }
        if (files.empty())
            return found;
        found.kernels = files.size();
        SystemFile shell { std::string(shell_name), {}, dos::attr::archive };
        if (take_file(*source, target, shell))
            files.push_back(std::move(shell));
        for (std::string_view name : compression_drivers) {
            SystemFile driver { std::string(name), {}, hidden_system };
            if (take_file(*source, target, driver))
                files.push_back(std::move(driver));
        }
        return found;
    }

    struct SysCommand {
        int drive = -1;
        std::string error;
    };

    SysCommand parse_sys(std::string_view arguments)
    {
        SysCommand command;
        std::vector<std::string> words = split_arguments(arguments);
        for (const auto& word : words) {
            if (is_switch(word)) {
                command.error = "Invalid switch - " + upper(word);
                return command;
            }
        }
        if (words.empty()) {
            command.error = message::required_parameter;
        } else if (words.size() > 1) {
            command.error = "Too many parameters - " + upper(words[1]);
        } else if (auto drive = drive_argument(words[0])) {
            command.drive = *drive;
        } else {
            command.error = message::invalid_drive;
        }
        return command;
    }

} // namespace

int transfer_system(int target, const Output& output)
{
    // What SYS says goes to the screen, where the next dialogue clears it, or
    // to NUL: a disk left without its system is said on stderr too.
    // A failure the write-fault record names (write-protected, a full host
    // disk) is said there once.
    bool named = false;
    auto failed = [&](std::string_view text, bool console = false) {
        note_if_damaged(target, {});
        if (!named)
            note("SYS " + std::string(1, drive_letter(target)) + ": did not transfer the system ("
                + std::string(text) + ")");
        if (console)
            output.console_line(text);
        else
            output.line(text);
        return 1;
    };
    Drive* drive = drive_at(target);
    SystemSetFound system = find_system(drive);
    if (system.files.empty())
        return failed(message::no_system);
    if (!drive)
        return fail(output, message::invalid_drive);
    if (DosError status = drive->status(); status != DosError::none)
        return failed(disk_error_text(status, target, false), true);
    // An image keeps the kernel hidden, system and read-only where DOS boot code
    // looks for it; a host folder gets the files plainly copied, as read-only
    // would lock them against the host.
    if (DosError error = drive->transfer_system(system.files, system.kernels); error != DosError::none) {
        named = note_failed_write(target, error, "the system was not transferred to " + drive_name(target));
        if (error == DosError::access_denied)
            return failed(message::no_room_for_system);
        std::string disk = disk_error_text(error, target, true);
        if (!disk.empty())
            return failed(disk, true);
        return failed("Could not copy " + system.files.front().name + " onto target disk");
    }
    // A drive without a boot sector answers with none, and gets none.
    std::string current;
    drive->read_boot_sector(current);
    if (std::string boot = boot_code_to_write(current, dos_boot_sector()); !boot.empty()) {
        if (DosError error = drive->write_boot_code(boot); error != DosError::none) {
            named
                = note_failed_write(target, error, "the boot code was not written to " + drive_name(target));
            return failed(message::unable_to_write_boot);
        }
    }
    note_system_transferred(target);
    output.line(message::system_transferred);
    return 0;
}

int sys(std::string_view arguments, const Output& output)
{
    SysCommand command = parse_sys(arguments);
    if (!command.error.empty())
        return fail(output, command.error);
    if (!drive_at(command.drive))
        return fail(output, message::invalid_drive);
    return transfer_system(command.drive, output);
}

} // namespace platform::programs
