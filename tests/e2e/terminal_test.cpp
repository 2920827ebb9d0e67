// The program in a real terminal: a detached tmux session plays the user's
// terminal, its pane is read back as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"
#include "e2e/tmux.h"

namespace {

namespace fs = std::filesystem;
using e2e::TempPc;
using testhost::output_of;
using testhost::shell_quoted;

using e2e::have_tmux;

// kestrine in a tmux of the given size, with C: the PC's drive_C.
class Tmux : public e2e::Tmux {
public:
    Tmux(const TempPc& pc, int width, int height, const std::string& arguments,
        const std::string& environment = "")
        : e2e::Tmux(pc, width, height,
            "--drive=" + shell_quoted("C=" + (pc.root() / "drive_C").string()) + " " + arguments, environment)
    {
    }
};

TEST(Terminal, V_LeavesTheBannerInTheTerminal)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    pc.drive('C');
    Tmux tmux(pc, 100, 30, "V");
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    std::string pane = tmux.pane();
    EXPECT_NE(pane.find("kestrine-status=0"), std::string::npos) << pane;
    EXPECT_NE(pane.find("       ╔═══════════════════════════════╗\n"), std::string::npos) << pane;
    EXPECT_NE(pane.find("       ║ Kestrine v.971                ║\n"), std::string::npos) << pane;
    EXPECT_NE(pane.find("       ╚═══════════════════════════════╝\n"), std::string::npos) << pane;
    EXPECT_EQ(pane.find("╝\n\n"), std::string::npos) << "the prompt follows on row 5: " << pane;
    std::string colours = tmux.pane(true);
    EXPECT_NE(colours.find("\x1b[94m╔"), std::string::npos) << "the frame in LightBlue: " << colours;
    EXPECT_NE(colours.find("\x1b[93mv.971"), std::string::npos) << "the version in Yellow: " << colours;
}

// The Windows warning waits for a key with the screen drawn; Ctrl-C is
// Ctrl-Break there.
TEST(Terminal, CtrlC_AtAWaitEndsTheRunWith255AndTheBanner)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    pc.drive('C');
    Tmux tmux(pc, 80, 25, "--windows=enhanced");
    ASSERT_TRUE(tmux.wait_for("*** WARNING ***")) << tmux.pane();
    EXPECT_NE(tmux.pane().find("   ┌────"), std::string::npos) << tmux.pane();
    tmux.tmux("send-keys -t kestrine C-c");
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    std::string pane = tmux.pane();
    EXPECT_NE(pane.find("kestrine-status=255"), std::string::npos) << pane;
    EXPECT_NE(pane.find("║ Kestrine v.971"), std::string::npos) << pane;
}

// A hang-up or SIGTERM at a wait ends the run as Ctrl-Break does: the banner,
// exit code 255, and the terminal given back in its normal modes.
TEST(Terminal, Sigterm_AtAWaitEndsTheRunAsCtrlBreakAndRestoresTheTerminal)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    pc.drive('C');
    Tmux tmux(pc, 80, 25,
        "--windows=enhanced; s=$?; stty -a | tr ' ' '\\n' | grep -x -e -icanon -e icanon; (exit $s)");
    ASSERT_TRUE(tmux.wait_for("*** WARNING ***")) << tmux.pane();
    std::string marker = (pc.root() / "drive_C").string();
    // Anchored at the program's own path, so neither the pane's shell nor the
    // shell running pkill matches.
    std::string pattern = "^" + e2e::kestrine_binary() + " --drive=C=" + marker;
    ASSERT_EQ(std::system(("pkill -TERM -f -- " + shell_quoted(pattern)).c_str()), 0);
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    std::string pane = tmux.pane();
    EXPECT_NE(pane.find("kestrine-status=255"), std::string::npos) << pane;
    EXPECT_NE(pane.find("║ Kestrine v.971"), std::string::npos) << pane;
    EXPECT_NE(pane.find("\nicanon\n"), std::string::npos) << "line editing is back on: " << pane;
}

// SIGINT sent from outside (not Ctrl-C, which raw mode makes a key) is taken as
// SIGTERM is: exit code 255, the banner, the exit snapshot, the terminal back in
// its normal modes.
TEST(Terminal, SigintFromOutside_EndsTheRunAsSigtermDoes)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    pc.drive('C');
    fs::path screens = pc.root() / "screens.txt";
    Tmux tmux(pc, 80, 25,
        "--windows=enhanced --screen=" + shell_quoted(screens.string())
            + "; s=$?; stty -a | tr ' ' '\\n' | grep -x -e -icanon -e icanon; (exit $s)");
    ASSERT_TRUE(tmux.wait_for("*** WARNING ***")) << tmux.pane();
    // The pane's shell started kestrine (through env, which execs it) as its child.
    std::string shell = tmux.tmux("display -p -t kestrine '#{pane_pid}'");
    std::string child = output_of("pgrep -P " + std::to_string(std::stol(shell)));
    ASSERT_FALSE(child.empty()) << "no kestrine under the pane's shell " << shell;
    ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(child)), SIGINT), 0);
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    std::string pane = tmux.pane();
    EXPECT_NE(pane.find("kestrine-status=255"), std::string::npos) << pane;
    EXPECT_NE(pane.find("║ Kestrine v.971"), std::string::npos) << pane;
    EXPECT_NE(pane.find("\nicanon\n"), std::string::npos) << "line editing is back on: " << pane;
    std::ifstream file(screens);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto snapshots = e2e::parse_screens(text);
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back().event, "exit 255");
    EXPECT_TRUE(snapshots.back().contains("Kestrine v.971"));
}

// SIGTERM while the run waits for a terminal large enough ends it too.
TEST(Terminal, Sigterm_WhileTheTerminalIsTooSmallEndsTheRun)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    pc.drive('C');
    Tmux tmux(pc, 70, 20, "--windows=enhanced");
    ASSERT_TRUE(tmux.wait_for("Ctrl-C to end.")) << tmux.pane();
    std::string pattern = "^" + e2e::kestrine_binary() + " --drive=C=" + (pc.root() / "drive_C").string();
    ASSERT_EQ(std::system(("pkill -TERM -f -- " + shell_quoted(pattern)).c_str()), 0);
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    EXPECT_NE(tmux.pane().find("kestrine-status=255"), std::string::npos) << tmux.pane();
}

// A terminal smaller than the PC's screen gets a message and the run waits
// until it is made larger; then the screen is drawn and keys are read. The
// message is wrapped at the terminal's width between words.
TEST(Terminal, SmallTerminal_SaysSoAndGoesOnWhenMadeLarger)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    pc.drive('C');
    Tmux tmux(pc, 70, 20, "--windows=enhanced");
    ASSERT_TRUE(tmux.wait_for("Ctrl-C to end.")) << tmux.pane();
    EXPECT_EQ(tmux.pane().find("WARNING"), std::string::npos) << tmux.pane();
    // The message wraps between words: its lines joined with blanks give it back.
    std::string joined;
    std::istringstream rows(tmux.pane());
    for (std::string row; std::getline(rows, row);) {
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        if (!row.empty())
            joined += (joined.empty() ? "" : " ") + row;
    }
    EXPECT_NE(joined.find(
                  "Kestrine needs a terminal of at least 80 x 25 characters; this one has 70 x 20. Make the "
                  "terminal larger to go on, or press Ctrl-C to end."),
        std::string::npos)
        << tmux.pane();
    tmux.tmux("resize-window -t kestrine -x 90 -y 30");
    ASSERT_TRUE(tmux.wait_for("*** WARNING ***")) << tmux.pane();
    tmux.tmux("send-keys -t kestrine Enter");
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    EXPECT_NE(tmux.pane().find("kestrine-status=1"), std::string::npos)
        << "any key ends the run with 1: " << tmux.pane();
}

// Someone waits at every prompt of a terminal run, for as long as they like,
// and may close the terminal there: a floppy image formatted in the run must
// hold what the screens say is on it before the program waits for them.
TEST(Terminal, ReportWait_FindsTheBootFloppyImageWrittenInFull)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path image = pc.root() / "boot.img";
    {
        std::ofstream(image, std::ios::binary);
    }
    Tmux tmux(
        pc, 80, 25, "--drive=" + shell_quoted("A=" + image.string()) + " " + shell_quoted(bootpc::game_cd));
    ASSERT_TRUE(tmux.wait_for("Press ESC to exit, or any key to proceed")) << tmux.pane();
    tmux.tmux("send-keys -t kestrine Enter");
    ASSERT_TRUE(tmux.wait_for("Press Esc to exit or any key to format")) << tmux.pane();
    tmux.tmux("send-keys -t kestrine Enter");
    ASSERT_TRUE(tmux.wait_for("Press the spacebar to reboot, or ESC to exit")) << tmux.pane();

    std::string listing = output_of("mdir -a -i " + shell_quoted(image.string()) + " :: 2>&1");
    for (const char* entry :
        { "IO       SYS", "MSDOS    SYS", "COMMAND  COM", "CONFIG   SYS", "AUTOEXEC BAT" })
        EXPECT_NE(listing.find(entry), std::string::npos) << entry << " is not on the image yet:\n"
                                                          << listing;
    EXPECT_NE(listing.find("Volume in drive : is MORVEX"), std::string::npos) << listing;

    tmux.tmux("send-keys -t kestrine Escape");
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    EXPECT_NE(tmux.pane().find("kestrine-status=1"), std::string::npos) << tmux.pane();
    std::string config = output_of("mtype -i " + shell_quoted(image.string()) + " ::CONFIG.SYS 2>&1");
    EXPECT_NE(config.find("DEVICEHIGH=C:\\DOS\\HIMEM.SYS\r\n"), std::string::npos) << config;
}

} // namespace

namespace {

// The snapshots the run has appended to its screen file so far.
std::vector<e2e::Screen> screens_in(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return e2e::parse_screens(text.str());
}

// Waits until the screen file holds count whole snapshots; false when it never
// does. The program may be writing the last one while it is read, so the text
// is looked at before it is parsed (a half-written snapshot fails the parse).
bool wait_for_screens(const fs::path& file, std::size_t count)
{
    constexpr std::size_t snapshot_lines = 1 + 25 + 1 + 25 + 1 + 25;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        std::size_t lines = static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n'));
        if (lines >= count * snapshot_lines)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The erase menu's highlighted entry (1-3; 0 for none): its row has the Blue
// background.
int highlighted_entry(const e2e::Screen& screen)
{
    for (int entry = 1; entry <= 3; ++entry) {
        if (screen.bg_at(7, 9 + entry) == '1')
            return entry;
    }
    return 0;
}

// The terminal's own cursor keys, as tmux sends them, move the erase menu's
// highlight the way they point: Down to the next entry, Up to the one before,
// wrapping at both ends.
TEST(Terminal, EraseMenu_TheTerminalsArrowKeysMoveTheHighlightAsTheyPoint)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "GAME.SAV", "saved");
    fs::path screen_file = pc.root() / "screens.txt";
    Tmux tmux(pc, 80, 25,
        "--drive=" + shell_quoted("A=" + pc.drive('A').string())
            + " --screen=" + shell_quoted(screen_file.string()) + " " + shell_quoted(bootpc::game_cd));
    ASSERT_TRUE(tmux.wait_for("Press ESC to exit, or any key to proceed")) << tmux.pane();
    tmux.tmux("send-keys -t kestrine Enter");
    ASSERT_TRUE(tmux.wait_for("Would you like to:")) << tmux.pane();
    ASSERT_TRUE(wait_for_screens(screen_file, 2));
    EXPECT_EQ(highlighted_entry(screens_in(screen_file).back()), 1);
    const struct {
        const char* key;
        int entry;
    } steps[] = { { "Down", 2 }, { "Down", 3 }, { "Up", 2 }, { "Up", 1 }, { "Up", 3 }, { "Down", 1 } };
    std::size_t count = 2;
    for (const auto& step : steps) {
        tmux.tmux(std::string("send-keys -t kestrine ") + step.key);
        ASSERT_TRUE(wait_for_screens(screen_file, ++count)) << step.key;
        EXPECT_EQ(highlighted_entry(screens_in(screen_file).back()), step.entry) << "after " << step.key;
    }
    tmux.tmux("send-keys -t kestrine Escape");
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    EXPECT_NE(tmux.pane().find("kestrine-status=1"), std::string::npos) << tmux.pane();
    EXPECT_EQ(pc.get('A', "GAME.SAV"), "saved");
}

// The warm boot leaves the whole last screen in the terminal: in multi-boot
// mode the report box is left with its bottom edge, and the line that says the
// PC restarts comes below it.
TEST(Terminal, WarmBoot_KeepsTheWholeReportBoxAndTheStderrLineBelowIt)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path screen_file = pc.root() / "screens.txt";
    Tmux tmux(pc, 80, 25,
        "--screen=" + shell_quoted(screen_file.string()) + " " + shell_quoted(bootpc::game_cd) + " M");
    ASSERT_TRUE(tmux.wait_for("Press ESC to exit, or any key to proceed")) << tmux.pane();
    tmux.tmux("send-keys -t kestrine Enter");
    ASSERT_TRUE(tmux.wait_for("Press the spacebar to reboot, or ESC to exit")) << tmux.pane();
    tmux.tmux("send-keys -t kestrine Space");
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    std::string pane = tmux.pane();
    EXPECT_NE(pane.find("kestrine-status=0"), std::string::npos) << pane;

    auto screens = screens_in(screen_file);
    ASSERT_FALSE(screens.empty());
    const e2e::Screen& last = screens.back();
    ASSERT_EQ(last.event, "warm boot");
    int bottom = 0;
    for (int y = 1; y <= 25; ++y) {
        if (!last.line(y).empty())
            bottom = y;
    }
    ASSERT_GT(bottom, 0);
    // Every row of the last screen, down to its last one, in the pane in order,
    // and the stderr line after them.
    std::size_t at = 0;
    for (int y = 1; y <= bottom; ++y) {
        std::string row = last.line(y);
        if (row.empty())
            continue;
        auto found = pane.find(row, at);
        ASSERT_NE(found, std::string::npos) << "row " << y << " \"" << row << "\" is not in the terminal:\n"
                                            << pane;
        at = found + row.size();
    }
    EXPECT_NE(pane.find("kestrine: warm boot: the PC restarts now", at), std::string::npos)
        << "the stderr line below the screen:\n"
        << pane;
}

// A terminal that cannot address its cursor or show 8 colours cannot show the
// PC's screen: one line says so and the run does not start.
TEST(Terminal, DumbTerminal_OneLineAndExit2)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    pc.drive('C');
    Tmux tmux(pc, 80, 25, "V", "TERM=dumb");
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    std::string pane = tmux.pane();
    EXPECT_NE(pane.find("kestrine-status=2"), std::string::npos) << pane;
    EXPECT_NE(pane.find("kestrine: the terminal (TERM=dumb) cannot draw the PC's screen"), std::string::npos)
        << pane;
    EXPECT_EQ(pane.find("Kestrine v"), std::string::npos) << "the program did not start: " << pane;
}

// Typed at a terminal with the output sent to a file (as "| tee log" does),
// the run has no screen to show its dialogues on: one line on the terminal,
// exit 2, and nothing in the file.
TEST(Terminal, OutputNotATerminal_OneLineAndExit2)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    pc.drive('C');
    fs::path out = pc.root() / "out.txt";
    Tmux tmux(pc, 80, 25, "V >" + shell_quoted(out.string()));
    ASSERT_TRUE(tmux.wait_for("kestrine-status=")) << tmux.pane();
    std::string pane = tmux.pane();
    EXPECT_NE(pane.find("kestrine-status=2"), std::string::npos) << pane;
    EXPECT_NE(pane.find("kestrine: no terminal for the PC's screen and keyboard"), std::string::npos) << pane;
    EXPECT_EQ(fs::file_size(out), 0u);
}

} // namespace
