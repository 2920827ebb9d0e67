// A whole multi-boot run (command word M) on a random CONFIG.SYS, AUTOEXEC.BAT
// and settings file, the input split into the three at its first two NUL bytes.
// No line of the user's files may be lost: after the run each file on C: is
// either as it was, or a boot menu whose NORMAL section holds every line of the
// old file unchanged (blank lines after the 105th excepted, which DOS runs as
// nothing).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_pc.h"
#include "kestrine/program.h"

namespace {

using Lines = std::vector<std::string>;

// The lines as DOS reads a text file: CR ends a line (an LF right after it goes
// with it), a lone LF is a character of the line, Ctrl-Z ends the file.
Lines dos_lines(std::string_view text)
{
    text = text.substr(0, text.find('\x1a'));
    Lines lines;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\r', position);
        if (end == std::string_view::npos)
            end = text.size();
        lines.emplace_back(text.substr(position, end - position));
        position = end;
        if (position < text.size()) {
            ++position;
            if (position < text.size() && text[position] == '\n')
                ++position;
        }
    }
    return lines;
}

// A lone LF is a character of a DOS line, and as little a loss as a blank.
bool blank(const std::string& line) { return line.find_first_not_of(" \t\n") == std::string::npos; }

// The lines of the old file that a menu must hold: all of them, but for blank
// ones after the 105th.
Lines kept_lines(std::string_view old)
{
    Lines lines = dos_lines(old);
    while (lines.size() > 105 && blank(lines.back()))
        lines.pop_back();
    return lines;
}

// Lines first..first+size of written equal the old file's lines, and the lines
// of after follow them.
bool holds(const Lines& written, std::size_t first, const Lines& old, const Lines& after)
{
    if (written.size() < first + old.size() + after.size())
        return false;
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (written[first + i] != old[i])
            return false;
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (written[first + old.size() + i] != after[i])
            return false;
    }
    return true;
}

void check_config(std::string_view old, const std::string& now)
{
    if (now == old)
        return;
    const Lines written = dos_lines(now);
    fuzzpc::require(written.size() >= 6 && written[0] == "[MENU]" && written[5] == "[NORMAL]");
    fuzzpc::require(holds(written, 6, kept_lines(old), { " ", "[QUARVENTOS]" }));
}

void check_autoexec(std::string_view old, const std::string& now)
{
    if (now == old)
        return;
    const Lines written = dos_lines(now);
    fuzzpc::require(written.size() >= 3 && written[0] == "GOTO %CONFIG%" && written[2] == ":NORMAL");
    fuzzpc::require(holds(written, 3, kept_lines(old), { "GOTO END", " ", ":QUARVENTOS" }));
}

std::string read_back(const char* name)
{
    std::ifstream file(fuzzpc::drive_c() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto first = input.find('\0');
    std::string_view config = input.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    auto second = rest.find('\0');
    std::string_view autoexec = rest.substr(0, second);
    std::string_view settings
        = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    std::error_code error;
    for (const char* name : { "CONFIG.ATS", "AUTOEXEC.ATS" })
        std::filesystem::remove(fuzzpc::drive_c() / name, error);
    fuzzpc::put("CONFIG.SYS", config);
    fuzzpc::put("AUTOEXEC.BAT", autoexec);
    fuzzpc::put("KESTRINE.INI", settings);

    platform::HostConfig host;
    host.drives['C'] = fuzzpc::drive_c().string();
    host.cd = "C:\\";
    host.scripted = true;
    host.keystrokes = { platform::keys::enter, platform::keys::space }; // on to the analysis, then the reboot
    host.host_cwd = "/";
    host.command_tail = "M";
    host.env.emplace_back("COMSPEC", "Z:\\COMMAND.COM");
    platform::start(host);
    fuzzpc::returns([] { kestrine::main(); });
    // Dropping the drives puts whatever they still hold on the host.
    platform::HostConfig none;
    none.scripted = true;
    none.host_cwd = "/";
    platform::start(none);

    check_config(config, read_back("CONFIG.SYS"));
    check_autoexec(autoexec, read_back("AUTOEXEC.BAT"));
    return 0;
}
