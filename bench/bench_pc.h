// What the benchmarks share: a small PC in a temp folder, the 105-line start-up
// files they run on, and starting a program and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace benchpc {

// 105 lines each, every kind of line the passes know, in a game player's
// order: what a full store costs.
std::vector<std::string> config_sys_lines();
std::vector<std::string> autoexec_bat_lines();
std::string dos_text(const std::vector<std::string>& lines);

// A temp folder, removed again (write bits restored first) when it goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& data);
std::string read_file(const std::string& path);
void make_directories(const std::string& path);
// Removes what the folder holds, keeping the folder.
void empty_folder(const std::string& path);

// Drive C: of the PC under root/C: DOS stand-ins, the drivers the start-up
// files load, both files and the game's folder with kestrine.ini.
void put_hard_disk(const std::string& root);

// Runs a program (argv[0] a path) with standard input, output and error on
// /dev/null, and returns its exit status.
int run(const std::vector<std::string>& argv);

// Puts a program file back in the state a reboot leaves it in: written out,
// dropped from the page cache, then read again by running it once (argv).
// A program the linker has just written sits in the page cache in whatever
// pieces its writes made, and the page faults of a run, so its time, vary by
// up to a tenth with them; read back from the disk it is the same every time.
// Returns the status of that run.
int as_after_reboot(const std::vector<std::string>& argv);

} // namespace benchpc
