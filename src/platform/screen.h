// The PC's 80 x 25 colour text screen as DOS's CRT unit drives it: the cells
// (character and attribute), the active window, the cursor, the current
// attribute and the cursor shape. The back ends only show it; every rule of
// writing, wrapping and scrolling lives here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07; // blink bit 7, background bits 4-6, foreground bits 0-3
};

class Screen {
public:
    static constexpr int width = 80;
    static constexpr int height = 25;

    struct Rect {
        int x1, y1, x2, y2; // screen coordinates, inclusive
    };

    // The rung bell (character 7) is handed to whoever plays it.
    std::function<void()> bell;

    // As the PC comes up: blank cells in LightGray on Black, the whole screen
    // the window, the cursor at the top left and shown.
    Screen();

    void clrscr();
    void window(int x1, int y1, int x2, int y2);
    void gotoxy(int x, int y);
    int wherex() const { return x_ - window_.x1 + 1; }
    int wherey() const { return y_ - window_.y1 + 1; }
    void textcolor(int color);
    void textbackground(int color);
    void write(std::string_view text);
    void writeln(std::string_view text = {});

    // What int 10h AH=01h sets: start and end scan line of the cursor.
    void set_cursor_shape(std::uint8_t top, std::uint8_t bottom);
    bool cursor_shown() const;

    // The cursor in screen coordinates, 1-based.
    int cursor_x() const { return x_; }
    int cursor_y() const { return y_; }
    const Rect& active_window() const { return window_; }
    std::uint8_t textattr() const { return attribute_; }
    const Cell& cell(int x, int y) const { return cells_[index(x, y)]; }

private:
    static std::size_t index(int x, int y) { return static_cast<std::size_t>((y - 1) * width + (x - 1)); }
    void put(std::uint8_t character);
    // Past the window's right edge, the cursor goes to the start of the next row.
    void wrap_at_edge();
    void line_feed();
    void scroll_window();

    std::array<Cell, width * height> cells_ {};
    Rect window_ { 1, 1, width, height };
    int x_ = 1, y_ = 1;
    std::uint8_t attribute_ = 0x07;
    std::uint8_t cursor_top_ = 6, cursor_bottom_ = 7; // the BIOS's shape on a colour screen
};

// One snapshot as the --screen file holds it: the header line, 25 rows of
// characters as UTF-8, 25 rows of foreground and 25 of background digits.
std::string snapshot_text(const Screen& screen, int number, std::string_view event);

} // namespace platform
