/*
 * Runs the environment probes against a simulated PC and checks their answers. Each case builds a
 * fresh testpc::Pc, sets one property in its config and calls start, which hands the configuration
 * to the platform; only then is a probe called, since a later change to config would not reach it.
 * The warm boot is seen as a thrown ProgramEnd, because the routine does not return.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/pc.h"
#include "tools/probes.h"
#include "unit/pc_fixture.h"

namespace {

using platform::MouseMode;
using platform::WindowsMode;

// The DOS version a PC reports and what both OS/2 probes must make of it.
struct VersionCase {
    int major, minor;
    std::uint16_t version;
    bool os2;
};

// The high byte is the major number divided by 10, the low byte the minor number: 20.10 gives 2 *
// 256 + 10 = 522. Version 9.99 is the edge below, where the high byte stays 0 and inos2 is false.
TEST(Probes, OS2Getversion_TensOfTheMajorNumberGoToTheHighByte)
{
    const VersionCase cases[] = {
        { 6, 22, 22, false },
        { 5, 0, 0, false },
        { 10, 30, 256 + 30, true }, // OS/2 1.3
        { 20, 10, 512 + 10, true }, // OS/2 2.1
        { 9, 99, 99, false },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.config.dos_major = c.major;
        pc.config.dos_minor = c.minor;
        pc.start();
        std::string input = std::to_string(c.major) + "." + std::to_string(c.minor);
        EXPECT_EQ(tools::OS2_getversion(), c.version) << "DOS " << input;
        EXPECT_EQ(tools::inos2(), c.os2) << "DOS " << input;
    }
}

// name serves the failure messages only; mode is what the PC is set to.
struct WindowsCase {
    WindowsMode mode;
    const char* name;
    tools::win3modetype expected;
    bool inwindows;
};

TEST(Probes, Checkforwin3_AnswersTheModeAndInwindowsTakesBoth)
{
    const WindowsCase cases[] = {
        { WindowsMode::none, "none", tools::nowin, false },
        { WindowsMode::realstd, "realstd", tools::realstd, true },
        { WindowsMode::enhanced, "enhanced", tools::enhanced, true },
        { WindowsMode::win386, "win386", tools::nowin, false },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.config.windows = c.mode;
        pc.start();
        EXPECT_EQ(tools::checkforwin3(), c.expected) << "--windows " << c.name;
        EXPECT_EQ(tools::inwindows(), c.inwindows) << "--windows " << c.name;
    }
}

// The Windows/386 2.x answer AL = 1 to the enhanced-mode check is no
// enhanced-mode Windows; the real/standard-mode check then says no Windows.
TEST(Probes, Checkforwin3_Windows386AnswerIsNotEnhanced_Quirk)
{
    testpc::Pc pc;
    pc.config.windows = WindowsMode::win386;
    pc.start();
    // Asks the interrupt directly first. Without this check the test could pass on a PC that gives
    // no Windows/386 answer at all.
    pc::Registers regs;
    regs.ax = 0x1600;
    pc::intr(0x2F, regs);
    ASSERT_EQ(regs.al(), 1);
    EXPECT_EQ(tools::checkforwin3(), tools::nowin);
}

// A vector that is not empty proves nothing yet, as it may point to a bare IRET; only the driver
// case may answer true.
TEST(Probes, Mousepresent_ALoneIretOrAnEmptyVectorIsNoDriver)
{
    const struct {
        MouseMode mode;
        const char* name;
        bool expected;
    } cases[] = {
        { MouseMode::none, "none", false },
        { MouseMode::iret, "iret", false },
        { MouseMode::driver, "driver", true },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.config.mouse = c.mode;
        pc.start();
        EXPECT_EQ(tools::mousepresent(), c.expected) << "--mouse " << c.name;
    }
}

// letters lists the CD-ROM drives in order, and letter is the value the caller's variable must
// hold afterwards.
struct CdromCase {
    const char* letters;
    bool present;
    char letter;
};

TEST(Probes, Cdpresent_GivesTheFirstCdromDriveLetter)
{
    const CdromCase cases[] = {
        { "", false, '?' }, // not loaded: letter left as it was
        { "D", true, 'D' }, { "DE", true, 'D' },
        { "FGHIJ", true, 'F' }, // more drives than the three-byte buffer holds
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.config.cdrom = c.letters;
        pc.start();
        // The question mark is no drive letter, so it shows whether cdpresent wrote to its
        // argument.
        char letter = '?';
        EXPECT_EQ(tools::cdpresent(letter), c.present) << "--cdrom \"" << c.letters << "\"";
        EXPECT_EQ(letter, c.letter) << "--cdrom \"" << c.letters << "\"";
    }
}

TEST(Probes, Warmboot_StoresTheResetFlagAndRestartsThePc)
{
    testpc::Pc pc;
    pc.start();
    // Stays false if warmboot returns or ends the run without asking for a restart.
    bool restarted = false;
    try {
        tools::warmboot();
    } catch (const platform::ProgramEnd& end) {
        restarted = end.warm_boot;
        EXPECT_EQ(end.code, 0);
    }
    EXPECT_TRUE(restarted);
    EXPECT_EQ(pc::memw(0x0040, 0x0072), 0x0100) << "not 1234h, which skips the memory test";
}

} // namespace
