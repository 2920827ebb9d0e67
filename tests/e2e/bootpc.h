// What the whole-run tests of boot-disk preparation and the verification run
// share: a PC with DOS on C: and a game folder, and checks of boxed screens.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace bootpc {

inline const std::string game_cd = "--cd=C:\\GAME";

// A hard disk's first sector: code (at most 446 bytes, none when empty), then
// a partition table whose first entry is an active partition of this type.
inline std::string mbr_sector(
    unsigned char type, std::uint32_t start, std::uint32_t sectors, const std::string& code = {})
{
    std::string mbr(512, '\0');
    mbr.replace(0, std::min<std::size_t>(code.size(), 446), code.substr(0, 446));
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            mbr[at + i] = static_cast<char>(value >> (8 * i));
    };
    mbr[446] = static_cast<char>(0x80);
    mbr.replace(447, 3, "\xFE\xFF\xFF");
    mbr[450] = static_cast<char>(type);
    mbr.replace(451, 3, "\xFE\xFF\xFF");
    put32(454, start);
    put32(458, sectors);
    mbr[510] = 0x55;
    mbr[511] = static_cast<char>(0xAA);
    return mbr;
}

inline std::string ini(bool mouse_and_cdrom = true)
{
    std::vector<std::string> lines { "[KESTRINE_INI]", "[REQUIRED]", "HIMEM=YES" };
    if (mouse_and_cdrom) {
        lines.push_back("MOUSE=YES");
        lines.push_back("CDROM=YES");
    }
    for (const char* line : { "[NOT_REQUIRED]", "PATH=YES", "[SOUNDCARDS]" })
        lines.push_back(line);
    return e2e::dos_lines(lines);
}

inline const std::string config_sys = e2e::dos_lines({ "DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=20" });
inline const std::string autoexec_bat = e2e::dos_lines({ "@ECHO OFF", "PATH C:\\DOS" });

// C: with a DOS that FORMAT /S and SYS can transfer, its start-up files and
// the game's folder with kestrine.ini. Drive A: is left to the test.
inline void put_hard_disk(e2e::TempPc& pc, bool with_system = true, bool mouse_and_cdrom = true)
{
    if (with_system) {
        pc.put('C', "IO.SYS", "io");
        pc.put('C', "MSDOS.SYS", "msdos");
    }
    pc.put('C', "COMMAND.COM", "command");
    pc.put('C', "DOS\\FORMAT.COM", "format");
    pc.put('C', "DOS\\SYS.COM", "sys");
    pc.put('C', "DOS\\HIMEM.SYS", "himem");
    pc.put('C', "CONFIG.SYS", config_sys);
    pc.put('C', "AUTOEXEC.BAT", autoexec_bat);
    pc.put('C', "GAME\\KESTRINE.INI", ini(mouse_and_cdrom));
}

inline bool bootable(const e2e::TempPc& pc)
{
    return pc.exists('A', "IO.SYS") && pc.exists('A', "MSDOS.SYS") && pc.exists('A', "COMMAND.COM");
}

// Text at (x, y) in the foreground colour fg (a hex digit) on background bg.
inline void expect_text(
    const e2e::Screen& screen, int x, int y, const std::string& text, char fg, char bg = '0')
{
    EXPECT_EQ(screen.text(x, y, static_cast<int>(text.size())), text) << "at " << x << "," << y;
    for (int i = 0; i < static_cast<int>(text.size()); ++i) {
        EXPECT_EQ(screen.fg_at(x + i, y), fg) << "colour of \"" << text << "\" at " << x + i << "," << y;
        EXPECT_EQ(screen.bg_at(x + i, y), bg) << "background of \"" << text << "\" at " << x + i << "," << y;
    }
}

// A box framed in light blue on black.
inline void expect_box(const e2e::Screen& screen, int x1, int y1, int x2, int y2, bool dbline)
{
    const std::string h = dbline ? "═" : "─", v = dbline ? "║" : "│";
    const std::string tl = dbline ? "╔" : "┌", tr = dbline ? "╗" : "┐";
    const std::string bl = dbline ? "╚" : "└", br = dbline ? "╝" : "┘";
    std::string top = tl, bottom = bl;
    for (int x = x1 + 1; x < x2; ++x) {
        top += h;
        bottom += h;
    }
    top += tr;
    bottom += br;
    EXPECT_EQ(screen.text(x1, y1, x2 - x1 + 1), top) << "top of the box";
    EXPECT_EQ(screen.text(x1, y2, x2 - x1 + 1), bottom) << "bottom of the box";
    for (int y = y1 + 1; y < y2; ++y) {
        EXPECT_EQ(screen.text(x1, y, 1), v) << "left edge, row " << y;
        EXPECT_EQ(screen.text(x2, y, 1), v) << "right edge, row " << y;
    }
    for (int x = x1; x <= x2; ++x) {
        for (int y : { y1, y2 }) {
            EXPECT_EQ(screen.fg_at(x, y), '9') << "frame colour at " << x << "," << y;
            EXPECT_EQ(screen.bg_at(x, y), '0') << "frame background at " << x << "," << y;
        }
    }
    for (int y = y1 + 1; y < y2; ++y) {
        for (int x : { x1, x2 }) {
            EXPECT_EQ(screen.fg_at(x, y), '9') << "frame colour at " << x << "," << y;
            EXPECT_EQ(screen.bg_at(x, y), '0') << "frame background at " << x << "," << y;
        }
    }
}

struct Text {
    int x, y;
    char fg;
    std::string text;
};

// A whole dialogue: the box, its texts, and nothing else on the screen.
inline void expect_dialog(const e2e::Screen& screen, int x1, int y1, int x2, int y2, bool dbline,
    const std::vector<Text>& texts, bool cursor_hidden = true)
{
    SCOPED_TRACE("screen " + std::to_string(screen.number));
    expect_box(screen, x1, y1, x2, y2, dbline);
    for (const auto& t : texts)
        expect_text(screen, t.x, t.y, t.text, t.fg);
    for (int y = 1; y <= 25; ++y) {
        if (y < y1 || y > y2) {
            EXPECT_EQ(screen.line(y), "") << "row " << y << " outside the box";
        }
    }
    if (cursor_hidden) {
        EXPECT_FALSE(screen.shown) << "the cursor is hidden while a dialogue waits";
    }
}

inline void expect_banner(const e2e::Screen& screen)
{
    EXPECT_EQ(screen.line(2), "       ║ Kestrine v.971                ║");
    EXPECT_EQ(screen.y, 5);
}

// The lines the report appends to the floppy's AUTOEXEC.BAT for a run from C:\GAME.
inline const std::vector<std::string> rerun_lines { " ", "C:", "CD \\GAME", "KESTRINE CHECK" };

} // namespace bootpc
