// A whole run on a terminal: the program in terminal mode on a pseudo-terminal
// that the input types on, in a child process per input (curses keeps global
// state and signal handlers that must not outlive the run). The run must end
// by itself or, once the typing is done, at a request to terminate, within a
// bound; it must exit with a status and never die of a signal or a sanitizer
// report. Whatever the child wrote on the terminal is shown when it fails.
//
// Input: 4 header bytes (missing ones are 0), then the bytes typed; a NUL byte
// is a pause until the screen is quiet instead of a key. The header's bits:
//   0: bits 0-2 TERM (xterm, xterm-256color, linux, vt100, dumb, an unknown
//      name, screen, xterm-mono)
//   1: bits 0-1 the terminal's size (80 x 25, 132 x 43, 40 x 12, 80 x 24); bit 2
//      at each pause the size alternates between that and 100 x 30
//   2: bits 0-2 the command words (none, M, CHECK, F, N, V, CHECK M, M F);
//      bits 3-4 A: (a fresh floppy: an empty file, missing, a folder, a
//      formatted-looking file of the wrong size)
//   3: bit 0 the locale C instead of C.UTF-8
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fuzz_pc.h"
#include "kestrine/program.h"
#include "platform/host.h"

// The coverage runtime's, when the target is built for coverage: a child that
// ends with _exit writes its counters only when told to, to a file of its own.
extern "C" int __llvm_profile_write_file(void) __attribute__((weak));
extern "C" void __llvm_profile_set_filename(const char*) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr std::size_t header_size = 4;
// Past this the child is asked to end; this much later it counts as hung
// (both together within the -timeout of scripts/fuzz.sh).
constexpr auto typing_bound = std::chrono::seconds(3);
constexpr auto ending_bound = std::chrono::seconds(5);

[[noreturn]] void fail(const char* what, const std::string& output)
{
    std::fprintf(stderr, "fuzz_terminal: %s; the terminal showed:\n%s\n", what, output.c_str());
    std::abort();
}

void write_host(const fs::path& path, std::string_view content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

const fs::path& drive_a_folder()
{
    static const fs::path path = fuzzpc::process_temp_folder("kestrine-fuzz-terminal");
    return path;
}

// The child: the run on the terminal it got as its standard streams.
[[noreturn]] void run_child(const std::uint8_t* header, const std::vector<std::string>& arguments)
{
    static const char* const terms[]
        = { "xterm", "xterm-256color", "linux", "vt100", "dumb", "no-such-terminal", "screen", "xterm-mono" };
    ::setenv("TERM", terms[header[0] % 8], 1);
    ::setenv("LC_ALL", header[3] & 1 ? "C" : "C.UTF-8", 1);
    auto parsed = platform::parse_command_line(arguments);
    if (parsed.kind == platform::ParsedCommandLine::Kind::run) {
        auto start = platform::check_start(parsed.config);
        if (start.error.empty()) {
            platform::start(parsed.config);
            platform::run(kestrine::main);
        } else {
            std::printf("%s\n", start.error.c_str());
        }
    }
    std::fflush(nullptr);
    if (__llvm_profile_write_file && __llvm_profile_set_filename) {
        if (const char* pattern = std::getenv("LLVM_PROFILE_FILE")) {
            __llvm_profile_set_filename(pattern); // its %p is this process now
            __llvm_profile_write_file();
        }
    }
    ::_exit(0);
}

// Reads what the child draws until it has been quiet for a while, it ended
// (false), or the deadline passed.
bool read_until_quiet(int master, std::string& output, clock_type::time_point deadline, int quiet_ms = 30)
{
    char buffer[4096];
    for (;;) {
        auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0)
            return true;
        pollfd fd { master, POLLIN, 0 };
        int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, quiet_ms)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return true;
        ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false; // EIO: the child closed its side
        // Only the end is kept for a report.
        output.append(buffer, static_cast<std::size_t>(got));
        if (output.size() > 65536)
            output.erase(0, output.size() - 32768);
    }
}

// Types the bytes; whatever the child draws meanwhile is read, so that it never
// blocks on a full terminal.
bool type(int master, std::string_view bytes, std::string& output, clock_type::time_point deadline)
{
    while (!bytes.empty()) {
        ssize_t put = ::write(master, bytes.data(), std::min<std::size_t>(bytes.size(), 256));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN)
            return false;
        if (put > 0)
            bytes.remove_prefix(static_cast<std::size_t>(put));
        if (!read_until_quiet(master, output, deadline, put > 0 ? 0 : 10))
            return false;
        if (clock_type::now() >= deadline)
            return true;
    }
    return true;
}

winsize size_of(int choice)
{
    static const unsigned short sizes[][2] = { { 80, 25 }, { 132, 43 }, { 40, 12 }, { 80, 24 } };
    winsize size {};
    size.ws_col = sizes[choice % 4][0];
    size.ws_row = sizes[choice % 4][1];
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t header[header_size] = {};
    std::copy_n(data, std::min(size, header_size), header);
    std::string_view keys(reinterpret_cast<const char*>(data), size);
    keys.remove_prefix(std::min(size, header_size));

    // The PC: C: with a DOS and the user's start-up files, A: as the header says.
    fuzzpc::put("IO.SYS", std::string(1100, 'i'));
    fuzzpc::put("MSDOS.SYS", std::string(300, 'm'));
    fuzzpc::put("COMMAND.COM", std::string(600, 'c'));
    fuzzpc::put("DOS/HIMEM.SYS", "himem");
    fuzzpc::put("CONFIG.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS\r\nDOS=HIGH\r\nFILES=20\r\n");
    fuzzpc::put("AUTOEXEC.BAT", "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\n");
    fs::path a = drive_a_folder() / "a";
    std::error_code error;
    fs::remove_all(a, error);
    switch ((header[2] >> 3) % 4) {
    case 0:
        write_host(a, "");
        break;
    case 1:
        break;
    case 2:
        fs::create_directories(a);
        break;
    default:
        write_host(a, std::string(1000, '\xF6'));
        break;
    }
    std::vector<std::string> arguments
        = { "--drive", "C=" + fuzzpc::drive_c().string(), "--drive", "A=" + a.string(), "--cd=C:\\" };
    static const char* const words[] = { "", "M", "CHECK", "F", "N", "V", "CHECK M", "M F" };
    if (*words[header[2] % 8])
        arguments.emplace_back(words[header[2] % 8]);

    winsize first = size_of(header[1]), other {};
    other.ws_col = 100;
    other.ws_row = 30;
    const bool resize = header[1] & 4;

    int master = -1;
    pid_t child = ::forkpty(&master, nullptr, nullptr, &first);
    if (child < 0)
        std::abort();
    if (child == 0)
        run_child(header, arguments);

    // Typing starts once the child has drawn (or said) something: by then it
    // has its terminal and its signal handlers.
    std::string output;
    auto deadline = clock_type::now() + typing_bound;
    bool alive = true;
    while (alive && output.empty() && clock_type::now() < deadline)
        alive = read_until_quiet(master, output, deadline, 50);
    if (alive)
        alive = read_until_quiet(master, output, deadline);
    bool large = false;
    while (alive && !keys.empty() && clock_type::now() < deadline) {
        std::size_t pause = keys.find('\0');
        alive = type(master, keys.substr(0, pause), output, deadline);
        keys.remove_prefix(pause == std::string_view::npos ? keys.size() : pause + 1);
        if (alive && pause != std::string_view::npos) {
            alive = read_until_quiet(master, output, deadline);
            if (alive && resize) {
                large = !large;
                ::ioctl(master, TIOCSWINSZ, large ? &other : &first);
                alive = read_until_quiet(master, output, deadline);
            }
        }
    }
    // A run that waits for more keys is asked to end, as a closed terminal
    // window asks it.
    if (alive) {
        read_until_quiet(master, output, deadline);
        ::kill(child, SIGTERM);
    }
    auto end = clock_type::now() + ending_bound;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (clock_type::now() >= end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ::close(master);
            fail("the run did not end when asked to", output);
        }
        if (!read_until_quiet(master, output, end, 10))
            ::usleep(1000);
    }
    read_until_quiet(master, output, clock_type::now() + std::chrono::milliseconds(50), 0);
    ::close(master);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(WIFSIGNALED(status) ? "the run died of a signal" : "the run failed a check", output);
    return 0;
}
