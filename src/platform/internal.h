// What the parts of the platform layer tell each other; nothing above
// src/platform/ includes this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/keys.h"

namespace platform {

// Thrown by halt and by the warm boot to unwind to run(), which ends the process.
struct ProgramEnd {
    int code;
    bool warm_boot;
};

// The configuration the PC was started with.
const HostConfig& host_config();

// --- drives and DOS services (dos.cpp, drives) ---
// Builds the letter table (Z: included), the environment and the current
// drive and directories from the configuration: the usage error of a --cd
// that names no directory, else empty.
std::string setup_dos(const HostConfig& config);

// --- console (screen model, back ends, keyboard) ---
void setup_console(const HostConfig& config);
// The run has ended: the last snapshot ("exit C" or "warm boot"), the terminal restored.
void console_shutdown(int exit_code, bool warm_boot);
// Whether a snapshot could not be written to the --screen file.
bool console_screen_file_failed();
void console_set_cursor_shape(std::uint8_t top, std::uint8_t bottom);
// BIOS keyboard: whether a keystroke waits, and reading one (AH scan code,
// AL character), waiting for it.
bool console_keystroke_waiting();
std::uint16_t console_read_keystroke();

// --- host (host.cpp) ---
// A failure no routine of the program handles: the run ends with this code
// through the exit procedures, and "Runtime error N" is shown.
[[noreturn]] void run_time_error(int number);

// --- host_options.cpp ---
// A text for one line on stderr: control characters shown in caret form.
std::string printable(const std::string& text);
// Whether the command tail holds the word V (words as DOS splits them, any case).
bool has_word_v(std::string_view tail);

} // namespace platform

namespace platform {

// Ctrl-Break as the keyboard buffer holds it (see keys.h).
constexpr Keystroke ctrl_break_keystroke = keys::ctrl_break;

// Reads a key script: each character is the key that types it, "<name>" a
// special key of named_keys, blanks, tabs and line ends are ignored. False with
// a one-line message for a name that is not a key.
bool parse_key_script(std::string_view script, std::vector<Keystroke>& keystrokes, std::string& error);

} // namespace platform
