// A small PC for unit tests: host folders as drives in a temp directory, a
// scripted keyboard, and a way to run a routine that may end the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/host.h"
#include "platform/internal.h"

namespace testpc {

namespace fs = std::filesystem;

class Pc {
public:
    Pc()
    {
        std::string pattern = (fs::temp_directory_path() / "kestrine-unit-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        config.scripted = true;
        config.env.emplace_back("COMSPEC", "Z:\\COMMAND.COM");
    }
    ~Pc()
    {
        // Drives may hold writes until they are dropped: drop them while their
        // folders still exist.
        platform::HostConfig empty;
        empty.scripted = true;
        empty.host_cwd = "/";
        platform::start(empty);
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root_, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root_, error);
    }
    Pc(const Pc&) = delete;
    Pc& operator=(const Pc&) = delete;

    // The host folder of a directory drive, created and mapped.
    fs::path drive(char letter)
    {
        fs::path path = root_ / (std::string("drive_") + letter);
        fs::create_directories(path);
        config.drives[letter] = path.string();
        return path;
    }
    fs::path host_path(char letter, const std::string& dos_path)
    {
        fs::path path = config.drives.count(letter) ? fs::path(config.drives[letter]) : drive(letter);
        std::string rest = dos_path.size() >= 2 && dos_path[1] == ':' ? dos_path.substr(2) : dos_path;
        std::stringstream parts(rest);
        std::string part;
        while (std::getline(parts, part, '\\')) {
            if (!part.empty())
                path /= part;
        }
        return path;
    }
    void put(char letter, const std::string& dos_path, const std::string& content)
    {
        fs::path path = host_path(letter, dos_path);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    std::string get(char letter, const std::string& dos_path)
    {
        std::ifstream file(host_path(letter, dos_path), std::ios::binary);
        std::ostringstream data;
        data << file.rdbuf();
        return data.str();
    }
    bool exists(char letter, const std::string& dos_path) { return fs::exists(host_path(letter, dos_path)); }
    const fs::path& root() const { return root_; }

    // Sets the PC up with the configuration as it stands (keys, drives, cd ...).
    void start(const std::string& keys = "")
    {
        std::string error;
        if (!platform::parse_key_script(keys, config.keystrokes, error))
            ADD_FAILURE() << "key script " << keys << ": " << error;
        if (config.host_cwd.empty())
            config.host_cwd = "/";
        platform::start(config);
    }

    platform::HostConfig config;

private:
    fs::path root_;
};

// Runs a routine that is expected to end the run; returns the exit code it
// ended with, or -1 when it returned.
inline int exit_code_of(const std::function<void()>& routine)
{
    try {
        routine();
    } catch (const platform::ProgramEnd& end) {
        return end.code;
    }
    return -1;
}

} // namespace testpc
