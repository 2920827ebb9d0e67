#include "platform/screen.h"

namespace platform {

Screen::Screen() = default;

void Screen::clrscr()
{
    for (int y = window_.y1; y <= window_.y2; ++y) {
        for (int x = window_.x1; x <= window_.x2; ++x)
            cells_[index(x, y)] = Cell { ' ', attribute_ };
    }
    x_ = window_.x1;
    y_ = window_.y1;
}

void Screen::window(int x1, int y1, int x2, int y2)
{
    if (x1 > x2 || y1 > y2 || x1 < 1 || y1 < 1 || x2 > width || y2 > height)
        return;
    window_ = Rect { x1, y1, x2, y2 };
    x_ = x1;
    y_ = y1;
}

void Screen::gotoxy(int x, int y)
{
    if (x < 1 || y < 1 || x > window_.x2 - window_.x1 + 1 || y > window_.y2 - window_.y1 + 1)
        return;
    x_ = window_.x1 + x - 1;
    y_ = window_.y1 + y - 1;
}

// As on DOS, a colour above 15 means the colour plus Blink (128), and TextColor
// clears a blink bit set before.
void Screen::textcolor(int color)
{
    auto value = static_cast<std::uint8_t>(color);
    std::uint8_t foreground = value & 0x0F;
    if (value > 15)
        foreground |= 0x80;
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | foreground);
}

void Screen::textbackground(int color)
{
    auto value = static_cast<std::uint8_t>(color);
    attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((value & 0x07) << 4));
}

namespace {

    // Bell, backspace, line feed and carriage return; every other byte is a
    // character on the screen.
    bool is_control(char c)
    {
        const auto code = static_cast<unsigned char>(c);
        return code <= 13 && ((1u << code) & ((1u << 7) | (1u << 8) | (1u << 10) | (1u << 13))) != 0;
    }

} // namespace

void Screen::write(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // The characters up to the next control character or the window's
        // right edge go into their row at once; the cursor then moves and
        // wraps as put moves it after the last of them.
        if (!is_control(text[at]) && x_ >= window_.x1 && x_ <= window_.x2) {
            const std::size_t room = static_cast<std::size_t>(window_.x2 - x_ + 1);
            const std::size_t end = text.size() - at < room ? text.size() : at + room;
            Cell* row = &cells_[index(x_, y_)];
            std::size_t count = 0;
            while (at + count < end && !is_control(text[at + count])) {
                row[count] = Cell { static_cast<std::uint8_t>(text[at + count]), attribute_ };
                ++count;
            }
            at += count;
            x_ += static_cast<int>(count);
            wrap_at_edge();
            continue;
        }
        const char c = text[at++];
        switch (static_cast<unsigned char>(c)) {
        case 7:
            if (bell)
                bell();
            break;
        case 8: // back one cell, never past the window's left edge, nothing erased
            if (x_ > window_.x1)
                --x_;
            break;
        case 10: // down one row, same column
            line_feed();
            break;
        case 13:
            x_ = window_.x1;
            break;
        default:
            put(static_cast<std::uint8_t>(c));
            break;
        }
    }
}

void Screen::writeln(std::string_view text)
{
    write(text);
    write("\r\n");
}

void Screen::set_cursor_shape(std::uint8_t top, std::uint8_t bottom)
{
    cursor_top_ = top;
    cursor_bottom_ = bottom;
}

// A start line below the end line shows no cursor; so does bit 5 of the start
// line, the video BIOS's "cursor off" bit.
bool Screen::cursor_shown() const
{
    if (cursor_top_ & 0x20)
        return false;
    return (cursor_top_ & 0x1F) <= (cursor_bottom_ & 0x1F);
}

// The cursor wraps as soon as the last column is written, so a character in the
// window's bottom-right cell scrolls the window at once.
void Screen::put(std::uint8_t character)
{
    cells_[index(x_, y_)] = Cell { character, attribute_ };
    ++x_;
    wrap_at_edge();
}

void Screen::wrap_at_edge()
{
    if (x_ > window_.x2) {
        x_ = window_.x1;
        line_feed();
    }
}

void Screen::line_feed()
{
    if (y_ < window_.y2)
        ++y_;
    else
        scroll_window();
}

// The row that comes in at the bottom is blank in the current attribute.
void Screen::scroll_window()
{
    for (int y = window_.y1; y < window_.y2; ++y) {
        for (int x = window_.x1; x <= window_.x2; ++x)
            cells_[index(x, y)] = cells_[index(x, y + 1)];
    }
    for (int x = window_.x1; x <= window_.x2; ++x)
        cells_[index(x, window_.y2)] = Cell { ' ', attribute_ };
}

} // namespace platform
