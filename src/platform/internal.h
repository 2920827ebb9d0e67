// What the parts of the platform layer tell each other; nothing above
// src/platform/ includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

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
// drive and directories from the configuration.
void setup_dos(const HostConfig& config);

// --- console (screen model, back ends, keyboard) ---
void setup_console(const HostConfig& config);
// The run has ended: the last snapshot ("exit C" or "warm boot"), the terminal restored.
void console_shutdown(int exit_code, bool warm_boot);
void console_set_cursor_shape(std::uint8_t top, std::uint8_t bottom);
// BIOS keyboard: whether a keystroke waits, and reading one (AH scan code,
// AL character), waiting for it.
bool console_keystroke_waiting();
std::uint16_t console_read_keystroke();

// --- host (host.cpp) ---
// A failure no routine of the program handles: the run ends with this code
// through the exit procedures, and "Runtime error N" is shown.
[[noreturn]] void run_time_error(int number);

} // namespace platform

namespace platform {

// A keystroke as the BIOS keyboard buffer holds it: scan code in the high byte,
// character in the low byte. Ctrl-Break is the word 0000h, as the BIOS stores it.
constexpr std::uint16_t ctrl_break_keystroke = 0x0000;

// Reads a key script (host.md: characters, <names>, blanks ignored). False with
// a message for a name that is not a key.
bool parse_key_script(const std::string& script, std::vector<std::uint16_t>& keystrokes, std::string& error);

} // namespace platform
