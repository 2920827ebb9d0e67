/*
 * Runs one mtools command as a child process and collects its exit status and both output streams.
 * run_mtools prepares pipes, arguments, environment and signal state, spawns the tool from the
 * folder mtools_directory found, drains the pipes until both reach their end, and only then waits
 * for the exit. The folder search happens once per process and its result is shared by all later
 * runs and by mtools_installed. A run that fails before the tool starts returns the default
 * ToolResult.
 */
#include "platform/mtools.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

    // Raised at the start of run_mtools, so attempts that never get a tool started are counted
    // too.
    std::atomic<long> runs { 0 };

    // An empty PATH is treated like a missing one.
    std::string search_path()
    {
        const char* path = std::getenv("PATH");
        return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    }

    // The environment the tools see: only what fixes their output format and
    // their naming. A user's ~/.mtoolsrc or MTOOLS_* variables could turn on
    // dotted listings, lower-case names or long names, which the listing parser
    // and the DOS names written would not survive.
    std::vector<std::string> tool_environment()
    {
        return {
            "PATH=" + search_path(),
            "LC_ALL=C",
            "MTOOLSRC=/dev/null",
            "MTOOLS_NO_VFAT=1",
            "MTOOLS_DOTTED_DIR=0",
            "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1",
        };
    }

    // Owns both descriptors. Closing sets the member to -1, so an end closed early is not closed
    // again by the destructor. A copy would close the same descriptors twice, so pass it by
    // reference.
    struct Pipe {
        int read = -1, write = -1;
        bool open()
        {
            int fds[2];
            // Close-on-exec keeps the original descriptors out of the tool; the duplicates made on
            // 1 and 2 do not carry the flag and survive.
            if (::pipe2(fds, O_CLOEXEC) != 0)
                return false;
            read = fds[0];
            write = fds[1];
            return true;
        }
        void close_read()
        {
            if (read >= 0)
                ::close(read);
            read = -1;
        }
        void close_write()
        {
            if (write >= 0)
                ::close(write);
            write = -1;
        }
        ~Pipe()
        {
            close_read();
            close_write();
        }
    };

    // Declared ahead because run_mtools needs it; the definition follows in the reopened unnamed
    // namespace.
    const std::string& mtools_directory();

} // namespace

ToolResult run_mtools(const std::string& command, const std::vector<std::string>& arguments)
{
    ToolResult result;
    ++runs;
    Pipe out, err;
    if (!out.open() || !err.open())
        return result;

    // The pointers in argv refer to the characters of these strings, so argv_text must not change
    // or go away before the spawn. The same holds for env_text and envp.
    std::vector<std::string> argv_text { command };
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    // posix_spawn finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    std::vector<std::string> env_text = tool_environment();
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);

    // A new session without a controlling terminal; signals as a fresh program
    // expects them, whatever the terminal back end has done to ours.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    // The attributes take a copy of the set, so the empty mask is stored before the same variable
    // is filled with the signals to reset. Ignored signals would otherwise stay ignored in the new
    // program.
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGQUIT);
    sigaddset(&signals, SIGTSTP);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    std::string program = mtools_directory() + "/" + command;
    // An empty directory would turn the program path into "/mcopy" at the root, hence the check
    // first. posix_spawn returns its error number directly, so ENOENT fits the same test.
    int spawned = mtools_installed()
        ? ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())
        : ENOENT;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Our write ends must be closed before reading: while one is open here, the pipes never report
    // their end and the loop below would not finish.
    out.close_write();
    err.close_write();
    if (spawned != 0)
        return result;

    // Both pipes are watched together. Reading one to its end first could deadlock once the tool
    // fills the other and blocks.
    std::array<pollfd, 2> fds { pollfd { out.read, POLLIN, 0 }, pollfd { err.read, POLLIN, 0 } };
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // poll skips negative descriptors, which is how a finished pipe drops out. A hangup
            // still leads to a read, since buffered output may remain.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            // End of file or a read error retires this pipe; the descriptor itself is closed by
            // Pipe.
            if (count <= 0) {
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
    int status = 0;
    // Reaps the child so no zombie is left. An interrupted wait is repeated; another failure
    // leaves status at -1 with the output already collected.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return result;
    }
    // Follows the shell's convention: exit code 1 gives 1, death by signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

namespace {

    // The folder on PATH that holds the mtools commands, looked up once: every
    // later run starts its command from there instead of trying each folder.
    const std::string& mtools_directory()
    {
        // Initialised on the first call, so a later change of PATH has no effect on the folder.
        static const std::string directory = [] {
            std::string path = search_path();
            std::size_t start = 0;
            // For "/usr/bin:/bin", size 13, start goes 0, 9, 14: two candidates, then the loop
            // ends.
            while (start <= path.size()) {
                std::size_t end = path.find(':', start);
                if (end == std::string::npos)
                    end = path.size();
                std::string candidate = path.substr(start, end - start);
                start = end + 1;
                if (candidate.empty())
                    continue;
                std::string program = candidate + "/mcopy";
                struct stat info { };
                // mcopy stands for the whole set of tools. Directories can pass the execute check
                // too, so a regular file is required.
                if (::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                    && ::access(program.c_str(), X_OK) == 0)
                    return candidate;
            }
            return std::string();
        }();
        return directory;
    }

} // namespace

bool mtools_installed() { return !mtools_directory().empty(); }

long mtools_runs() { return runs.load(); }

} // namespace platform
