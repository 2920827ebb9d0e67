// What the boxed dialogues of boot-disk preparation, the report and the
// verification run share: a box with its lines, the key read after a 0, and
// running a child program with the interrupt vectors handed back.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/dos.h"

namespace kestrine {

struct DialogLine {
    int x, y, color;
    const char* text;
};

struct Dialog {
    int x1, y1, x2, y2;
    bool dbline;
    std::span<const DialogLine> lines;
};

// Clears the screen, draws the box on black with a light-blue frame and writes
// its lines.
void show_dialog(const Dialog& dialog);

// One key; a cursor or function key arrives as 0 and counts by its second code.
int read_key_code();

// The codes read_key_code gives for the keys the dialogues answer to: the
// character's own code, or a cursor key's scan code.
namespace key {
    constexpr int enter = 13;
    constexpr int esc = 27;
    constexpr int space = 32;
    constexpr int up = 72;
    constexpr int down = 80;
} // namespace key

// Exec with the vectors handed back around it.
dos::DosError run_program(std::string_view program, std::string_view tail);
// The same from the root of C:, the current drive and directory restored after.
dos::DosError run_from_root(std::string_view program, std::string_view tail);

// "DOS error = N".
std::string dos_error_line(dos::DosError error);

} // namespace kestrine
