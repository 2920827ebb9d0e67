// The terminal back end: the screen model drawn with ncurses at the terminal's
// top left, the 16 DOS colours as the terminal's colours, code page 437 as
// Unicode, and the terminal's keys as BIOS keystrokes.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/internal.h"

#include <langinfo.h>
#include <csignal>
#include <signal.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace platform {

namespace {

// DOS colour numbers (blue is 1) in the terminal's order (red is 1); the same
// order is ANSI's.
constexpr short terminal_colour[8] = { COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                       COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE };

constexpr std::uint16_t keystroke_of(std::uint8_t scan, std::uint8_t character)
{
    return static_cast<std::uint16_t>((scan << 8) | character);
}

// A hang-up or a request to terminate ends the run as Ctrl-Break does, so the
// exit procedures run, held files reach their disks and the terminal is
// restored, instead of the process dying with the terminal left raw.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void request_stop(int) { stop_requested = 1; }

void catch_stop_signals()
{
    struct sigaction action { };
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait for a key returns at once
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

class Terminal final : public ConsoleBackend {
public:
    ~Terminal() override { release(); }

    bool open(std::string& error);

    bool keystroke_waiting() override
    {
        drain();
        return !ctrl_break_ && !keys_.empty();
    }

    std::uint16_t read_keystroke() override
    {
        for (;;) {
            if (ctrl_break_) {
                ctrl_break_ = false;
                return ctrl_break_keystroke;
            }
            if (!keys_.empty()) {
                std::uint16_t keystroke = keys_.front();
                keys_.pop_front();
                return keystroke;
            }
            pump(-1);
        }
    }

    bool take_ctrl_break() override
    {
        bool pressed = ctrl_break_;
        ctrl_break_ = false;
        return pressed;
    }

    void delay(unsigned milliseconds) override
    {
        using clock = std::chrono::steady_clock;
        auto end = clock::now() + std::chrono::milliseconds(milliseconds);
        while (!ctrl_break_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0)
                break;
            pump(static_cast<int>(left));
        }
    }

    void bell() override { beep(); }

    bool waits_for_a_person() const override { return true; }

    void show(const Screen& screen) override
    {
        shown_ = &screen;
        wait_until_large_enough();
        draw(screen);
    }

    void finish(const Screen& screen) override
    {
        if (!screen_)
            return;
        shown_ = nullptr;
        if (large_enough())
            draw(screen);
        release();
        print_rows(screen);
    }

private:
    static bool large_enough() { return COLS >= Screen::width && LINES >= Screen::height; }

    void release()
    {
        if (!screen_)
            return;
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        std::setlocale(LC_CTYPE, saved_locale_.c_str());
    }

    attr_t attributes_of(std::uint8_t attribute, short& pair) const
    {
        int foreground = attribute & 0x0F, background = (attribute >> 4) & 0x07;
        attr_t attributes = (attribute & 0x80) ? A_BLINK : A_NORMAL;
        pair = 0;
        if (!colour_) {
            if (foreground & 0x08)
                attributes |= A_BOLD;
            if (background != 0)
                attributes |= A_REVERSE;
            return attributes;
        }
        // Pair 0 is LightGray on Black (assume_default_colors), which the
        // numbering below gives 0 as well.
        int colour = terminal_colour[foreground & 0x07];
        if (foreground & 0x08) {
            if (bright_colours_)
                colour += 8;
            else
                attributes |= A_BOLD;
        }
        int colours = bright_colours_ ? 16 : 8;
        pair = static_cast<short>(terminal_colour[background] * colours + (colour ^ 7));
        return attributes;
    }

    void draw(const Screen& screen)
    {
        if (!large_enough())
            return;
        erase();
        for (int y = 1; y <= Screen::height; ++y) {
            for (int x = 1; x <= Screen::width; ++x) {
                const Cell& cell = screen.cell(x, y);
                short pair = 0;
                attr_t attributes = attributes_of(cell.attribute, pair);
                wchar_t text[2] = { static_cast<wchar_t>(cp437[cell.character]), L'\0' };
                cchar_t shown;
                setcchar(&shown, text, attributes, pair, nullptr);
                // The bottom-right cell of an 80 x 25 terminal reports an error
                // yet is drawn.
                mvadd_wch(y - 1, x - 1, &shown);
            }
        }
        curs_set(screen.cursor_shown() ? 1 : 0);
        move(screen.cursor_y() - 1, screen.cursor_x() - 1);
        refresh();
    }

    // A terminal smaller than the PC's screen cannot show it: the run waits,
    // saying so, until the terminal is made larger (Ctrl-C ends the run there
    // too). Other keys pressed meanwhile are dropped, since they were typed
    // blind.
    void wait_until_large_enough()
    {
        while (!large_enough() && !ctrl_break_) {
            erase();
            curs_set(0);
            mvprintw(0, 0, "Kestrine needs a terminal of at least %d x %d characters; this one has %d x %d.",
                     Screen::width, Screen::height, COLS, LINES);
            mvprintw(LINES > 2 ? 2 : 1, 0, "Make the terminal larger to go on, or press Ctrl-C to end.");
            refresh();
            wtimeout(stdscr, -1);
            wint_t key = 0;
            int kind = wget_wch(stdscr, &key);
            if (kind == OK && key == 3) {
                ctrl_break_ = true;
                keys_.clear();
            }
        }
    }

    void drain()
    {
        while (pump(0)) { }
    }

    // Takes one key from the terminal, waiting up to timeout milliseconds
    // (-1: for ever); false when none came.
    bool pump(int timeout)
    {
        if (!screen_)
            return false;
        wtimeout(stdscr, timeout);
        wint_t key = 0;
        int kind = wget_wch(stdscr, &key);
        if (stop_requested) {
            ctrl_break_ = true;
            keys_.clear();
            return false;
        }
        if (kind == ERR)
            return false;
        if (kind == KEY_CODE_YES)
            function_key(static_cast<int>(key));
        else
            character_key(static_cast<char32_t>(key));
        return true;
    }

    void push(std::uint16_t keystroke) { keys_.push_back(keystroke); }

    void function_key(int key)
    {
        if (key >= KEY_F(1) && key <= KEY_F(10)) {
            push(keystroke_of(static_cast<std::uint8_t>(0x3B + key - KEY_F(1)), 0));
            return;
        }
        switch (key) {
        case KEY_UP: push(keystroke_of(72, 0)); break;
        case KEY_DOWN: push(keystroke_of(80, 0)); break;
        case KEY_LEFT: push(keystroke_of(75, 0)); break;
        case KEY_RIGHT: push(keystroke_of(77, 0)); break;
        case KEY_HOME: push(keystroke_of(71, 0)); break;
        case KEY_END: push(keystroke_of(79, 0)); break;
        case KEY_PPAGE: push(keystroke_of(73, 0)); break;
        case KEY_NPAGE: push(keystroke_of(81, 0)); break;
        case KEY_IC: push(keystroke_of(82, 0)); break;
        case KEY_DC: push(keystroke_of(83, 0)); break;
        case KEY_ENTER: push(keystroke_of(0x1C, 13)); break;
        case KEY_BACKSPACE: push(keystroke_of(0x0E, 8)); break;
        case KEY_RESIZE:
            if (shown_) {
                wait_until_large_enough();
                draw(*shown_);
            }
            break;
        default: break; // a key the PC's keyboard does not have
        }
    }

    void character_key(char32_t key)
    {
        switch (key) {
        case 3: // Ctrl-C is Ctrl-Break, which also empties the keyboard buffer
            ctrl_break_ = true;
            keys_.clear();
            return;
        case 13:
        case 10: push(keystroke_of(0x1C, 13)); return;
        case 27: push(keystroke_of(0x01, 27)); return;
        case 8:
        case 127: push(keystroke_of(0x0E, 8)); return;
        case 9: push(keystroke_of(0x0F, 9)); return;
        case 32: push(keystroke_of(0x39, 32)); return;
        default: break;
        }
        if (key < 0x80) {
            push(keystroke_of(0, static_cast<std::uint8_t>(key)));
            return;
        }
        if (std::uint8_t code = cp437_code(key); code != 0)
            push(keystroke_of(0, code));
    }

    // After the terminal is given back, the screen's rows down to the cursor
    // are printed where the shell goes on, as the last screen stays on a DOS
    // PC's monitor; blanks on black at the end of a row are left out.
    void print_rows(const Screen& screen) const
    {
        static constexpr int ansi[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
        std::string out;
        for (int y = 1; y <= screen.cursor_y(); ++y) {
            int last = 0;
            for (int x = 1; x <= Screen::width; ++x) {
                const Cell& cell = screen.cell(x, y);
                bool blank = cp437[cell.character] == U' ' || cp437[cell.character] == U'\u00A0';
                if (!blank || (cell.attribute & 0x70) != 0)
                    last = x;
            }
            if (last == 0 && y == screen.cursor_y())
                break;
            int attribute = -1;
            for (int x = 1; x <= last; ++x) {
                const Cell& cell = screen.cell(x, y);
                if (cell.attribute != attribute) {
                    attribute = cell.attribute;
                    int foreground = attribute & 0x0F, background = (attribute >> 4) & 0x07;
                    out += "\x1b[0;" + std::to_string((foreground & 8 ? 90 : 30) + ansi[foreground & 7]) + ";"
                        + std::to_string(40 + ansi[background]) + ((attribute & 0x80) ? ";5m" : "m");
                }
                out += cp437_utf8(cell.character);
            }
            out += last ? "\x1b[0m\n" : "\n";
        }
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }

    SCREEN* screen_ = nullptr;
    std::string saved_locale_;
    bool colour_ = false;
    bool bright_colours_ = false;
    bool ctrl_break_ = false;
    std::deque<std::uint16_t> keys_;
    const Screen* shown_ = nullptr;
};

bool Terminal::open(std::string& error)
{
    // Code page 437 reaches the terminal as UTF-8; a terminal whose locale
    // says otherwise gets it still, as the box characters have no other form.
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    saved_locale_ = current ? current : "C";
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");

    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) {
        const char* term = std::getenv("TERM");
        error = std::string("cannot drive the terminal (TERM=") + (term ? term : "") + ")";
        std::setlocale(LC_CTYPE, saved_locale_.c_str());
        return false;
    }
    set_term(screen_);
    stop_requested = 0;
    catch_stop_signals(); // after newterm, which installs handlers of its own
    raw(); // Ctrl-C arrives as a key, to be Ctrl-Break
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25); // Esc is a key of its own, not the start of a sequence
    if (has_colors() && start_color() == OK) {
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        bright_colours_ = COLORS >= 16 && COLOR_PAIRS >= 128;
        int colours = bright_colours_ ? 16 : 8;
        colour_ = COLOR_PAIRS >= colours * 8;
        for (int background = 0; colour_ && background < 8; ++background) {
            for (int foreground = 0; foreground < colours; ++foreground) {
                int pair = background * colours + (foreground ^ 7);
                if (pair != 0)
                    init_pair(static_cast<short>(pair), static_cast<short>(foreground), static_cast<short>(background));
            }
        }
    }
    return true;
}

} // namespace

std::unique_ptr<ConsoleBackend> make_terminal_backend(std::string& error)
{
    auto terminal = std::make_unique<Terminal>();
    if (!terminal->open(error))
        return nullptr;
    return terminal;
}

} // namespace platform
