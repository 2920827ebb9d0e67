/*
 * Gives the tests a throwaway PC and a way to run the program on it. TempPc keeps a list of drive
 * letters and host paths; put, get and exists resolve DOS paths through that list, and run turns
 * it into command-line options. From there run_program forks the process and collects its output
 * and status, and parse_screens turns the snapshot file into Screen objects. Snapshot rows are
 * held as code points, so that columns can be indexed, and go back to UTF-8 when a test reads
 * them.
 */
#include "e2e/harness.h"

#include "common/host_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

using testhost::read_file;

namespace {

    // Encodes by range, one to four bytes. U+2588 takes the three-byte branch and becomes E2 96
    // 88: the top 4 bits, then two groups of 6.
    std::string to_utf8(char32_t c)
    {
        std::string out;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        return out;
    }

    // The lead byte gives the count of continuation bytes, each adding 6 bits. One element per
    // character is what lets a row's size and index stand for screen columns.
    std::u32string from_utf8(const std::string& text)
    {
        std::u32string out;
        for (std::size_t i = 0; i < text.size();) {
            auto c = static_cast<unsigned char>(text[i]);
            char32_t code = 0;
            int extra = 0;
            if (c < 0x80) {
                code = c;
            } else if ((c & 0xE0) == 0xC0) {
                code = c & 0x1F;
                extra = 1;
            } else if ((c & 0xF0) == 0xE0) {
                code = c & 0x0F;
                extra = 2;
            } else {
                code = c & 0x07;
                extra = 3;
            }
            ++i;
            // The size check ends a sequence that the text cuts short, keeping the bits gathered
            // so far.
            for (int k = 0; k < extra && i < text.size(); ++k, ++i)
                code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
            out.push_back(code);
        }
        return out;
    }

} // namespace

std::string Screen::text(int x0, int y0, int len) const
{
    std::string out;
    // Rows count from 1; at() throws for a row outside the snapshot instead of reading past it.
    const auto& row = rows.at(y0 - 1);
    // Clips at the row's end: from column 78 of an 80-cell row, a len of 10 yields 3 cells.
    for (int i = 0; i < len && x0 - 1 + i < static_cast<int>(row.size()); ++i)
        out += to_utf8(row[x0 - 1 + i]);
    return out;
}

std::string Screen::line(int y0) const
{
    std::u32string row = rows.at(y0 - 1);
    while (!row.empty() && row.back() == U' ')
        row.pop_back();
    std::string out;
    for (char32_t c : row)
        out += to_utf8(c);
    return out;
}

// Searches row by row, so text that wraps onto the next row is not found, nor are blanks at a
// row's end, which line() has trimmed.
bool Screen::contains(const std::string& needle) const
{
    for (int y0 = 1; y0 <= static_cast<int>(rows.size()); ++y0) {
        if (line(y0).find(needle) != std::string::npos)
            return true;
    }
    return false;
}

std::vector<Screen> parse_screens(const std::string& text)
{
    std::vector<Screen> screens;
    std::istringstream in(text);
    std::string header;
    while (std::getline(in, header)) {
        // Empty lines are skipped only here, between snapshots; inside one, each line read counts
        // as a row.
        if (header.empty())
            continue;
        Screen screen;
        // === screen N: EVENT, cursor X,Y shown|hidden
        auto colon = header.find(": ");
        auto cursor = header.rfind(", cursor ");
        EXPECT_EQ(header.rfind("=== screen ", 0), 0u) << header;
        // Without both marks the offsets below would be meaningless, so parsing stops and returns
        // the snapshots read so far.
        if (colon == std::string::npos || cursor == std::string::npos)
            break;
        // 11 is the length of "=== screen ", and 9 below that of ", cursor ". From "=== screen 3:
        // exit 0, cursor 5,12 shown" come number 3, event "exit 0", x 5, y 12 and shown true.
        screen.number = std::stoi(header.substr(11, colon - 11));
        screen.event = header.substr(colon + 2, cursor - colon - 2);
        std::string rest = header.substr(cursor + 9);
        auto comma = rest.find(',');
        auto blank = rest.find(' ');
        screen.x = std::stoi(rest.substr(0, comma));
        screen.y = std::stoi(rest.substr(comma + 1, blank - comma - 1));
        screen.shown = rest.substr(blank + 1) == "shown";
        std::string row;
        for (int i = 0; i < 25 && std::getline(in, row); ++i) {
            screen.rows.push_back(from_utf8(row));
            EXPECT_EQ(screen.rows.back().size(), 80u) << "screen " << screen.number << " row " << i + 1;
        }
        std::getline(in, row);
        EXPECT_EQ(row, "--- foreground");
        for (int i = 0; i < 25 && std::getline(in, row); ++i)
            screen.fg.push_back(row);
        std::getline(in, row);
        EXPECT_EQ(row, "--- background");
        for (int i = 0; i < 25 && std::getline(in, row); ++i)
            screen.bg.push_back(row);
        screens.push_back(std::move(screen));
    }
    return screens;
}

Run run_program(const std::vector<std::string>& argv)
{
    Run result;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        std::vector<char*> args = testhost::exec_arguments(argv);
        execv(args[0], args.data());
        // Reached only if execv fails. _exit skips the exit handlers and buffered output that the
        // child inherited from the test process.
        _exit(127);
    }
    // The parent must drop its write ends, or read would never report end of file and the loop
    // below would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Both pipes are watched together: draining one first could deadlock with a child blocked on
    // the other, full one.
    std::array<pollfd, 2> fds { pollfd { out_pipe[0], POLLIN, 0 }, pollfd { err_pipe[0], POLLIN, 0 } };
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0)
            break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so a finished pipe stays in its slot and
                // index 0 still means standard output.
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported as a shell does it: SIGKILL (9) gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempPc::TempPc()
{
    std::string pattern = (fs::temp_directory_path() / "kestrine-e2e-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, hence the writable buffer.
    char* made = mkdtemp(pattern.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    root_ = made;
}

TempPc::~TempPc()
{
    // The error_code overloads keep the destructor from throwing. A folder gets its permissions
    // before the iterator steps into it.
    std::error_code error;
    // Read-only files of a test must not keep the folder alive.
    for (auto it = fs::recursive_directory_iterator(root_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root_, error);
}

// A letter already mapped returns its path unchanged, even one set by map(); otherwise a folder
// such as drive_C is created and mapped.
fs::path TempPc::drive(char letter)
{
    for (const auto& [l, path] : drives_) {
        if (l == letter)
            return path;
    }
    fs::path path = root_ / (std::string("drive_") + letter);
    fs::create_directories(path);
    drives_.emplace_back(letter, path);
    return path;
}

void TempPc::map(char letter, const fs::path& host_path)
{
    for (auto& [l, path] : drives_) {
        if (l == letter) {
            path = host_path;
            return;
        }
    }
    drives_.emplace_back(letter, host_path);
}

// The letter argument picks the drive; a "C:" in the DOS path is merely dropped. For 'C' and
// "C:\GAME\A.TXT" the result is drive_C/GAME/A.TXT, with the empty part before the first backslash
// skipped and case kept.
fs::path TempPc::host_path(char letter, const std::string& dos_path) const
{
    fs::path path;
    for (const auto& [l, p] : drives_) {
        if (l == letter)
            path = p;
    }
    std::string rest = dos_path;
    if (rest.size() >= 2 && rest[1] == ':')
        rest = rest.substr(2);
    std::stringstream parts(rest);
    std::string part;
    while (std::getline(parts, part, '\\')) {
        if (!part.empty())
            path /= part;
    }
    return path;
}

void TempPc::put(char letter, const std::string& dos_path, const std::string& content)
{
    // Maps the drive first, since host_path only looks up existing mappings.
    drive(letter);
    fs::path path = host_path(letter, dos_path);
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

std::string TempPc::get(char letter, const std::string& dos_path) const
{
    return read_file(host_path(letter, dos_path));
}

bool TempPc::exists(char letter, const std::string& dos_path) const
{
    return fs::exists(host_path(letter, dos_path));
}

std::vector<std::string> sanitizer_quiet_prefix()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    std::string quiet = options && *options ? std::string(options) + ":" : std::string();
    return { "/usr/bin/env", "ASAN_OPTIONS=" + quiet + "detect_leaks=0:verify_asan_link_order=0" };
}

std::vector<std::string> killed_at_call(const std::string& strace, const std::string& call, int when)
{
    // Sending the trace to /dev/null keeps it off standard error, which the tests compare.
    return { strace, "-o", "/dev/null", "-e", "trace=" + call, "-e",
        "inject=" + call + ":signal=KILL:when=" + std::to_string(when) };
}

void expect_no_temporary_files(TempPc& pc)
{
    // Looks at the top level only, not in subfolders.
    for (const auto& entry : fs::directory_iterator(pc.drive('A')))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

Run TempPc::run(const std::vector<std::string>& arguments, const std::string& keys)
{
    // A new number for each run, so that a run never reads the snapshots of an earlier one.
    fs::path screen_file = root_ / ("screens-" + std::to_string(++runs_) + ".txt");
    std::vector<std::string> argv;
    if (!wrapper_.empty())
        argv = sanitizer_quiet_prefix();
    // The order matters: environment prefix, wrapper, program, then the program's own options.
    argv.insert(argv.end(), wrapper_.begin(), wrapper_.end());
    argv.push_back(kestrine_binary());
    for (const auto& [letter, path] : drives_)
        argv.push_back("--drive=" + std::string(1, letter) + "=" + path.string());
    // Always a key script, empty or not: without one a run has no keyboard.
    argv.push_back("--keys=" + keys);
    argv.push_back("--screen=" + screen_file.string());
    for (const auto& a : arguments)
        argv.push_back(a);
    Run result = run_program(argv);
    result.screens = parse_screens(read_file(screen_file));
    return result;
}

std::string dos_lines(std::initializer_list<std::string> lines)
{
    // The explicit vector selects the other overload; passing lines on would call this one again.
    return dos_lines(std::vector<std::string>(lines));
}

std::string dos_lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += line + "\r\n";
    return out;
}

// A final CR LF adds no empty line: "A\r\nB\r\n" gives two lines, and empty text none. An
// unterminated rest fails the test but is still returned.
std::vector<std::string> split_dos_lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "line without CR LF at the end: " << text.substr(start);
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

namespace keys {
    // The opening dialogue takes any key; the report takes the space bar or Esc.
    std::string to_analysis() { return "<enter>"; }
    std::string standard_run(bool reboot) { return to_analysis() + (reboot ? "<space>" : "<esc>"); }
} // namespace keys

std::string kestrine_binary() { return KESTRINE_BIN; }
std::string preloadable_kestrine_binary() { return KESTRINE_PRELOADABLE_BIN; }
std::string source_dir() { return KESTRINE_SOURCE_DIR; }

} // namespace e2e
