// The PC the fuzz targets run on: drive C: in a temp folder made once per
// process, the current directory C:\, one key for an error screen's pause.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/internal.h"

namespace fuzzpc {

namespace fs = std::filesystem;

// A fresh temp folder named after the prefix, removed when the process exits
// normally; a crash leaves it behind.
inline fs::path process_temp_folder(const std::string& prefix)
{
    static struct Cleanup {
        std::vector<fs::path> roots;
        ~Cleanup()
        {
            std::error_code error;
            for (const auto& root : roots)
                fs::remove_all(root, error);
        }
    } cleanup;
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    fs::path made = mkdtemp(pattern.data());
    cleanup.roots.push_back(made);
    return made;
}

inline const fs::path& drive_c()
{
    static const fs::path path = [] {
        fs::path c = process_temp_folder("kestrine-fuzz") / "drive_C";
        fs::create_directories(c);
        return c;
    }();
    return path;
}

// A file on C:, by its host path below the drive ("DOS/HIMEM.SYS").
inline void put(const std::string& name, std::string_view content)
{
    fs::path path = drive_c() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A fresh PC for one input.
inline void start()
{
    platform::HostConfig config;
    config.drives['C'] = drive_c().string();
    config.cd = "C:\\";
    config.scripted = true;
    config.keystrokes = { platform::keys::character('x') };
    config.host_cwd = "/";
    config.env.emplace_back("COMSPEC", "Z:\\COMMAND.COM");
    platform::start(config);
}

// Runs a routine that may end the run (quit, halt, a run-time error); true
// when it returned.
template <typename Routine> bool returns(Routine routine)
{
    try {
        routine();
    } catch (const platform::ProgramEnd&) {
        return false;
    }
    return true;
}

// A broken invariant is a crash the fuzzer reports.
inline void require(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace fuzzpc
