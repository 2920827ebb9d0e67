/*
 * Tests the emulated PC console from two sides. One group drives a Screen object directly and
 * checks cells, attributes, cursor and bell after writes, window changes and control characters,
 * and another checks code page 437 and the text form of a snapshot. The last group works through
 * the CRT unit and the BIOS keyboard calls, where a Pc fixture is given a key script by start
 * before the console is used. That console is reached through free functions rather than an
 * object, so each of those tests calls start for itself, and calls that may end the program run
 * inside exit_code_of.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/host_files.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "platform/screen.h"
#include "unit/pc_fixture.h"

namespace {

using platform::Screen;
using testhost::lines_of;
using testhost::read_file;
using testpc::exit_code_of;

// What exit_code_of is expected to give when the callable comes back instead of ending the
// program. Being negative, it cannot be mistaken for the exit code 255 that the Ctrl-Break tests
// look for.
constexpr int returned = -1;

// The characters of row y from column x, len cells, as code page 437 bytes.
std::string text_at(const Screen& screen, int x, int y, int len)
{
    // Coordinates are those of the whole screen, counted from 1, whatever window is active.
    // Trailing blanks are kept, so an expected string has to spell out blank cells, and x + len -
    // 1 has to stay within the row.
    std::string out;
    for (int i = 0; i < len; ++i)
        out.push_back(static_cast<char>(screen.cell(x + i, y).character));
    return out;
}

std::string row_of(const Screen& screen, int y) { return text_at(screen, 1, y, Screen::width); }

// --- the screen model ---

TEST(ConsoleScreen, Write_WrapsAtTheWindowsRightEdge)
{
    Screen screen;
    // Columns 10 to 14 make a window five cells wide, so "abcdefg" breaks after "e". The two
    // letters left put the cursor in window column 3 of row 2, which on the screen is 10 + 3 - 1 =
    // 12 and 5 + 2 - 1 = 6.
    screen.window(10, 5, 14, 8);
    screen.write("abcdefg");
    EXPECT_EQ(text_at(screen, 10, 5, 5), "abcde");
    EXPECT_EQ(text_at(screen, 10, 6, 2), "fg");
    EXPECT_EQ(screen.cell(15, 5).character, ' ') << "nothing right of the window";
    EXPECT_EQ(screen.wherex(), 3);
    EXPECT_EQ(screen.wherey(), 2);
    EXPECT_EQ(screen.cursor_x(), 12);
    EXPECT_EQ(screen.cursor_y(), 6);
}

TEST(ConsoleScreen, Write_PastTheLastRowScrollsOnlyTheWindow)
{
    Screen screen;
    // Each row is filled with its own row number as a digit, so a cell moved from another row, or
    // overwritten outside the window, shows up as a wrong digit or a gap.
    for (int y = 1; y <= 6; ++y)
        screen.writeln(std::string(20, static_cast<char>('0' + y)));
    screen.window(3, 2, 6, 4);
    screen.textbackground(1);
    screen.writeln("AAAA"); // fills the first row and wraps to the second; the line end goes to the last
    screen.write("BBBB"); // fills the last row, and wrapping scrolls the window
    screen.writeln("CC"); // on the last row again; the line end scrolls once more
    // The window has three rows of four cells. After the first scroll it holds a blank row, "BBBB"
    // and a blank row; "CC" goes into the last one and its line end scrolls again, which leaves
    // "BBBB", "CC" and a new blank row.
    EXPECT_EQ(text_at(screen, 3, 2, 4), "BBBB");
    EXPECT_EQ(text_at(screen, 3, 3, 4), "CC  ");
    EXPECT_EQ(text_at(screen, 3, 4, 4), "    ") << "the new row is blank";
    // Background 1 in the high half and the starting text colour 7 in the low half give 0x17. A
    // scroll that filled with the default attribute would leave 0x07 here.
    EXPECT_EQ(screen.cell(3, 4).attribute, 0x17) << "in the current attribute";
    EXPECT_EQ(row_of(screen, 1).substr(0, 20), std::string(20, '1')) << "above the window";
    EXPECT_EQ(text_at(screen, 1, 2, 2), "22") << "left of the window";
    EXPECT_EQ(text_at(screen, 7, 2, 14), std::string(14, '2')) << "right of the window";
    EXPECT_EQ(text_at(screen, 1, 5, 20), std::string(20, '5')) << "below the window";
    EXPECT_EQ(screen.wherex(), 1);
    EXPECT_EQ(screen.wherey(), 3);
    EXPECT_EQ(screen.cursor_y(), 4);
}

// A character in the window's bottom-right cell scrolls the window at once,
// before anything else is written.
TEST(ConsoleScreen, BottomRightCellScrollsAtOnce_Quirk)
{
    Screen screen;
    // The last row gets text of its own first, so that the scroll caused by the single "X" can be
    // seen as that text arriving in row 24 together with the "X".
    screen.gotoxy(1, 25);
    screen.write("top of the last row");
    screen.gotoxy(80, 25);
    screen.write("X");
    EXPECT_EQ(screen.cell(80, 24).character, 'X');
    EXPECT_EQ(text_at(screen, 1, 24, 19), "top of the last row");
    EXPECT_EQ(row_of(screen, 25), std::string(80, ' '));
    EXPECT_EQ(screen.cursor_x(), 1);
    EXPECT_EQ(screen.cursor_y(), 25);
}

TEST(ConsoleScreen, Window_IgnoresRectanglesThatAreEmptyOrLeaveTheScreen)
{
    // Two rectangles end before they begin, two start at 0 though coordinates count from 1, and
    // two reach past column 80 or row 25. A refused call has to leave both window and cursor as
    // they were, not clip the rectangle.
    const struct {
        int x1, y1, x2, y2;
    } bad[] = { { 5, 5, 4, 9 }, { 5, 5, 9, 4 }, { 0, 1, 10, 10 }, { 1, 0, 10, 10 }, { 1, 1, 81, 10 },
        { 1, 1, 10, 26 } };
    for (const auto& c : bad) {
        Screen screen;
        screen.window(10, 10, 20, 20);
        // Window place 3,4 is screen place 12,13 here. It is not the window's home position, so a
        // refused window call that still homed the cursor would be noticed.
        screen.gotoxy(3, 4);
        screen.window(c.x1, c.y1, c.x2, c.y2);
        auto window = screen.active_window();
        EXPECT_EQ(window.x1, 10) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
        EXPECT_EQ(window.y2, 20) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
        EXPECT_EQ(screen.cursor_x(), 12)
            << "the cursor stays: " << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
        EXPECT_EQ(screen.cursor_y(), 13) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
    }
    Screen screen;
    screen.gotoxy(40, 20);
    screen.window(7, 7, 7, 7); // one cell is a window
    EXPECT_EQ(screen.cursor_x(), 7);
    EXPECT_EQ(screen.cursor_y(), 7);
}

TEST(ConsoleScreen, GotoXY_IsRelativeToTheWindowAndIgnoresPlacesOutsideIt)
{
    Screen screen;
    screen.window(10, 5, 20, 10);
    // The window is 20 - 10 + 1 = 11 columns wide and 6 rows high, so 11,6 is its last valid
    // place, and 12,1 and 1,7 below are the nearest ones outside it.
    screen.gotoxy(11, 6);
    EXPECT_EQ(screen.cursor_x(), 20);
    EXPECT_EQ(screen.cursor_y(), 10);
    EXPECT_EQ(screen.wherex(), 11);
    EXPECT_EQ(screen.wherey(), 6);
    const struct {
        int x, y;
    } outside[] = { { 12, 1 }, { 1, 7 }, { 0, 1 }, { 1, 0 }, { -3, 2 } };
    for (const auto& c : outside) {
        // Every round starts from 2,3, so an ignored call can be told from one that clamps to an
        // edge or goes to the home position.
        screen.gotoxy(2, 3);
        screen.gotoxy(c.x, c.y);
        EXPECT_EQ(screen.wherex(), 2) << c.x << "," << c.y;
        EXPECT_EQ(screen.wherey(), 3) << c.x << "," << c.y;
    }
}

TEST(ConsoleScreen, ClrScr_BlanksTheWindowInTheCurrentAttributeAndHomesTheCursor)
{
    Screen screen;
    // The 25th write ends in the bottom-right cell and scrolls the screen once, which leaves row
    // 25 blank. The checks below look at rows 2 to 5, which are still full of "#".
    for (int y = 1; y <= 25; ++y)
        screen.write(std::string(80, '#'));
    screen.window(3, 3, 5, 4);
    screen.textcolor(14);
    screen.textbackground(1);
    screen.gotoxy(2, 2);
    screen.clrscr();
    // Five cells from column 2 take in one cell on either side of the window's columns 3 to 5, so
    // a clear that is a column too wide would eat one of the "#" marks.
    EXPECT_EQ(text_at(screen, 2, 3, 5), "#   #");
    EXPECT_EQ(text_at(screen, 2, 4, 5), "#   #");
    EXPECT_EQ(text_at(screen, 3, 2, 3), "###");
    EXPECT_EQ(text_at(screen, 3, 5, 3), "###");
    EXPECT_EQ(screen.cell(4, 4).attribute, 0x1E);
    EXPECT_EQ(screen.cursor_x(), 3);
    EXPECT_EQ(screen.cursor_y(), 3);
}

TEST(ConsoleScreen, ControlCharacters_ActAsBellBackspaceLineFeedAndReturn)
{
    // In the bell case the literal is split in two because a hexadecimal escape takes as many hex
    // digits as follow it: written in one piece, the "b" would become part of the character code.
    const struct {
        const char* text;
        const char* row1; // the first 6 cells of rows 1 and 2
        const char* row2;
        int x, y; // the cursor afterwards, in the window
        int bells;
    } cases[] = {
        { "ab\bc", "ac    ", "      ", 3, 1, 0 },
        { "\b\bx", "x     ", "      ", 2, 1, 0 }, // never left of the window
        { "abc\b\b", "abc   ", "      ", 2, 1, 0 }, // nothing is erased
        { "abc\rX", "Xbc   ", "      ", 2, 1, 0 },
        { "ab\ncd", "ab    ", "  cd  ", 5, 2, 0 }, // same column, next row
        { "ab\r\ncd", "ab    ", "cd    ", 3, 2, 0 },
        { "a\x07"
          "b",
            "ab    ", "      ", 3, 1, 1 }, // the bell rings, nothing is written
        { "a\tb\x1b", "a\tb\x1b  ", "      ", 5, 1, 0 }, // other control codes are glyphs
    };
    for (const auto& c : cases) {
        Screen screen;
        int bells = 0;
        // The bell is a callback of the screen, so the test can count rings without a sound. A
        // bell character must add one ring and leave both the cells and the cursor alone.
        screen.bell = [&bells] { ++bells; };
        screen.window(1, 1, 40, 10);
        screen.write(c.text);
        EXPECT_EQ(text_at(screen, 1, 1, 6), c.row1) << "text: " << c.text;
        EXPECT_EQ(text_at(screen, 1, 2, 6), c.row2) << "text: " << c.text;
        EXPECT_EQ(screen.wherex(), c.x) << "text: " << c.text;
        EXPECT_EQ(screen.wherey(), c.y) << "text: " << c.text;
        EXPECT_EQ(bells, c.bells) << "text: " << c.text;
    }
}

// A text goes into its rows a run at a time: written whole or one character
// a write, through windows of every edge and the control characters between,
// every cell, the attribute and the cursor come out the same.
TEST(ConsoleScreen, Write_WholeOrCharacterByCharacter_SameScreen)
{
    std::string text;
    // The index moves by 7 through the pattern and shifts by one more after every 13 characters,
    // so letters and control characters meet in changing orders. Nothing is random, so a failure
    // repeats exactly.
    for (int i = 0; i < 700; ++i)
        text.push_back("AB\x08 cd\r\x07xyz\n\x00\x09\xdb\xc4"[(i * 7 + i / 13) % 15]);
    struct Window {
        int x1, y1, x2, y2;
    };
    // The windows are the full screen, a small box, the single bottom-right cell where each
    // printed character scrolls, the last two rows, and a strip two columns wide that wraps after
    // every second cell.
    for (const Window& w : { Window { 1, 1, 80, 25 }, Window { 3, 2, 17, 6 }, Window { 80, 25, 80, 25 },
             Window { 1, 24, 80, 25 }, Window { 40, 1, 41, 25 } }) {
        Screen whole;
        Screen by_character;
        int bells_whole = 0, bells_single = 0;
        whole.bell = [&] { ++bells_whole; };
        by_character.bell = [&] { ++bells_single; };
        for (Screen* screen : { &whole, &by_character }) {
            screen->textcolor(14);
            screen->window(w.x1, w.y1, w.x2, w.y2);
        }
        whole.write(text);
        // The view is built with an explicit length of 1, so a zero character is written like the
        // others. Taken as a C string it would be an empty text and the two screens would drift
        // apart.
        for (char c : text)
            by_character.write(std::string_view(&c, 1));
        for (int y = 1; y <= Screen::height; ++y) {
            for (int x = 1; x <= Screen::width; ++x) {
                // ASSERT stops at the first cell that differs; with EXPECT one shifted row could
                // report up to 2000 cells, twice each.
                ASSERT_EQ(whole.cell(x, y).character, by_character.cell(x, y).character) << x << "," << y;
                ASSERT_EQ(whole.cell(x, y).attribute, by_character.cell(x, y).attribute) << x << "," << y;
            }
        }
        EXPECT_EQ(whole.cursor_x(), by_character.cursor_x());
        EXPECT_EQ(whole.cursor_y(), by_character.cursor_y());
        EXPECT_EQ(bells_whole, bells_single);
    }
}

TEST(ConsoleScreen, LineFeedOnTheLastRowScrolls)
{
    Screen screen;
    screen.window(1, 1, 10, 2);
    // The last line feed comes at column 4 of the last row. It moves "two" up to row 1 and keeps
    // the column, so "x" lands in column 4 of the fresh row.
    screen.write("one\r\ntwo\nx");
    EXPECT_EQ(text_at(screen, 1, 1, 4), "two ");
    EXPECT_EQ(text_at(screen, 1, 2, 4), "   x");
}

TEST(ConsoleScreen, Colours_TextColorKeepsModulo16WithBlinkAboveAndTextBackgroundModulo8)
{
    // The low four bits hold the text colour, the next three the background and the top bit blink.
    // TextColor 30 is 14 plus blink, so 0x8E; adding background 2 makes 0xAE, while background 9
    // wraps to 1 and gives 0x17.
    const struct {
        std::vector<std::pair<char, int>> calls; // 'f' TextColor, 'b' TextBackground
        std::uint8_t attribute;
    } cases[] = {
        { {}, 0x07 },
        { { { 'f', 14 } }, 0x0E },
        { { { 'f', 15 }, { 'b', 1 } }, 0x1F },
        { { { 'b', 9 } }, 0x17 }, // 9 gives Blue
        { { { 'b', 15 } }, 0x77 },
        { { { 'f', 30 } }, 0x8E }, // Yellow + Blink
        { { { 'f', 16 } }, 0x80 }, // Black + Blink
        { { { 'f', 30 }, { 'f', 9 } }, 0x09 }, // a colour up to 15 clears Blink
        { { { 'f', 30 }, { 'b', 2 } }, 0xAE }, // the background keeps it
        { { { 'b', 4 }, { 'f', 10 } }, 0x4A },
    };
    for (const auto& c : cases) {
        Screen screen;
        std::string calls;
        for (const auto& [kind, value] : c.calls) {
            (kind == 'f') ? screen.textcolor(value) : screen.textbackground(value);
            calls
                += std::string(kind == 'f' ? "TextColor(" : "TextBackground(") + std::to_string(value) + ") ";
        }
        screen.write("x");
        // The current attribute and the one stored with the written character are compared
        // separately, since a write could pick up a stale attribute even if textattr is right.
        EXPECT_EQ(screen.textattr(), c.attribute) << calls;
        EXPECT_EQ(screen.cell(1, 1).attribute, c.attribute) << calls;
    }
}

TEST(ConsoleScreen, CursorShape_StartBelowEndHidesIt)
{
    // Both hidden cases have a first line greater than the last one, as in 0x20 against 0x07.
    // Equal lines still show a cursor one line high.
    const struct {
        std::uint8_t top, bottom;
        bool shown;
    } cases[] = { { 1, 0, false }, { 3, 4, true }, { 6, 7, true }, { 7, 7, true }, { 0x20, 0x07, false } };
    for (const auto& c : cases) {
        Screen screen;
        screen.set_cursor_shape(c.top, c.bottom);
        EXPECT_EQ(screen.cursor_shown(), c.shown) << int(c.top) << "," << int(c.bottom);
    }
    EXPECT_TRUE(Screen().cursor_shown()) << "shown when the PC comes up";
}

// --- code page 437 and the snapshot format ---

TEST(ConsoleSnapshot, Cp437_EveryCodeHasItsOwnCharacter)
{
    // The loop starts at 1 because code 0 shows as a blank and 0 is also what cp437_code gives for
    // a character outside the table, as the euro sign below shows.
    for (int code = 1; code < 256; ++code)
        EXPECT_EQ(platform::cp437_code(platform::cp437[static_cast<std::size_t>(code)]), code)
            << "code " << code;
    EXPECT_EQ(platform::cp437_utf8(0), " ") << "code 0 shows as a blank";
    EXPECT_EQ(platform::cp437_utf8(0xC9), "\u2554");
    EXPECT_EQ(platform::cp437_utf8(0xC4), "\u2500");
    EXPECT_EQ(platform::cp437_utf8(0x01), "\u263A");
    EXPECT_EQ(platform::cp437_utf8(0x7F), "\u2302");
    EXPECT_EQ(platform::cp437_utf8(0x82), "\u00E9");
    EXPECT_EQ(platform::cp437_utf8(0xFF), "\u00A0");
    EXPECT_EQ(platform::cp437_code(U'\u20AC'), 0) << "the euro sign is not in code page 437";
}

TEST(ConsoleSnapshot, SnapshotText_HasTheHeaderAnd75RowsOfEveryCell)
{
    Screen screen;
    screen.gotoxy(2, 1);
    screen.textcolor(30); // Yellow with Blink: the digit shows the colour only
    screen.textbackground(3);
    screen.write("\xC9\xCD");
    screen.textcolor(15);
    screen.textbackground(0);
    screen.gotoxy(1, 25);
    // The string is built by count because a literal "\0" passed as a C string would be empty and
    // nothing would be written.
    screen.write(std::string(1, '\0'));
    screen.gotoxy(5, 3);
    screen.set_cursor_shape(1, 0);

    auto lines = lines_of(platform::snapshot_text(screen, 7, "exit 255"));
    // Three blocks of 26 lines make 78: one heading and 25 rows each for characters, foreground
    // and background. Row y is therefore at index y, 26 + y and 52 + y.
    ASSERT_EQ(lines.size(), 78u);
    EXPECT_EQ(lines[0], "=== screen 7: exit 255, cursor 5,3 hidden");
    EXPECT_EQ(lines[1], " \u2554\u2550" + std::string(77, ' '));
    EXPECT_EQ(lines[2], std::string(80, ' ')) << "blanks are written";
    EXPECT_EQ(lines[25], std::string(80, ' ')) << "code 0 is a blank";
    EXPECT_EQ(lines[26], "--- foreground");
    EXPECT_EQ(lines[27], "7EE" + std::string(77, '7'));
    EXPECT_EQ(lines[51], "F" + std::string(79, '7'));
    EXPECT_EQ(lines[52], "--- background");
    EXPECT_EQ(lines[53], "033" + std::string(77, '0'));
    EXPECT_EQ(lines[77], std::string(80, '0'));
}

// --- the console through the CRT unit and the BIOS keyboard ---

TEST(Console, Readkey_KeyWithoutCharacterGivesZeroThenItsScanCode)
{
    testpc::Pc pc;
    pc.start("<up>a<f10><enter><esc><bs><tab><space>");
    EXPECT_EQ(crt::readkey(), 0);
    // An extended key takes two reads. Between them keypressed is true because the second half is
    // held by the console; once it is taken, keypressed is false again although the script still
    // has keys.
    EXPECT_TRUE(crt::keypressed()) << "the scan code is waiting";
    EXPECT_EQ(crt::readkey(), 72);
    EXPECT_FALSE(crt::keypressed());
    EXPECT_EQ(crt::readkey(), 'a');
    EXPECT_EQ(crt::readkey(), 0);
    EXPECT_EQ(crt::readkey(), 68);
    const char rest[] = { 13, 27, 8, 9, 32 };
    for (char expected : rest)
        EXPECT_EQ(crt::readkey(), expected);
}

TEST(Console, BiosKeyboard_ScriptedKeysAreNeverTypedAhead)
{
    testpc::Pc pc;
    pc.start("x<down>");
    EXPECT_FALSE(platform::console_keystroke_waiting());
    EXPECT_FALSE(crt::keypressed());
    // The keystroke carries the character in its low byte, 0x78 for "x". The arrow key has no
    // character, so its low byte is 0 and its scan code 0x50 stands in the high byte.
    EXPECT_EQ(platform::console_read_keystroke(), 0x0078);
    EXPECT_EQ(platform::console_read_keystroke(), 0x5000);
}

TEST(Console, CtrlBreak_ShowsCaretCAtTheCursorAndEndsWith255)
{
    const struct {
        const char* keys;
        const char* why;
    } cases[] = { { "a<ctrl-break>b", "Ctrl-Break in the script" }, { "a", "the script has run out" } };
    // Both cases must end the same way, so a script that is too short ends the program instead of
    // leaving a test waiting for a key. The "^C" follows "Press:" directly, which also shows that
    // the "a" was not echoed.
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.start(c.keys);
        crt::gotoxy(10, 3);
        crt::write("Press:");
        EXPECT_EQ(crt::readkey(), 'a') << c.why;
        EXPECT_EQ(exit_code_of([] { crt::readkey(); }), 255) << c.why;
        EXPECT_EQ(text_at(platform::console_screen(), 10, 3, 8), "Press:^C") << c.why;
    }
}

TEST(Console, CtrlBreak_RunsTheExitProceduresWithCode255)
{
    // The exit procedure is a lambda without captures, so it reports through a static variable.
    // The former procedure is put back at the end, or it would run this one in later exits.
    static int seen = -1;
    testpc::Pc pc;
    pc.start("");
    dos::ExitProc saved = dos::exitproc();
    dos::set_exitproc([] { seen = dos::exitcode(); });
    EXPECT_EQ(exit_code_of([] { platform::console_read_keystroke(); }), 255);
    EXPECT_EQ(seen, 255);
    dos::set_exitproc(saved);
}

TEST(Console, Delay_DoesNotSleepWithAScriptedKeyboard)
{
    testpc::Pc pc;
    pc.start("");
    crt::delay(3'600'000); // an hour: the test would not end if it slept
    // The script is empty, so reading a key here would end the program with 255. Getting
    // "returned" shows that a delay does not count as a key read.
    EXPECT_EQ(exit_code_of([] { crt::delay(1500); }), returned);
}

TEST(Console, Snapshots_OnEveryWaitAndAtTheEndAppendedToTheFile)
{
    testpc::Pc pc;
    auto file = pc.root() / "screens.txt";
    // The stream is a temporary and closes at the end of this statement, so the line is on file
    // before the console appends to it.
    std::ofstream(file) << "earlier run\n";
    pc.config.screen_file = file.string();
    pc.start("ab");
    crt::write("one");
    crt::readkey();
    platform::console_set_cursor_shape(1, 0);
    crt::write("two");
    crt::readkey();
    platform::console_shutdown(1, false);

    auto lines = lines_of(read_file(file));
    // One earlier line plus three snapshots of 78 lines. The snapshots begin at index 1, 79 and
    // 157: two from the readkey calls and one from the shutdown.
    ASSERT_EQ(lines.size(), 1u + 3 * 78);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_EQ(lines[1], "=== screen 1: key, cursor 4,1 shown");
    EXPECT_EQ(lines[2].substr(0, 3), "one");
    EXPECT_EQ(lines[1 + 78], "=== screen 2: key, cursor 7,1 hidden");
    EXPECT_EQ(lines[1 + 156], "=== screen 3: exit 1, cursor 7,1 hidden");
}

TEST(Console, Snapshots_TheLastOneOfAWarmBootAndTheNumberingOfANewRun)
{
    testpc::Pc pc;
    auto file = pc.root() / "screens.txt";
    pc.config.screen_file = file.string();
    pc.start("");
    platform::console_shutdown(0, true);
    // The second start begins numbering at 1 again but goes on in the same file, so the two
    // snapshots of 78 lines follow each other.
    pc.start("");
    platform::console_shutdown(255, false);
    auto lines = lines_of(read_file(file));
    ASSERT_EQ(lines.size(), 2u * 78);
    EXPECT_EQ(lines[0], "=== screen 1: warm boot, cursor 1,1 shown");
    EXPECT_EQ(lines[78], "=== screen 1: exit 255, cursor 1,1 shown");
}

TEST(Console, Start_GivesAFreshScreen)
{
    testpc::Pc pc;
    pc.start("");
    crt::textcolor(14);
    crt::window(5, 5, 10, 10);
    // The text is longer than the window's six columns, so it leaves marks in row 5. The colour,
    // window and cursor set here must be gone after the second start too.
    crt::write("left over");
    pc.start("");
    const Screen& screen = platform::console_screen();
    EXPECT_EQ(row_of(screen, 5), std::string(80, ' '));
    EXPECT_EQ(screen.textattr(), 0x07);
    EXPECT_EQ(screen.active_window().x1, 1);
    EXPECT_EQ(crt::wherex(), 1);
}

} // namespace
