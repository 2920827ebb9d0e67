// The console's back ends: where the keys come from and where the screen model
// is shown. The console (console.cpp) owns the screen model and talks to one
// back end, chosen once when the PC is set up: the terminal, or a key script.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace platform {

class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;

    // Whether a keystroke is waiting; it is not taken.
    virtual bool keystroke_waiting() = 0;
    // Takes the next keystroke, waiting for it; ctrl_break_keystroke for
    // Ctrl-Break.
    virtual std::uint16_t read_keystroke() = 0;
    // Whether Ctrl-Break was pressed outside a read (noticed while looking for
    // a waiting key or waiting out a delay); asking clears it.
    virtual bool take_ctrl_break() { return false; }
    virtual void delay(unsigned milliseconds) = 0;
    // Whether a wait for a key can last: someone at a terminal answers when
    // they like, or never; a script answers at once.
    virtual bool waits_for_a_person() const { return false; }
    virtual void bell() { }
    // Shows the screen as it stands.
    virtual void show(const Screen&) { }
    // The run has ended: the last screen shown, the device given back. A
    // whole_screen finish (the warm boot) keeps every row in view, not only
    // those down to the cursor.
    virtual void finish(const Screen&, bool whole_screen) { (void)whole_screen; }
};

// Keys from a script, pressed one at a time as the program waits for them;
// when the script has run out, each wait is Ctrl-Break.
std::unique_ptr<ConsoleBackend> make_scripted_backend(std::vector<std::uint16_t> keystrokes);
// The terminal on standard input and output; null with a message in error when
// it cannot be driven.
std::unique_ptr<ConsoleBackend> make_terminal_backend(std::string& error);

// Whether the terminal that TERM names can show the PC's screen: it must
// address the cursor and have 8 colours. False with a one-line message in why.
// The terminal itself is not touched.
bool terminal_can_draw(std::string& why);

// The screen model of the running PC, for tests.
const Screen& console_screen();

} // namespace platform
