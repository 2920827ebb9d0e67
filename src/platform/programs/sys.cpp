// SYS d:: copies the system files of the DOS installed on C: to the root of d:.
#include <array>

#include "platform/dos_state.h"
#include "platform/internal.h"
#include "platform/programs/programs.h"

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

    struct SystemFile {
        std::string name;
        std::string data;
        bool kernel;
    };

    // The first complete set in C:\, then COMMAND.COM when C:\ has it; empty when
    // no set is complete.
    std::vector<SystemFile> find_system()
    {
        std::vector<SystemFile> files;
        Drive* source = drive_at(source_drive);
        if (!source || source->status() != DosError::none)
            return files;
        for (const auto& set : system_sets) {
            files.clear();
            for (std::size_t i = 0; i < set.count; ++i) {
                SystemFile file { std::string(set.files[i]), {}, true };
                if (source->read_file({ file.name }, file.data) != DosError::none)
                    break;
                files.push_back(std::move(file));
            }
            if (files.size() == set.count)
                break;
            files.clear();
        }
        if (files.empty())
            return files;
        SystemFile shell { std::string(shell_name), {}, false };
        if (source->read_file({ shell.name }, shell.data) == DosError::none)
            files.push_back(std::move(shell));
        return files;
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
            command.error = "Required parameter missing";
        } else if (words.size() > 1) {
            command.error = "Too many parameters - " + upper(words[1]);
        } else if (auto drive = drive_argument(words[0])) {
            command.drive = *drive;
        } else {
            command.error = "Invalid drive specification";
        }
        return command;
    }

} // namespace

int transfer_system(int target, const Output& output)
{
    std::vector<SystemFile> files = find_system();
    if (files.empty()) {
        output.line("No system on default drive");
        return 1;
    }
    Drive* drive = drive_at(target);
    if (!drive) {
        output.line("Invalid drive specification");
        return 1;
    }
    if (DosError status = drive->status(); status != DosError::none) {
        output.console_line(disk_error_text(status, target, false));
        return 1;
    }
    // An image keeps the kernel hidden, system and read-only; a host folder
    // could keep only read-only, which would lock the files against the host,
    // so there the files are plainly copied.
    const bool attributes = drive->is_image();
    constexpr std::uint8_t kernel_attributes = dos::attr::hidden | dos::attr::sysfile | dos::attr::readonly;
    for (const auto& file : files) {
        if (attributes)
            drive->set_attribute({ file.name }, 0); // a kernel already there is replaced
        DosError error = drive->write_file({ file.name }, file.data);
        if (error == DosError::none && attributes && file.kernel)
            error = drive->set_attribute({ file.name }, kernel_attributes);
        if (error != DosError::none) {
            std::string disk = disk_error_text(error, target, true);
            if (!disk.empty())
                output.console_line(disk);
            else
                output.line("Could not copy " + file.name + " onto target disk");
            return 1;
        }
    }
    if (const std::string& boot = host_config().boot_sector; !boot.empty()) {
        if (drive->write_boot_code(boot) != DosError::none) {
            output.line("Unable to write BOOT");
            return 1;
        }
    }
    output.line("System transferred");
    return 0;
}

int sys(std::string_view arguments, const Output& output)
{
    SysCommand command = parse_sys(arguments);
    if (!command.error.empty()) {
        output.line(command.error);
        return 1;
    }
    if (!drive_at(command.drive)) {
        output.line("Invalid drive specification");
        return 1;
    }
    return transfer_system(command.drive, output);
}

} // namespace platform::programs
