// The banner as the built program leaves it on the screen, and the ends of a
// run by Ctrl-Break.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using e2e::TempPc;

// The banner: a double-line box from (8, 1) to (40, 4) in LightBlue on Black,
// "Kestrine " in White and "v.971" in Yellow on its second row, the cursor
// shown on column 1, row 5.
void expect_banner_screen(const e2e::Screen& screen, const std::string& why)
{
    EXPECT_EQ(screen.text(8, 1, 1), "╔") << why;
    EXPECT_EQ(screen.text(40, 1, 1), "╗") << why;
    EXPECT_EQ(screen.text(40, 4, 1), "╝") << why;
    EXPECT_EQ(screen.text(8, 4, 1), "╚") << why;
    std::string edge;
    for (int i = 0; i < 31; ++i)
        edge += "═";
    EXPECT_EQ(screen.text(9, 1, 31), edge) << why;
    EXPECT_EQ(screen.text(9, 4, 31), edge) << why;
    for (int y = 2; y <= 3; ++y) {
        EXPECT_EQ(screen.text(8, y, 1), "║") << why << ", row " << y;
        EXPECT_EQ(screen.text(40, y, 1), "║") << why << ", row " << y;
    }
    EXPECT_EQ(screen.text(9, 2, 31), " Kestrine v.971                ") << why;
    EXPECT_EQ(screen.text(9, 3, 31), std::string(31, ' ')) << why;

    for (int y = 1; y <= 4; ++y) {
        for (int x = 8; x <= 40; ++x) {
            bool frame = y == 1 || y == 4 || x == 8 || x == 40;
            if (frame) {
                EXPECT_EQ(screen.fg_at(x, y), '9') << why << ": frame at " << x << "," << y;
            }
            EXPECT_EQ(screen.bg_at(x, y), '0') << why << ": " << x << "," << y;
        }
    }
    EXPECT_EQ(screen.fg.at(1).substr(9, 9), "FFFFFFFFF") << why << ": \"Kestrine \" in White";
    EXPECT_EQ(screen.fg.at(1).substr(18, 5), "EEEEE") << why << ": \"v.971\" in Yellow";

    for (int y = 1; y <= 25; ++y) {
        if (y >= 5) {
            EXPECT_EQ(screen.line(y), "") << why << ", row " << y;
        }
        EXPECT_EQ(screen.text(1, y, 7), "       ") << why << ", row " << y;
        EXPECT_EQ(screen.bg.at(y - 1), std::string(80, '0')) << why << ", row " << y;
    }
    EXPECT_EQ(screen.x, 1) << why;
    EXPECT_EQ(screen.y, 5) << why;
    EXPECT_TRUE(screen.shown) << why;
}

TEST(Banner, V_LeavesTheBannerInItsColoursAndEndsWith0)
{
    TempPc pc;
    pc.drive('C');
    auto run = pc.run({ "V" });
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.screens.size(), 1u);
    EXPECT_EQ(run.last().number, 1);
    EXPECT_EQ(run.last().event, "exit 0");
    expect_banner_screen(run.last(), "after V");
}

// The Windows warning is the first wait for a key of a run inside Windows.
TEST(Banner, CtrlBreak_EndsTheRunWith255AndTheBanner)
{
    const struct {
        const char* keys;
        const char* why;
    } cases[] = {
        { "<ctrl-break>", "Ctrl-Break in the script" },
        { "", "no key script: every wait is Ctrl-Break" },
    };
    for (const auto& c : cases) {
        TempPc pc;
        pc.drive('C');
        auto run = pc.run({ "--windows=enhanced" }, c.keys);
        EXPECT_EQ(run.status, 255) << c.why;
        ASSERT_EQ(run.screens.size(), 2u) << c.why;
        EXPECT_EQ(run.screens[0].event, "key") << c.why;
        EXPECT_TRUE(run.screens[0].contains("*** WARNING ***")) << c.why;
        EXPECT_EQ(run.last().number, 2) << c.why;
        EXPECT_EQ(run.last().event, "exit 255") << c.why;
        expect_banner_screen(run.last(), c.why);
    }
}

} // namespace
