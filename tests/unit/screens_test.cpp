/*
 * Draws frames, sets cursor shapes and reads scripted keys on an emulated PC, then checks the
 * cells, colours, cursor and next key that result. A test builds a testpc::Pc, starts it, makes
 * its crt and tools calls and reads the screen back through platform::console_screen(). The
 * expected frame comes from two sources: the character codes in frames, and a second frame drawn
 * one cell at a time for comparison. Key calls that may end the run go through exit_code_of.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/crt.h"
#include "tools/screens.h"
#include "unit/pc_fixture.h"

namespace {

using platform::Screen;
using testpc::exit_code_of;

// What exit_code_of gives when the call came back by itself; a call that ends the run gives the
// exit code instead, such as 255 below.
constexpr int returned = -1;

const Screen& screen() { return platform::console_screen(); }

// Columns and rows count from 1, as in crt::gotoxy. The unsigned result lets codes above 127, such
// as 196, compare equal with the numbers in frames.
std::uint8_t char_at(int x, int y) { return screen().cell(x, y).character; }
int fg_at(int x, int y) { return screen().cell(x, y).attribute & 0x0F; }
// Only three bits are kept, so the top bit of the attribute does not count as background: 0x1E
// gives 1, and so does 0x9E.
int bg_at(int x, int y) { return (screen().cell(x, y).attribute >> 4) & 0x07; }

struct FrameCase {
    bool dbline;
    std::uint8_t horizontal, vertical, topleft, topright, bottomright, bottomleft;
};

// The single-line codes are the bytes drawbox_cell_by_cell writes: 196 is 0xC4, 179 is 0xB3, 218
// is 0xDA, 191 is 0xBF, 217 is 0xD9 and 192 is 0xC0.
constexpr FrameCase frames[] = {
    { false, 196, 179, 218, 191, 217, 192 },
    { true, 205, 186, 201, 187, 188, 200 },
};

// The frame as it was drawn first, a cell at a time, in drawbox's order.
void drawbox_cell_by_cell(int x1, int y1, int x2, int y2, int bkclr, int lineclr)
{
    auto put = [](int x, int y, char c) {
        crt::gotoxy(x, y);
        crt::write(std::string(1, c));
    };
    // The window is narrowed to the box so that clrscr blanks only the box; the whole screen is
    // set again before the frame, which makes the coordinates absolute. The line colour comes
    // after clrscr, so the inside keeps the caller's text colour.
    crt::window(x1, y1, x2, y2);
    crt::textbackground(bkclr);
    crt::clrscr();
    crt::window(1, 1, 80, 25);
    crt::textcolor(lineclr);
    // Each edge stops short of the corner that follows it, clockwise from the top left. The
    // top-left corner is written last, which decides where the cursor ends.
    for (int x = x1; x <= x2 - 1; ++x)
        put(x, y1, '\xC4');
    put(x2, y1, '\xBF');
    for (int y = y1 + 1; y <= y2 - 1; ++y)
        put(x2, y, '\xB3');
    put(x2, y2, '\xD9');
    for (int x = x2 - 1; x >= x1 + 1; --x)
        put(x, y2, '\xC4');
    put(x1, y2, '\xC0');
    for (int y = y2 - 1; y >= y1 + 1; --y)
        put(x1, y, '\xB3');
    put(x1, y1, '\xDA');
}

// Rows written whole leave every cell and the cursor as cells written one by
// one, for boxes at the screen's edges too (the bottom-right corner scrolls
// the screen as it is written, the quirk of the screen) and boxes that are
// one column wide, reversed or partly off the screen.
TEST(Screens, Drawbox_AsCellByCell_AlsoAtTheEdges)
{
    struct Box {
        int x1, y1, x2, y2;
    };
    for (const Box& b : { Box { 8, 1, 40, 4 }, Box { 1, 1, 80, 25 }, Box { 70, 20, 80, 25 },
             Box { 1, 24, 80, 25 }, Box { 79, 3, 80, 5 }, Box { 5, 3, 5, 6 }, Box { 20, 5, 10, 8 },
             Box { 60, 5, 90, 8 }, Box { 3, 9, 30, 9 } }) {
        std::vector<platform::Cell> cells[2];
        int cursor[2][2];
        // Way 0 is drawbox, way 1 the reference. Each starts on a PC of its own, so neither draws
        // over what the other left.
        for (int way = 0; way < 2; ++way) {
            testpc::Pc pc;
            pc.start();
            // Colour 14 differs from the frame's 9, and the text fills columns 1 to 34 of row 1,
            // so boxes that reach this row have something to blank.
            crt::textcolor(14);
            crt::write("text under the box, then the box: ");
            if (way == 0)
                tools::drawbox(b.x1, b.y1, b.x2, b.y2, 1, 9, false);
            else
                drawbox_cell_by_cell(b.x1, b.y1, b.x2, b.y2, 1, 9);
            for (int y = 1; y <= Screen::height; ++y) {
                for (int x = 1; x <= Screen::width; ++x)
                    cells[way].push_back(screen().cell(x, y));
            }
            cursor[way][0] = screen().cursor_x();
            cursor[way][1] = screen().cursor_y();
        }
        const std::string box = std::to_string(b.x1) + "," + std::to_string(b.y1) + " to "
            + std::to_string(b.x2) + "," + std::to_string(b.y2);
        for (std::size_t i = 0; i < cells[0].size(); ++i) {
            // Cells were stored row by row, so with 80 columns cell 87 is column 8 of row 2. The
            // assert stops at the first difference instead of reporting every cell.
            ASSERT_EQ(cells[0][i].character, cells[1][i].character) << box << ", cell " << i;
            ASSERT_EQ(cells[0][i].attribute, cells[1][i].attribute) << box << ", cell " << i;
        }
        EXPECT_EQ(cursor[0][0], cursor[1][0]) << box;
        EXPECT_EQ(cursor[0][1], cursor[1][1]) << box;
    }
}

TEST(Screens, Drawbox_FramesTheBoxAndLeavesTheWholeScreenAsWindow)
{
    for (const auto& f : frames) {
        testpc::Pc pc;
        pc.start();
        crt::textcolor(14);
        tools::drawbox(8, 1, 40, 4, 0, 9, f.dbline);
        const char* style = f.dbline ? "double" : "single";
        EXPECT_EQ(char_at(8, 1), f.topleft) << style;
        EXPECT_EQ(char_at(40, 1), f.topright) << style;
        EXPECT_EQ(char_at(40, 4), f.bottomright) << style;
        EXPECT_EQ(char_at(8, 4), f.bottomleft) << style;
        for (int x = 9; x <= 39; ++x) {
            EXPECT_EQ(char_at(x, 1), f.horizontal) << style << " top, column " << x;
            EXPECT_EQ(char_at(x, 4), f.horizontal) << style << " bottom, column " << x;
        }
        for (int y = 2; y <= 3; ++y) {
            EXPECT_EQ(char_at(8, y), f.vertical) << style << " left, row " << y;
            EXPECT_EQ(char_at(40, y), f.vertical) << style << " right, row " << y;
            EXPECT_EQ(fg_at(8, y), 9) << style;
        }
        EXPECT_EQ(fg_at(8, 1), 9) << style;
        EXPECT_EQ(fg_at(24, 4), 9) << style;
        EXPECT_EQ(fg_at(20, 2), 14) << style << ": the inside is blanked before the frame colour is set";
        auto window = screen().active_window();
        EXPECT_TRUE(window.x1 == 1 && window.y1 == 1 && window.x2 == 80 && window.y2 == 25) << style;
        EXPECT_EQ(screen().cursor_x(), 9) << style << ": just right of the top-left corner";
        EXPECT_EQ(screen().cursor_y(), 1) << style;
        EXPECT_EQ(char_at(7, 1), ' ') << style;
        EXPECT_EQ(char_at(41, 4), ' ') << style;
        EXPECT_EQ(char_at(8, 5), ' ') << style;
    }
}

TEST(Screens, Drawbox_BlanksEarlierTextInsideTheBoxFrameCellsIncluded)
{
    testpc::Pc pc;
    pc.start();
    // Background 1 and the # signs mark the cells around the box, so a clear that spills over
    // shows. Twelve lines fit on the screen without scrolling.
    crt::textbackground(1);
    for (int y = 1; y <= 12; ++y)
        crt::writeln(std::string(60, '#'));
    crt::textcolor(15);
    tools::drawbox(3, 3, 43, 6, 0, 9, false);
    for (int y = 4; y <= 5; ++y) {
        for (int x = 4; x <= 42; ++x) {
            EXPECT_EQ(char_at(x, y), ' ') << x << "," << y;
            EXPECT_EQ(bg_at(x, y), 0) << x << "," << y;
        }
    }
    EXPECT_EQ(bg_at(3, 3), 0) << "the frame cells are on the box's background too";
    // One cell beyond each side of the box from 3,3 to 43,6: column 2, column 44, row 2 and row 7.
    EXPECT_EQ(char_at(2, 4), '#');
    EXPECT_EQ(bg_at(2, 4), 1);
    EXPECT_EQ(char_at(44, 5), '#');
    EXPECT_EQ(char_at(10, 2), '#');
    EXPECT_EQ(char_at(10, 7), '#');
}

// The frame colour stays the text colour: text written after drawbox without
// a colour change comes out in it.
TEST(Screens, Drawbox_TextAfterItIsInTheFrameColour_Quirk)
{
    testpc::Pc pc;
    pc.start();
    crt::textcolor(15);
    crt::textbackground(1);
    tools::drawbox(4, 4, 60, 10, 0, 9, false);
    crt::gotoxy(6, 6);
    crt::write("text");
    EXPECT_EQ(fg_at(6, 6), 9);
    EXPECT_EQ(bg_at(6, 6), 0);
}

// The corners are written after the edges in a fixed order, the top-left
// corner last: a box one column wide or one cell small shows the later ones.
TEST(Screens, Drawbox_DegenerateBoxShowsTheCharactersWrittenLast)
{
    testpc::Pc pc;
    pc.start();
    // With x1 equal to x2 the top and bottom edges have no cells. The left corners 218 and 192
    // replace the right ones, 191 and 217, written earlier in the same cells.
    tools::drawbox(5, 3, 5, 6, 0, 9, false);
    EXPECT_EQ(char_at(5, 3), 218);
    EXPECT_EQ(char_at(5, 4), 179);
    EXPECT_EQ(char_at(5, 5), 179);
    EXPECT_EQ(char_at(5, 6), 192);
    tools::drawbox(20, 8, 20, 8, 0, 9, true);
    EXPECT_EQ(char_at(20, 8), 201);
}

TEST(Screens, Setcursor_SetsTheShapeThroughTheVideoBiosLowBytesOnly)
{
    // The last two rows tell low bytes from whole words: 0x0101,0x0200 counts as 1,0 and hides the
    // cursor, while 0x0203,0x0104 counts as 3,4 and shows it.
    const struct {
        unsigned top, bottom;
        bool shown;
    } cases[] = { { 1, 0, false }, { 3, 4, true }, { 0x0101, 0x0200, false }, { 0x0203, 0x0104, true } };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.start();
        tools::setcursor(c.top, c.bottom);
        EXPECT_EQ(screen().cursor_shown(), c.shown) << c.top << "," << c.bottom;
    }
}

TEST(Screens, Pause_ConsumesACursorKeyWhole)
{
    // A cursor or function key arrives as a zero and then a second code. Had pause read only the
    // zero, the second code would come out here instead of 'x'. In the last row the 0 is the first
    // half of the down key.
    const struct {
        const char* keys;
        char next;
    } cases[] = { { "<up>x", 'x' }, { "<f1>x", 'x' }, { "ab", 'b' }, { "<enter><down>", 0 } };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.start(c.keys);
        EXPECT_EQ(exit_code_of(tools::pause), returned) << c.keys;
        // A scripted key still to come does not count as waiting, so true could only come from the
        // rest of a key already begun.
        EXPECT_FALSE(crt::keypressed()) << c.keys << ": nothing left half read";
        EXPECT_EQ(crt::readkey(), c.next) << c.keys;
    }
}

TEST(Screens, Pause_WithTheScriptRunOutEndsAsCtrlBreak)
{
    testpc::Pc pc;
    pc.start("");
    EXPECT_EQ(exit_code_of(tools::pause), 255);
}

TEST(Screens, Flushkey_WithNothingWaitingReturnsAndDiscardsNoScriptedKey)
{
    testpc::Pc pc;
    // The 'a' is in the script but not yet waiting. A flushkey that read without asking first
    // would take it, and the readkey below would not get it.
    pc.start("a");
    EXPECT_EQ(exit_code_of(tools::flushkey), returned);
    EXPECT_EQ(crt::readkey(), 'a');
}

} // namespace
