// DOS services as the program sees them. Everything above src/platform/ reaches
// files, drives, the environment and child programs only through this header, so
// the program speaks DOS whatever the host is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bstring.h"

namespace dos {

// DOS error numbers as FindFirst, Exec and the file calls report them.
enum class DosError : std::uint16_t {
    none = 0,
    file_not_found = 2,
    path_not_found = 3,
    access_denied = 5,
    invalid_format = 11, // also: Exec of a program the host cannot run
    invalid_drive = 15,
    no_more_files = 18,
    write_protected = 150, // 150 + critical error 0
    not_ready = 152, // 150 + critical error 2
    general_failure = 162, // 150 + critical error 12
};

constexpr int number(DosError error) { return static_cast<int>(error); }

// Attribute bits of directory entries.
namespace attr {
    constexpr std::uint8_t readonly = 0x01;
    constexpr std::uint8_t hidden = 0x02;
    constexpr std::uint8_t sysfile = 0x04;
    constexpr std::uint8_t volumeid = 0x08;
    constexpr std::uint8_t directory = 0x10;
    constexpr std::uint8_t archive = 0x20;
    constexpr std::uint8_t anyfile = 0x3F;
} // namespace attr

// FindFirst(pattern, attribute): only the DOS error is of interest to the program.
// 0 found, 18 no entry, 3 path not found, 152 no disk, 162 unformatted,
// 15 unmapped drive.
DosError findfirst(std::string_view pattern, std::uint8_t attribute);

// GetEnv: value of an environment variable, name looked up in upper case; "" if absent.
std::string getenv(std::string_view name);

// Exec(program, tail): runs the program and waits; none when it was started.
DosError exec(std::string_view program, std::string_view tail);

// SwapVectors: hands the program's interrupt vectors back around an Exec.
void swapvectors();

// Current directory of a drive (0 = current drive, 1 = A:, ...) as a full path,
// "C:\GAMES\SETUP" or "D:\".
std::string getdir(int drive);

// ChDir: a leading "d:" also makes that drive current. A failure is a run-time
// error that ends the run.
void chdir(std::string_view path);

// The command words of the command tail: their count, and each by number from 1.
int paramcount();
std::string paramstr(int index);

// Text files as DOS's text-file routines give them: lines end at CR (an LF right
// after it is consumed with it), Ctrl-Z ends the file, a line keeps at most 255
// characters. Opening reports an I/O result; a failure in the middle of a file is
// a run-time error that ends the run. The file is read a part at a time, as DOS
// reads it through its buffer, so a reader holds no more than one part and one
// line, however large the file (the rest of a longer line is read past, not kept).
class TextReader {
public:
    TextReader() = default;
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Reset: 0 on success, else the DOS error.
    int open(std::string_view name);
    bool eof();
    Line readln();
    // Whether the line last read was longer than 255 characters (its end skipped).
    bool cut() const { return cut_; }
    void close();

private:
    // Whether a character is there to read; reads the next part when the one
    // held is used up. Inline: it is asked for each line, twice.
    bool more() { return position_ < part_.size() || read_next_part(); }
    bool read_next_part();
    // Takes a part just read as the one held (cut at a Ctrl-Z).
    void hold(std::string part);

    int drive_ = 0;
    std::vector<std::string> path_;
    std::uint64_t next_offset_ = 0; // of the part after the one held
    std::string part_;
    std::size_t position_ = 0; // in part_
    bool at_end_ = false; // no part follows the one held (the file's end, or Ctrl-Z)
    bool open_ = false;
    bool cut_ = false;
};

// Rewrite: a new, empty text file replaces any file of that name. The lines
// written reach the disk whole when the file is closed: until then the file that
// was there before stays as it was. Files that must change together close in two
// steps: each is staged (written whole beside the file it replaces), then each is
// committed (put in place); a writer staged and never committed changes nothing.
class TextWriter {
public:
    TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;
    ~TextWriter();

    // Rewrite: 0 on success, else the DOS error (no disk, write-protected,
    // read-only file, path not found).
    int create(std::string_view name);
    void writeln(std::string_view text);
    // Stage, then commit.
    void close();
    // The first step of close; a failure is run-time error 101 and leaves the
    // old file.
    void stage();
    // The second step; without a staged file it does nothing.
    void commit();
    // Drops what was written or staged and not yet committed: the old file stays.
    void discard();

private:
    struct Staged;
    std::string name_;
    std::string data_;
    bool open_ = false;
    std::unique_ptr<Staged> staged_;
};

// The program's standard output and standard error (handles 1 and 2), written
// through as they are: no translation of line ends. False when the text could
// not be written in full.
bool write_stdout(std::string_view text);
bool write_stderr(std::string_view text);
// IOCTL "get device information" on handle 1: whether standard output is the
// console device (on the host: a terminal) rather than a file or a pipe.
bool stdout_is_console();

// Ends the program: sets the exit code, runs the registered exit procedures
// and never returns.
[[noreturn]] void halt(int code);
// What halt does up to its throw, for a program that returned: the exit code
// set and the exit procedures run.
void run_exit_procedures(int code);

// The exit-procedure chain: the procedure that runs when the program ends
// (after halt or when the program returns). A procedure that wants the chain to
// go on re-registers the one it saved before it registered itself.
using ExitProc = void (*)();
ExitProc exitproc();
void set_exitproc(ExitProc procedure);
// The exit code in force (set by halt; 0 when the program returned).
int exitcode();

} // namespace dos
