// The text console as the program sees it: an 80 x 25 colour text screen with an
// active window, a cursor and a current attribute, and the keyboard. Positions
// are 1-based; GotoXY is relative to the active window.
#pragma once

#include <string_view>

namespace crt {

enum Color : int {
    Black = 0,
    Blue,
    Green,
    Cyan,
    Red,
    Magenta,
    Brown,
    LightGray,
    DarkGray,
    LightBlue,
    LightGreen,
    LightCyan,
    LightRed,
    LightMagenta,
    Yellow,
    White,
};

void clrscr();
void window(int x1, int y1, int x2, int y2);
void gotoxy(int x, int y);
int wherex(); // relative to the active window
int wherey();
void textcolor(int color); // above 15: blink bit, colour mod 16
void textbackground(int color); // colour mod 8
// Write and WriteLn: characters 7, 8, 10 and 13 are bell, backspace, line feed
// and carriage return; text wraps at the window's edge and scrolls it.
void write(std::string_view text);
void writeln(std::string_view text = {});

// ReadKey: a key without a character gives 0, then its scan code.
char readkey();
bool keypressed();
void delay(unsigned milliseconds);

} // namespace crt
