// The input is a host command line, its arguments separated by NUL bytes:
// parse_command_line must give a run, help, the version or a one-line usage
// error, never crash, and never read more of a file than an option can use.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_pc.h"
#include "platform/host.h"

namespace {

// Options that read a file (--keys @FILE, --boot-sector) could be pointed at a
// device that blocks (a terminal, a pipe); the fuzzer is kept to plain paths.
bool names_a_device(std::string_view argument)
{
    for (std::string_view part : { "dev", "proc", "sys", "fd" }) {
        if (argument.find(part) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string_view::npos)
            end = input.size();
        arguments.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (const auto& argument : arguments) {
        if (names_a_device(argument))
            return 0;
    }

    using Kind = platform::ParsedCommandLine::Kind;
    auto parsed = platform::parse_command_line(arguments);
    if (parsed.kind == Kind::usage_error) {
        fuzzpc::require(!parsed.message.empty());
        for (char c : parsed.message)
            fuzzpc::require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        return 0;
    }
    if (parsed.kind == Kind::help)
        fuzzpc::require(platform::usage_text().starts_with("Usage: kestrine"));
    if (parsed.kind == Kind::version)
        fuzzpc::require(!platform::version_text().empty());
    const auto& config = parsed.config;
    for (const auto& [letter, path] : config.drives)
        fuzzpc::require(letter >= 'A' && letter <= 'Y');
    fuzzpc::require(config.boot_sector.empty() || config.boot_sector.size() == 512);
    fuzzpc::require(config.keystrokes.size() <= size);
    fuzzpc::require(
        config.dos_major >= 0 && config.dos_major <= 255 && config.dos_minor >= 0 && config.dos_minor <= 255);
    fuzzpc::require(config.cd.empty() || (config.cd.size() >= 2 && config.cd[1] == ':'));
    return 0;
}
