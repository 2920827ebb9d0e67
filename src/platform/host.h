// The host side of the platform: the command line of the Linux program, setting
// up the PC it plays, and running the DOS program on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/vm_config.h"

namespace platform {

enum class WindowsMode { none, realstd, enhanced, win386 };
enum class MouseMode { none, iret, driver };
// --explain: what a run would write and why, printed instead of a run.
enum class ExplainForm { none, text, json };

struct HostConfig {
    std::map<char, std::string> drives; // 'A'..'Y' -> host directory or image file
    std::string cd; // DOS drive and directory at start; empty: default
    std::vector<std::pair<std::string, std::string>> env; // in order; empty value removes
    bool scripted = false; // --keys given
    std::vector<std::uint16_t> keystrokes; // the key script, read once on the command line
    std::string screen_file; // --screen
    int dos_major = 6, dos_minor = 22;
    WindowsMode windows = WindowsMode::none;
    MouseMode mouse = MouseMode::none;
    std::string cdrom; // drive letters of the CD-ROM extensions; empty: not loaded
    std::string boot_sector; // --boot-sector file
    std::string command_tail; // the non-option arguments joined with single spaces
    std::string host_cwd; // the host working directory, for the default --cd
    bool start_notes = false; // start says on stderr what the run will not find (command-line runs)
    ExplainForm explain = ExplainForm::none; // --explain[=json]
    std::string vm; // --vm PATH
    VmUse vm_use; // what --vm gave each drive; its new floppy is made at start
};

struct ParsedCommandLine {
    enum class Kind { run, help, version, usage_error } kind = Kind::run;
    HostConfig config;
    std::string message; // the usage error, naming the option
};

ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);
std::string usage_text();
std::string version_text();

// What the host checks of a parsed command line before the PC starts: the
// drives' host paths, --cd, --screen and, for a run that reads keys, the
// keyboard and the terminal. error is the usage error (empty: the run may
// start); notes are lines for stderr about what the run will find.
struct StartCheck {
    std::string error;
    std::vector<std::string> notes;
};
StartCheck check_start(const HostConfig& config, bool needs_keyboard = true);

// Sets up the PC of the configuration: drives, environment, current directory,
// keyboard and screen. Tests call it with a scripted keyboard. Returns the usage
// error of what only the drives can tell (a --cd that names no directory there),
// and then the PC is not to be run; else empty.
std::string start(const HostConfig& config);

// What --vm gave the drives of the PC set up by start (its file empty: no --vm).
const VmUse& vm_use();

// Runs the DOS program on the PC set up by start, through its exit procedures,
// and returns the process's exit status. The terminal (if any) is restored.
int run(void (*program)());

} // namespace platform
