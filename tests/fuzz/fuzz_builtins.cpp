// The input is up to eight command lines for the built-in programs, one a line:
// each line's first byte picks COPY, REN, DEL, FORMAT or SYS, the rest is the
// command's tail. They run through COMMAND.COM /C on a PC whose directory
// drives A: and C: hold symbolic links leading out of them (to files and
// folders beside the drives, by relative and by absolute paths), as well as
// links that stay inside. A sixth kind of line is the host's own doing between
// two commands: a file or folder of a drive (or a drive's folder itself) swapped
// for a link to the outside, its second byte picking which; a seventh is
// COMMAND.COM's whole tail (any command, its own redirections). Nothing outside
// the mapped folders may change.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_pc.h"
#include "platform/dos.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view commands[] = { "COPY ", "REN ", "DEL ", "FORMAT ", "SYS " };
constexpr std::size_t max_lines = 8;
// What a swap line may replace by a link to the outside folder (or, for a
// file, to a file there), by its path below the PC's folder.
constexpr const char* swappable[] = { "drive_C/FILE.TXT", "drive_C/SUB", "drive_C/IO.SYS", "drive_A/FILE.TXT",
    "drive_A/SUB", "drive_A/SUB/INNER.TXT", "drive_A", "drive_C" };

// The PC's folder: the two drives and, beside them, what the links lead to.
const fs::path& root()
{
    static const fs::path path = [] {
        fs::path made = fuzzpc::process_temp_folder("kestrine-fuzz-builtins");
        fs::create_directories(made / "outside" / "DEEP");
        for (const char* name : { "OUTSIDE.TXT", "CONFIG.SYS", "DEEP/SECRET.TXT" })
            std::ofstream(made / "outside" / name) << "outside " << name << "\r\n";
        std::ofstream(made / "BESIDE.TXT") << "beside the drives\r\n";
        return made;
    }();
    return path;
}

void put(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Both drives as each input finds them: a DOS on C: for SYS and FORMAT /S, some
// files, and links of every kind.
void lay_out_drives()
{
    const fs::path& base = root();
    for (char letter : { 'A', 'C' }) {
        fs::path drive = base / (std::string("drive_") + letter);
        std::error_code error;
        fs::remove_all(drive, error);
        fs::remove_all(base / (std::string("moved_") + letter), error);
        fs::create_directories(drive / "SUB");
        put(drive / "FILE.TXT", "file\r\n");
        put(drive / "SUB" / "INNER.TXT", "inner\r\n");
        fs::create_symlink(base / "outside" / "OUTSIDE.TXT", drive / "ABSOUT.TXT");
        fs::create_symlink("../outside/CONFIG.SYS", drive / "RELOUT.SYS");
        fs::create_symlink("../../BESIDE.TXT", drive / "SUB" / "UP.TXT");
        fs::create_directory_symlink(base / "outside", drive / "OUTDIR");
        fs::create_directory_symlink("../../outside/DEEP", drive / "SUB" / "DEEPDIR");
        fs::create_symlink("FILE.TXT", drive / "ALIAS.TXT");
        fs::create_directory_symlink("SUB", drive / "SUBLINK");
        fs::create_symlink(base / "outside" / "MISSING.TXT", drive / "DANGLE.TXT");
    }
    fs::path c = base / "drive_C";
    put(c / "IO.SYS", "io");
    put(c / "MSDOS.SYS", "msdos");
    put(c / "COMMAND.COM", "command");
}

// Everything under the PC's folder but the two drives: each entry's kind,
// mode, link target or content.
std::map<std::string, std::string> outside_state()
{
    std::map<std::string, std::string> state;
    const fs::path& base = root();
    for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        std::string name = fs::relative(path, base).string();
        if (name == "drive_A" || name == "drive_C" || name == "moved_A" || name == "moved_C") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat info { };
        fuzzpc::require(::lstat(path.c_str(), &info) == 0);
        std::ostringstream entry;
        entry << std::oct << info.st_mode << " ";
        if (S_ISLNK(info.st_mode)) {
            entry << fs::read_symlink(path).string();
        } else if (S_ISREG(info.st_mode)) {
            std::ifstream file(path, std::ios::binary);
            entry << file.rdbuf();
        }
        state[name] = entry.str();
    }
    return state;
}

// The host swaps a place of a drive for a link leading out while the run goes
// on; a drive's folder is moved aside first, so what it held stays a drive's.
void swap_for_outside_link(unsigned char pick)
{
    const fs::path& base = root();
    std::string name = swappable[pick % std::size(swappable)];
    fs::path place = base / name;
    std::error_code error;
    bool directory = fs::is_directory(fs::symlink_status(place, error));
    if (name == "drive_A" || name == "drive_C") {
        fs::path moved = base / ("moved_" + name.substr(6));
        if (fs::exists(fs::symlink_status(moved, error)))
            return;
        fs::rename(place, moved, error);
    } else {
        fs::remove_all(place, error);
    }
    if (directory)
        fs::create_directory_symlink(base / "outside", place, error);
    else
        fs::create_symlink(base / "outside" / "OUTSIDE.TXT", place, error);
}

void start()
{
    platform::HostConfig config;
    config.drives['A'] = (root() / "drive_A").string();
    config.drives['C'] = (root() / "drive_C").string();
    config.cd = "C:\\";
    config.scripted = true;
    config.keystrokes = { platform::keys::character('x') };
    config.host_cwd = "/";
    config.env.emplace_back("COMSPEC", "Z:\\COMMAND.COM");
    platform::start(config);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::map<std::string, std::string> before = [] {
        lay_out_drives();
        return outside_state();
    }();
    lay_out_drives();
    start();

    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t line = 0; line < max_lines && !input.empty(); ++line) {
        std::size_t end = input.find('\n');
        std::string_view text = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (text.empty())
            continue;
        const unsigned kind = static_cast<unsigned char>(text[0]) % 7;
        if (kind == 5) {
            swap_for_outside_link(text.size() > 1 ? static_cast<unsigned char>(text[1]) : 0);
            continue;
        }
        if (kind == 6) {
            // The interpreter's whole tail: any command, redirections of its own.
            std::string tail(text.substr(1));
            fuzzpc::returns([&] { dos::exec("Z:\\COMMAND.COM", tail); });
            continue;
        }
        std::string command = "/C " + std::string(commands[kind]) + std::string(text.substr(1)) + " > nul";
        fuzzpc::returns([&] { dos::exec("Z:\\COMMAND.COM", command); });
    }
    fuzzpc::require(outside_state() == before);
    return 0;
}
