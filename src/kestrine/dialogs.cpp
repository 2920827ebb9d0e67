/*
 * Draws boxed text screens, reads single keys as numbers and runs child programs, handing back the
 * DOS error of the exec. run_from_root goes through run_program, so a program started either way
 * gets the vectors swapped before it and again after it.
 */
#include "kestrine/dialogs.h"

#include "platform/crt.h"
#include "tools/screens.h"

namespace kestrine {

void show_dialog(const Dialog& dialog)
{
    crt::clrscr();
    tools::drawbox(dialog.x1, dialog.y1, dialog.x2, dialog.y2, crt::Black, crt::LightBlue, dialog.dbline);
    for (const auto& line : dialog.lines) {
        crt::textcolor(line.color);
        crt::gotoxy(line.x, line.y);
        crt::write(line.text);
    }
}

int read_key_code()
{
    char key = crt::readkey();
    if (key == 0)
        key = crt::readkey();
    // Where char is signed, the cast keeps codes from 128 up positive: byte 0xE0 gives 224, not
    // -32.
    return static_cast<unsigned char>(key);
}

dos::DosError run_program(std::string_view program, std::string_view tail)
{
    dos::swapvectors();
    dos::DosError error = dos::exec(program, tail);
    dos::swapvectors();
    return error;
}

dos::DosError run_from_root(std::string_view program, std::string_view tail)
{
    std::string curdir = dos::getdir(0);
    dos::chdir("c:\\");
    dos::DosError error = run_program(program, tail);
    dos::chdir(curdir);
    return error;
}

std::string dos_error_line(dos::DosError error)
{
    return "DOS error = " + std::to_string(dos::number(error));
}

} // namespace kestrine
