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
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/internal.h"
#include "platform/keys.h"

#include <csignal>
#include <langinfo.h>
#include <signal.h>

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace platform {

namespace {

    // The DOS colour numbers (blue is 1) as ANSI numbers them (red is 1), which is
    // also the order of curses' colours: both the drawn screen and the rows left in
    // the terminal at the end take their colours from here.
    constexpr short ansi_colour[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
    static_assert(COLOR_BLACK == 0 && COLOR_RED == 1 && COLOR_GREEN == 2 && COLOR_YELLOW == 3
        && COLOR_BLUE == 4 && COLOR_MAGENTA == 5 && COLOR_CYAN == 6 && COLOR_WHITE == 7);

    // Breaks a message into lines of at most width characters at blanks, so that
    // a narrow terminal shows whole words; a word longer than a line is cut.
    std::vector<std::string> wrap_words(const std::string& text, int width)
    {
        std::vector<std::string> lines;
        std::string line;
        std::size_t start = 0;
        auto limit = static_cast<std::size_t>(width > 0 ? width : 1);
        while (start < text.size()) {
            std::size_t end = text.find(' ', start);
            std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            if (!line.empty() && line.size() + 1 + word.size() > limit) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            while (line.size() > limit) {
                lines.push_back(line.substr(0, limit));
                line.erase(0, limit);
            }
        }
        if (!line.empty())
            lines.push_back(line);
        return lines;
    }

    // A hang-up, a request to terminate or an interrupt sent from outside (in raw
    // mode Ctrl-C is a key, never a signal) ends the run as Ctrl-Break does, so
    // the exit procedures run, held files reach their disks, the exit snapshot
    // is written and the terminal is restored, instead of the process dying
    // (or ending through curses' own handler) with none of that done.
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
        sigaction(SIGINT, &action, nullptr);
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

        void finish(const Screen& screen, bool whole_screen) override
        {
            if (!screen_)
                return;
            shown_ = nullptr;
            if (large_enough())
                draw(screen);
            release();
            print_rows(screen, whole_screen);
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
            int colour = ansi_colour[foreground & 0x07];
            if (foreground & 0x08) {
                if (bright_colours_)
                    colour += 8;
                else
                    attributes |= A_BOLD;
            }
            int colours = bright_colours_ ? 16 : 8;
            pair = static_cast<short>(ansi_colour[background] * colours + (colour ^ 7));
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
                std::string needs = "Kestrine needs a terminal of at least " + std::to_string(Screen::width)
                    + " x " + std::to_string(Screen::height) + " characters; this one has "
                    + std::to_string(COLS) + " x " + std::to_string(LINES) + ".";
                int row = 0;
                for (const auto& paragraph :
                    { needs, std::string("Make the terminal larger to go on, or press Ctrl-C to end.") }) {
                    for (const auto& line : wrap_words(paragraph, COLS)) {
                        if (row < LINES)
                            mvaddstr(row, 0, line.c_str());
                        ++row;
                    }
                    ++row; // a blank line between the two
                }
                refresh();
                wtimeout(stdscr, -1);
                wint_t key = 0;
                int kind = wget_wch(stdscr, &key);
                // A request to end from outside ends this wait too, as Ctrl-C does.
                if ((kind == OK && key == 3) || stop_requested) {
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
                push(keys::function(key - KEY_F(1) + 1));
                return;
            }
            switch (key) {
            case KEY_UP:
                push(keys::up);
                break;
            case KEY_DOWN:
                push(keys::down);
                break;
            case KEY_LEFT:
                push(keys::left);
                break;
            case KEY_RIGHT:
                push(keys::right);
                break;
            case KEY_HOME:
                push(keys::home);
                break;
            case KEY_END:
                push(keys::end);
                break;
            case KEY_PPAGE:
                push(keys::page_up);
                break;
            case KEY_NPAGE:
                push(keys::page_down);
                break;
            case KEY_IC:
                push(keys::insert);
                break;
            case KEY_DC:
                push(keys::del);
                break;
            case KEY_ENTER:
                push(keys::enter);
                break;
            case KEY_BACKSPACE:
                push(keys::backspace);
                break;
            case KEY_RESIZE:
                if (shown_) {
                    wait_until_large_enough();
                    draw(*shown_);
                }
                break;
            default:
                break; // a key the PC's keyboard does not have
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
            case 10:
                push(keys::enter);
                return;
            case 27:
                push(keys::esc);
                return;
            case 8:
            case 127:
                push(keys::backspace);
                return;
            case 9:
                push(keys::tab);
                return;
            case 32:
                push(keys::space);
                return;
            default:
                break;
            }
            if (key < 0x80) {
                push(keys::character(static_cast<std::uint8_t>(key)));
                return;
            }
            if (std::uint8_t code = cp437_code(key); code != 0)
                push(keys::character(code));
        }

        // After the terminal is given back, the screen's rows down to the cursor
        // are printed where the shell goes on, as the last screen stays on a DOS
        // PC's monitor; blanks on black at the end of a row are left out. A warm
        // boot leaves the whole screen, down to its last row that holds anything,
        // since the PC restarts without drawing the banner below the cursor.
        void print_rows(const Screen& screen, bool whole_screen) const
        {
            int bottom = screen.cursor_y();
            if (whole_screen) {
                for (int y = Screen::height; y > bottom; --y) {
                    if (row_length(screen, y) > 0) {
                        bottom = y;
                        break;
                    }
                }
            }
            std::string out;
            for (int y = 1; y <= bottom; ++y) {
                int last = row_length(screen, y);
                if (last == 0 && y == bottom)
                    break;
                int attribute = -1;
                for (int x = 1; x <= last; ++x) {
                    const Cell& cell = screen.cell(x, y);
                    if (cell.attribute != attribute) {
                        attribute = cell.attribute;
                        int foreground = attribute & 0x0F, background = (attribute >> 4) & 0x07;
                        out += "\x1b[0;"
                            + std::to_string((foreground & 8 ? 90 : 30) + ansi_colour[foreground & 7]) + ";"
                            + std::to_string(40 + ansi_colour[background])
                            + ((attribute & 0x80) ? ";5m" : "m");
                    }
                    out += cp437_utf8(cell.character);
                }
                out += last ? "\x1b[0m\n" : "\n";
            }
            std::fputs(out.c_str(), stdout);
            std::fflush(stdout);
        }

        // The row's length without the blanks on black at its end.
        static int row_length(const Screen& screen, int y)
        {
            int last = 0;
            for (int x = 1; x <= Screen::width; ++x) {
                const Cell& cell = screen.cell(x, y);
                bool blank = cp437[cell.character] == U' ' || cp437[cell.character] == U'\u00A0';
                if (!blank || (cell.attribute & 0x70) != 0)
                    last = x;
            }
            return last;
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
                        init_pair(static_cast<short>(pair), static_cast<short>(foreground),
                            static_cast<short>(background));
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

// Last in the file: term.h defines macros named like ordinary words (lines,
// columns) that must not reach the code above.
#include <term.h>

namespace platform {

bool terminal_can_draw(std::string& why)
{
    const char* term = std::getenv("TERM");
    std::string name = term ? term : "";
    int result = 0;
    TERMINAL* saved = cur_term;
    // What else serves: a terminal that can, or a run without one.
    const std::string instead = "; run it in a terminal of another type (TERM=xterm-256color, say), or "
                                "without one: --keys SCRIPT plays the keys, --explain shows what a run "
                                "would write";
    if (setupterm(nullptr, 1, &result) != OK) {
        why = "cannot drive the terminal (TERM=" + name + " is not a terminal type this host knows)"
            + instead;
        return false;
    }
    const char* address = tigetstr("cup");
    bool addressable = address != nullptr && address != reinterpret_cast<char*>(-1);
    int colours = tigetnum("colors");
    del_curterm(cur_term);
    set_curterm(saved);
    if (!addressable || colours < 8) {
        why = "the terminal (TERM=" + name
            + ") cannot draw the PC's screen: it needs cursor addressing and 8 colours" + instead;
        return false;
    }
    return true;
}

} // namespace platform
