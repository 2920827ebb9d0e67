// STUB: replaced by the text console.
#include "platform/crt.h"
#include "platform/internal.h"

namespace platform {
void setup_console(const HostConfig&) { }
void console_shutdown(int, bool) { }
void console_set_cursor_shape(std::uint8_t, std::uint8_t) { }
bool console_keystroke_waiting() { return false; }
std::uint16_t console_read_keystroke() { return 13; }
}
namespace crt {
void clrscr() { }
void window(int, int, int, int) { }
void gotoxy(int, int) { }
int wherex() { return 1; }
int wherey() { return 1; }
void textcolor(int) { }
void textbackground(int) { }
void write(std::string_view) { }
void writeln(std::string_view) { }
char readkey() { return 13; }
bool keypressed() { return false; }
void delay(unsigned) { }
}
