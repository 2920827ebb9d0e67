// The drives that are not host storage: drive Z:, the platform's own read-only
// drive with the built-in programs, and the drive without a disk (an unmapped
// A: or B:, an image drive whose image cannot be used).
#include "platform/dos_state.h"

namespace platform {

namespace {

    // What the built-ins hold as files: a program that ends at once (MOV AX,4C00h;
    // INT 21h), so that a copy of one is a well-formed .COM file.
    constexpr std::string_view program_image = "\xB8\x00\x4C\xCD\x21";

    class SystemDrive final : public Drive {
    public:
        DosError status() override { return DosError::none; }
        DosError list(const DosPath& directory, std::vector<DirEntry>& entries) override
        {
            entries.clear();
            if (!directory.empty())
                return DosError::path_not_found;
            for (std::string_view name : builtin_program_names)
                entries.push_back({ std::string(name), dos::attr::archive | dos::attr::readonly,
                    static_cast<std::uint32_t>(program_image.size()) });
            return DosError::none;
        }
        DosError read_file(const DosPath& file, std::string& data) override
        {
            data.clear();
            if (file.size() != 1)
                return file.size() > 1 ? DosError::path_not_found : DosError::file_not_found;
            for (std::string_view name : builtin_program_names) {
                if (file[0] == name) {
                    data = program_image;
                    return DosError::none;
                }
            }
            return DosError::file_not_found;
        }
        DosError check_create(const DosPath&) override { return DosError::write_protected; }
        DosError write_file(const DosPath&, std::string_view) override { return DosError::write_protected; }
        DosError remove_file(const DosPath&) override { return DosError::write_protected; }
        DosError rename_file(const DosPath&, const std::string&) override
        {
            return DosError::write_protected;
        }
        DosError set_attribute(const DosPath&, std::uint8_t) override { return DosError::write_protected; }
        DosError format(std::string_view) override { return DosError::write_protected; }
    };

    class EmptyDrive final : public Drive {
    public:
        DosError status() override { return DosError::not_ready; }
        DosError list(const DosPath&, std::vector<DirEntry>& entries) override
        {
            entries.clear();
            return DosError::not_ready;
        }
        DosError read_file(const DosPath&, std::string& data) override
        {
            data.clear();
            return DosError::not_ready;
        }
        DosError check_create(const DosPath&) override { return DosError::not_ready; }
        DosError write_file(const DosPath&, std::string_view) override { return DosError::not_ready; }
        DosError remove_file(const DosPath&) override { return DosError::not_ready; }
        DosError rename_file(const DosPath&, const std::string&) override { return DosError::not_ready; }
        DosError set_attribute(const DosPath&, std::uint8_t) override { return DosError::not_ready; }
        DosError format(std::string_view) override { return DosError::not_ready; }
        DosError write_boot_code(const std::string&) override { return DosError::not_ready; }
    };

} // namespace

std::unique_ptr<Drive> make_system_drive() { return std::make_unique<SystemDrive>(); }
std::unique_ptr<Drive> make_empty_drive() { return std::make_unique<EmptyDrive>(); }

} // namespace platform
