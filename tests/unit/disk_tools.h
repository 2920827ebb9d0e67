// Independent readers of disk images for the tests: mtools and fsck.fat, each
// started directly (never through a shell) with standard input from /dev/null.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace disk_tools {

struct ToolResult {
    int status = -1;
    std::string out, err;
    bool ok() const { return status == 0; }
};

inline bool installed(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string candidate = list.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    for (const char* dir : { "/sbin/", "/usr/sbin/" }) {
        if (::access((std::string(dir) + program).c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

inline std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Started with posix_spawn, not fork: a sanitizer build's process maps so
// much that copying its page tables for each of a test's thousands of tool
// runs took most of its time.
inline ToolResult run(const std::string& program, const std::vector<std::string>& arguments)
{
    ToolResult result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    std::vector<char*> argv { const_cast<char*>(program.c_str()) };
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    bool has_path = false;
    for (char** variable = environ; *variable; ++variable) {
        std::string_view text(*variable);
        if (text.starts_with("MTOOLS_SKIP_CHECK="))
            continue;
        has_path = has_path || text.starts_with("PATH=");
        environment.emplace_back(text);
    }
    environment.emplace_back("MTOOLS_SKIP_CHECK=1");
    if (!has_path)
        environment.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.status = 127;
        return result;
    }
    // stderr is small; read it after stdout without deadlock for these tools.
    result.out = read_all(out[0]);
    result.err = read_all(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// mtools on an image ("mdir", "mtype", "mattrib"): -i IMAGE first.
inline ToolResult mtool(
    const std::string& command, const std::string& image, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), { "-i", image });
    return run(command, arguments);
}

// fsck.fat -n: reports, changes nothing; ok when the file system is clean.
inline ToolResult fsck(const std::string& image)
{
    std::string program = installed("fsck.fat") ? "fsck.fat" : "/sbin/fsck.fat";
    return run(program, { "-n", image });
}

} // namespace disk_tools
