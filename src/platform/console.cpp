// The text console: the screen model, the keyboard as the BIOS and the CRT
// unit give it, Ctrl-Break, and the --screen snapshots.
#include <cstdio>

#include "platform/console.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "platform/host_io.h"
#include "platform/internal.h"
#include "platform/waits.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

    class ScriptedKeyboard final : public ConsoleBackend {
    public:
        explicit ScriptedKeyboard(std::vector<std::uint16_t> keystrokes)
            : keystrokes_(std::move(keystrokes))
        {
        }
        // A scripted key is pressed only when the program waits for one, so none
        // is ever waiting.
        bool keystroke_waiting() override { return false; }
        std::uint16_t read_keystroke() override
        {
            return next_ < keystrokes_.size() ? keystrokes_[next_++] : ctrl_break_keystroke;
        }
        // Nobody watches a scripted run: no time is lost.
        void delay(unsigned) override { }

    private:
        std::vector<std::uint16_t> keystrokes_;
        std::size_t next_ = 0;
    };

    struct Console {
        Screen screen;
        std::unique_ptr<ConsoleBackend> backend = make_scripted_backend({});
        std::string screen_file;
        int snapshots = 0;
        bool screen_file_failed = false;
        // ReadKey's half-read key: the scan code that follows a 0.
        bool scan_pending = false;
        std::uint8_t scan_code = 0;
    };

    Console& console()
    {
        static Console instance;
        return instance;
    }

    void append_snapshot(std::string_view event)
    {
        Console& c = console();
        if (c.screen_file.empty())
            return;
        // Plain system calls, not a file stream: a stream would bring the C++
        // locales into the program, and their start costs every run.
        // Every snapshot takes its number, written or not.
        const std::string text = snapshot_text(c.screen, ++c.snapshots, event);
        UniqueFd file(::open(c.screen_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        const bool written = file && write_all(file.get(), text) == 0;
        if (!written && !c.screen_file_failed) {
            c.screen_file_failed = true;
            std::fprintf(stderr, "kestrine: cannot write the screen file %s\n", c.screen_file.c_str());
        }
    }

    // As DOS does on Ctrl-Break: "^C" at the cursor, then the run ends with 255
    // through the exit procedures (the banner).
    [[noreturn]] void ctrl_break()
    {
        Console& c = console();
        c.scan_pending = false;
        c.screen.writeln("^C");
        dos::halt(255);
    }

    void check_ctrl_break()
    {
        if (console().backend->take_ctrl_break())
            ctrl_break();
    }

} // namespace

bool console_screen_file_failed() { return console().screen_file_failed; }

std::unique_ptr<ConsoleBackend> make_scripted_backend(std::vector<std::uint16_t> keystrokes)
{
    return std::make_unique<ScriptedKeyboard>(std::move(keystrokes));
}

const Screen& console_screen() { return console().screen; }

void setup_console(const HostConfig& config)
{
    Console& c = console();
    c.backend.reset(); // a terminal of an earlier start is given back first
    c.screen = Screen();
    c.screen.bell = [] { console().backend->bell(); };
    c.screen_file = config.screen_file;
    c.snapshots = 0;
    c.screen_file_failed = false;
    c.scan_pending = false;

    // An explanation asks for no key and shows no screen: the terminal stays
    // the shell's, for the text it prints.
    if (!config.scripted && config.explain == ExplainForm::none && ::isatty(0) && ::isatty(1)) {
        std::string error;
        c.backend = make_terminal_backend(error);
        if (!c.backend)
            std::fprintf(stderr, "kestrine: %s; no key can be read\n", error.c_str());
    }
    if (!c.backend)
        c.backend = make_scripted_backend(config.scripted ? config.keystrokes : std::vector<Keystroke> {});
}

void console_shutdown(int exit_code, bool warm_boot)
{
    Console& c = console();
    c.scan_pending = false;
    append_snapshot(warm_boot ? std::string("warm boot") : "exit " + std::to_string(exit_code));
    c.backend->finish(c.screen, warm_boot);
    c.backend = make_scripted_backend({});
}

void console_set_cursor_shape(std::uint8_t top, std::uint8_t bottom)
{
    console().screen.set_cursor_shape(top, bottom);
}

bool console_keystroke_waiting()
{
    bool waiting = console().backend->keystroke_waiting();
    check_ctrl_break();
    return waiting;
}

std::uint16_t console_read_keystroke()
{
    Console& c = console();
    count_wait();
    c.backend->show(c.screen);
    // Taking a key that was typed ahead is no wait; a scripted key never is.
    if (!c.backend->keystroke_waiting())
        append_snapshot("key");
    std::uint16_t keystroke = c.backend->read_keystroke();
    if (keystroke == ctrl_break_keystroke)
        ctrl_break();
    return keystroke;
}

} // namespace platform

namespace crt {

using platform::console;

void clrscr() { console().screen.clrscr(); }
void window(int x1, int y1, int x2, int y2) { console().screen.window(x1, y1, x2, y2); }
void gotoxy(int x, int y) { console().screen.gotoxy(x, y); }
int wherex() { return console().screen.wherex(); }
int wherey() { return console().screen.wherey(); }
void textcolor(int color) { console().screen.textcolor(color); }
void textbackground(int color) { console().screen.textbackground(color); }

// A Ctrl-Break pressed while text is written is acted on at the next read,
// KeyPressed or Delay: text is also written after the run has ended (the
// run-time error line), where nothing may end it again.
void write(std::string_view text) { console().screen.write(text); }
void writeln(std::string_view text) { console().screen.writeln(text); }

char readkey()
{
    auto& c = console();
    if (c.scan_pending) {
        c.scan_pending = false;
        return static_cast<char>(c.scan_code);
    }
    std::uint16_t keystroke = platform::console_read_keystroke();
    auto character = static_cast<std::uint8_t>(keystroke & 0xFF);
    if (character == 0) {
        c.scan_pending = true;
        c.scan_code = static_cast<std::uint8_t>(keystroke >> 8);
    }
    return static_cast<char>(character);
}

bool keypressed() { return console().scan_pending || platform::console_keystroke_waiting(); }

void delay(unsigned milliseconds)
{
    auto& c = console();
    platform::count_wait();
    c.backend->show(c.screen);
    c.backend->delay(milliseconds);
    platform::check_ctrl_break();
}

} // namespace crt
