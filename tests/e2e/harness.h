// End-to-end tests run the built kestrine on a small PC made in a temp folder:
// directories (or images) as drives, a key script, and the screen snapshots it
// writes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// One snapshot of the 80 x 25 screen.
struct Screen {
    int number = 0;
    std::string event; // "key", "exit C" or "warm boot"
    int x = 0, y = 0; // cursor, 1-based
    bool shown = false;
    std::vector<std::u32string> rows; // 25 rows of 80 code points
    std::vector<std::string> fg; // 25 rows of 80 hex digits
    std::vector<std::string> bg; // 25 rows of 80 digits

    // The text of row y from column x, len cells, as UTF-8 (1-based).
    std::string text(int x, int y, int len) const;
    // The whole row, trailing blanks removed, as UTF-8.
    std::string line(int y) const;
    char fg_at(int x, int y) const { return fg[y - 1][x - 1]; }
    char bg_at(int x, int y) const { return bg[y - 1][x - 1]; }
    // Whether some row holds text.
    bool contains(const std::string& text) const;
};

std::vector<Screen> parse_screens(const std::string& text);

struct Run {
    int status = -1;
    std::string out, err;
    std::vector<Screen> screens;
    const Screen& last() const { return screens.back(); }
};

// Runs a program with these arguments, standard input from /dev/null, and
// returns its exit status and output.
Run run_program(const std::vector<std::string>& argv);

// A PC in a fresh temp folder, removed again at the end of the test.
class TempPc {
public:
    TempPc();
    ~TempPc();
    TempPc(const TempPc&) = delete;
    TempPc& operator=(const TempPc&) = delete;

    const fs::path& root() const { return root_; }
    // The host directory of a directory drive (created, and mapped in run()).
    fs::path drive(char letter);
    // Maps a drive letter to some other host path (an image file, a missing folder).
    void map(char letter, const fs::path& host_path);
    // A file on a directory drive; the DOS path's folders are created.
    void put(char letter, const std::string& dos_path, const std::string& content);
    std::string get(char letter, const std::string& dos_path) const;
    bool exists(char letter, const std::string& dos_path) const;
    fs::path host_path(char letter, const std::string& dos_path) const;

    // Runs kestrine with the mapped drives, the key script (an empty one: every
    // wait for a key is Ctrl-Break) and a screen file, plus the extra arguments.
    Run run(const std::vector<std::string>& arguments, const std::string& keys = "");
    // A command the next runs start kestrine through ("strace", "-e", ...);
    // empty: kestrine itself.
    void wrap(std::vector<std::string> command) { wrapper_ = std::move(command); }

private:
    std::vector<std::string> wrapper_;
    fs::path root_;
    std::vector<std::pair<char, fs::path>> drives_;
    int runs_ = 0;
};

// A DOS text file: each line followed by CR LF.
std::string dos_lines(std::initializer_list<std::string> lines);
std::string dos_lines(const std::vector<std::string>& lines);
// Splits a DOS text file back into lines; fails the test unless every line
// ends in CR LF.
std::vector<std::string> split_dos_lines(const std::string& text);

// The keys of the standard runs, in one place: every dialogue that a full run
// puts in front of the analysis or behind it is answered here.
namespace keys {
    // A whole boot-disk or multi-boot run on a ready disk, ending at the report
    // with the space bar (reboot) or Esc.
    std::string standard_run(bool reboot);
    // The keys that bring a full run on a ready disk up to the analysis.
    std::string to_analysis();
} // namespace keys

// The path of the built kestrine and of the source tree.
std::string kestrine_binary();
// The same program linked against the shared C library, which a preloaded
// library such as faketime reaches (the program itself is static).
std::string preloadable_kestrine_binary();
// What goes before a tracer or preloader (strace, faketime) in a command: an
// AddressSanitizer build of the program finds no leaks under ptrace and
// wants its runtime first among the libraries, so it is told not to mind.
std::vector<std::string> sanitizer_quiet_prefix();
// The wrapper (TempPc::wrap) that has strace kill the program at the when-th
// call of one system call ("renameat2"), and trace nothing else.
std::vector<std::string> killed_at_call(const std::string& strace, const std::string& call, int when);
// No file is left under a temporary name (a dot name) in the folder of drive A:.
void expect_no_temporary_files(TempPc& pc);
std::string source_dir();

} // namespace e2e
