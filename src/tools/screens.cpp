#include "tools/screens.h"

#include <string>

#include "platform/crt.h"
#include "platform/pc.h"

namespace tools {

namespace {

    struct Frame {
        char horizontal, vertical, topleft, topright, bottomright, bottomleft;
    };

    // Code page 437 line-drawing characters.
    constexpr Frame single_frame { '\xC4', '\xB3', '\xDA', '\xBF', '\xD9', '\xC0' };
    constexpr Frame double_frame { '\xCD', '\xBA', '\xC9', '\xBB', '\xBC', '\xC8' };

    void put(int x, int y, char c)
    {
        crt::gotoxy(x, y);
        crt::write(std::string_view(&c, 1));
    }

} // namespace

void drawbox(int x1, int y1, int x2, int y2, int bkclr, int lineclr, bool dbline)
{
    const Frame& frame = dbline ? double_frame : single_frame;
    crt::window(x1, y1, x2, y2);
    crt::textbackground(bkclr);
    crt::clrscr();
    crt::window(1, 1, 80, 25);
    crt::textcolor(lineclr);
    // A box on the screen has its top and bottom rows written as one text
    // each: no cell of them but the top right one can wrap the cursor, and that
    // is the last of its row, as when the cells go one by one.
    const bool on_screen = 1 <= x1 && x1 < x2 && x2 <= 80 && 1 <= y1 && y1 <= 25 && 1 <= y2 && y2 <= 25;
    if (on_screen) {
        std::string row(static_cast<std::size_t>(x2 - x1 + 1), frame.horizontal);
        row.back() = frame.topright;
        crt::gotoxy(x1, y1);
        crt::write(row);
    } else {
        for (int x = x1; x <= x2 - 1; ++x)
            put(x, y1, frame.horizontal);
        put(x2, y1, frame.topright);
    }
    for (int y = y1 + 1; y <= y2 - 1; ++y)
        put(x2, y, frame.vertical);
    put(x2, y2, frame.bottomright);
    if (on_screen) {
        std::string row(static_cast<std::size_t>(x2 - x1), frame.horizontal);
        row.front() = frame.bottomleft;
        crt::gotoxy(x1, y2);
        crt::write(row);
    } else {
        for (int x = x2 - 1; x >= x1 + 1; --x)
            put(x, y2, frame.horizontal);
        put(x1, y2, frame.bottomleft);
    }
    for (int y = y2 - 1; y >= y1 + 1; --y)
        put(x1, y, frame.vertical);
    put(x1, y1, frame.topleft);
}

void setcursor(unsigned top, unsigned bottom)
{
    pc::Registers registers;
    registers.set_ah(0x01);
    registers.set_ch(static_cast<std::uint8_t>(top & 0xFF));
    registers.set_cl(static_cast<std::uint8_t>(bottom & 0xFF));
    pc::intr(0x10, registers);
}

void flushkey()
{
    for (;;) {
        pc::Registers registers;
        registers.set_ah(0x01);
        pc::intr(0x16, registers);
        if (registers.flags & pc::zero_flag)
            return;
        registers.set_ah(0x00);
        pc::intr(0x16, registers);
    }
}

// Waiting until KeyPressed is true and then reading is what ReadKey does by
// itself, so the wait is left to ReadKey.
void pause()
{
    if (crt::readkey() == 0)
        crt::readkey();
}

} // namespace tools
