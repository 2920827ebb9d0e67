// The --screen snapshot format: every cell is written, blanks included, so each
// character row has 80 characters and each colour row 80 digits.
#include "platform/cp437.h"
#include "platform/screen.h"

namespace platform {

std::string snapshot_text(const Screen& screen, int number, std::string_view event)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "=== screen " + std::to_string(number) + ": " + std::string(event) + ", cursor "
        + std::to_string(screen.cursor_x()) + "," + std::to_string(screen.cursor_y())
        + (screen.cursor_shown() ? " shown\n" : " hidden\n");
    for (int y = 1; y <= Screen::height; ++y) {
        for (int x = 1; x <= Screen::width; ++x)
            out += cp437_utf8(screen.cell(x, y).character);
        out += '\n';
    }
    out += "--- foreground\n";
    for (int y = 1; y <= Screen::height; ++y) {
        for (int x = 1; x <= Screen::width; ++x)
            out += hex[screen.cell(x, y).attribute & 0x0F];
        out += '\n';
    }
    out += "--- background\n";
    for (int y = 1; y <= Screen::height; ++y) {
        for (int x = 1; x <= Screen::width; ++x)
            out += hex[(screen.cell(x, y).attribute >> 4) & 0x07];
        out += '\n';
    }
    return out;
}

} // namespace platform
