// scripts/demo.sh as a new user runs it: the demo PC is kept from one run to
// the next, and the closing lines fit the run that ended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/host_files.h"
#include "e2e/harness.h"

namespace {

using namespace e2e;
using testhost::output_of;
using testhost::read_file;
using testhost::shell_quoted;

// What the demo prints after the status line.
std::string closing_lines(const std::string& out)
{
    auto at = out.find("Kestrine ended with exit status");
    if (at == std::string::npos)
        return "(no status line)";
    return out.substr(out.find('\n', at) + 1);
}

class DemoScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The demo builds and runs the source tree's build/kestrine; in any other
        // build folder it would build a second program beside the one under test.
        std::error_code error;
        if (!fs::equivalent(kestrine_binary(), fs::path(source_dir()) / "build/kestrine", error))
            GTEST_SKIP() << "scripts/demo.sh runs build/kestrine; this is " << kestrine_binary();
        fs::create_directories(scratch());
    }

    fs::path demo_dir() const { return pc.root() / "demo"; }
    fs::path scratch() const { return pc.root() / "tmp"; }

    e2e::Run demo(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = { "/usr/bin/env", "KESTRINE_DEMO_DIR=" + demo_dir().string(),
            "TMPDIR=" + scratch().string(), "/bin/bash", source_dir() + "/scripts/demo.sh" };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run_program(argv);
    }

    TempPc pc;
};

// One test for the whole story, as each run builds build/kestrine first and two
// builds in one folder at once could trip over each other.
TEST_F(DemoScript, KeepsItsPcFromRunToRun_AndClosesWithWhatFitsTheRun)
{
    // In a real terminal (a tmux pane): Ctrl-C ends the run as Ctrl-Break does,
    // and the demo itself goes on to say so rather than dying with the program.
    if (std::system("command -v tmux >/dev/null 2>&1") == 0) {
        const std::string socket = (pc.root() / "tmux.sock").string();
        auto tmux = [&](const std::string& command) {
            return output_of("tmux -u -S " + shell_quoted(socket) + " " + command + " 2>/dev/null");
        };
        auto wait_for = [&](const std::string& text) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < end) {
                if (tmux("capture-pane -p -t demo").find(text) != std::string::npos)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };
        std::string shell = "env LANG=C.UTF-8 KESTRINE_DEMO_DIR=" + shell_quoted(demo_dir().string())
            + " TMPDIR=" + shell_quoted(scratch().string()) + " bash "
            + shell_quoted(source_dir() + "/scripts/demo.sh") + "; echo demo-status=$?; sleep 600";
        tmux("new-session -d -s demo -x 80 -y 30 " + shell_quoted(shell));

        EXPECT_TRUE(wait_for("Press ESC to exit, or any key to proceed"));
        tmux("send-keys -t demo C-c");
        EXPECT_TRUE(wait_for("demo-status=255")) << tmux("capture-pane -p -t demo");
        EXPECT_NE(tmux("capture-pane -p -t demo").find("Kestrine ended with exit status 255 (Ctrl-Break)."),
            std::string::npos)
            << tmux("capture-pane -p -t demo");
        tmux("kill-server");
    }

    // The boot-disk run points at the floppy and how to boot it.
    const std::string image = (demo_dir() / "floppy.img").string();
    auto boot = demo({ "--keys", "<enter><enter><space>" });
    ASSERT_EQ(boot.status, 0) << boot.out << boot.err;
    std::string closing = closing_lines(boot.out);
    EXPECT_NE(closing.find("mdir -i " + image + " -a ::"), std::string::npos) << closing;
    EXPECT_NE(closing.find("qemu-system-i386 -drive file=" + image + ",if=floppy,format=raw -boot a"),
        std::string::npos)
        << closing;
    EXPECT_NE(closing.find("CHECK --mouse driver --cdrom D"), std::string::npos) << closing;
    EXPECT_EQ(closing.find("CONFIG.SYS"), std::string::npos) << closing;

    // The hint, followed: the second run keeps the floppy, so the verification
    // run finds the lines the first one wrote (else "Unable to load").
    auto check = demo({ "CHECK", "--mouse", "driver", "--cdrom", "D", "--keys", "x" });
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    closing = closing_lines(check.out);
    EXPECT_NE(closing.find("took its own lines off"), std::string::npos) << closing;
    EXPECT_EQ(closing.find("qemu"), std::string::npos) << closing;

    // Multi-boot mode on a fresh PC points at the boot menu.
    const fs::path config = demo_dir() / "C/CONFIG.SYS";
    auto menu = demo({ "--fresh", "M", "--keys", "<enter><space>" });
    ASSERT_EQ(menu.status, 0) << menu.out << menu.err;
    closing = closing_lines(menu.out);
    EXPECT_NE(closing.find("less " + config.string()), std::string::npos) << closing;
    EXPECT_EQ(closing.find("qemu"), std::string::npos) << closing;
    EXPECT_EQ(closing.find("CHECK"), std::string::npos) << closing;
    ASSERT_TRUE(read_file(config).starts_with("[MENU]"));

    // Esc at a later dialogue writes nothing: nothing follows the status line.
    auto left = demo({ "--keys", "<enter><esc>" });
    EXPECT_EQ(left.status, 1) << left.out << left.err;
    EXPECT_EQ(closing_lines(left.out), "");
    EXPECT_TRUE(read_file(config).starts_with("[MENU]")) << "a second run keeps the boot menu";

    auto fresh = demo({ "--fresh", "--keys", "<esc>" });
    EXPECT_EQ(fresh.status, 0) << fresh.out << fresh.err;
    EXPECT_EQ(closing_lines(fresh.out), "");
    EXPECT_EQ(read_file(config), read_file(fs::path(source_dir()) / "examples/demo-pc/C/CONFIG.SYS"));

    // Nothing is left in the temporary folder the demo was given.
    EXPECT_TRUE(fs::is_empty(scratch()));
}

} // namespace
