#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "e2e/harness.h"

namespace {

using e2e::run_program;

TEST(Host, Version_PrintsNameAndVersion)
{
    auto run = run_program({ e2e::kestrine_binary(), "--version" });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Kestrine v.971\n") << "the version as the banner shows it";
}

TEST(Host, UsageErrors_NameTheOptionAndExitWith2)
{
    const std::vector<std::vector<std::string>> cases = {
        { "--bogus" },
        { "--drive" },
        { "--drive", "Z=/tmp" },
        { "--drive", "C" },
        { "--windows=sometimes" },
        { "--mouse", "cat" },
        { "--dos-version", "six" },
        { "--keys", "<nokey>" },
        { "--cdrom=1" },
        { "--help=now" },
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> argv { e2e::kestrine_binary() };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto run = run_program(argv);
        EXPECT_EQ(run.status, 2) << arguments[0];
        EXPECT_NE(run.err.find(arguments[0].substr(0, arguments[0].find('='))), std::string::npos)
            << "stderr: " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

TEST(Host, Help_PrintsUsageAndExits0)
{
    auto run = run_program({ e2e::kestrine_binary(), "--help" });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("--drive L=PATH"), std::string::npos);
}

// The short forms print what the long ones do; like them, and like the word V,
// they need no C:.
TEST(Host, ShortFormsAndV_NeedNoDriveC)
{
    const std::string help = run_program({ e2e::kestrine_binary(), "--help" }).out;
    const struct {
        std::vector<std::string> arguments;
        std::string out;
    } cases[] = {
        { { "-h" }, help },
        { { "-V" }, "Kestrine v.971\n" },
        { { "--keys=", "v" }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        std::vector<std::string> argv { e2e::kestrine_binary() };
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        auto run = run_program(argv);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

} // namespace

namespace {

namespace fs = std::filesystem;
using e2e::TempPc;

void write_file(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A 512-byte boot sector: the given first bytes, zeros, 55 AA at its end.
std::string boot_sector(const std::string& start, bool signature = true)
{
    std::string sector(512, '\0');
    sector.replace(0, start.size(), start);
    if (signature) {
        sector[510] = '\x55';
        sector[511] = '\xAA';
    }
    return sector;
}

e2e::Run run_kestrine(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), e2e::kestrine_binary());
    return run_program(arguments);
}

// What is wrong with the host side of a command line is found before the DOS
// program starts: one line on stderr naming the option and the value, exit 2,
// and no screen drawn.
TEST(Host, StartErrors_OneLineNamingTheOptionAndExit2)
{
    TempPc pc;
    fs::path c = pc.drive('C');
    fs::path missing = pc.root() / "no-such-folder";
    write_file(pc.root() / "zeros.bin", std::string(512, '\0'));
    write_file(pc.root() / "no-signature.bin", boot_sector("\xEB\x3C\x90", false));
    write_file(pc.root() / "short-jump.bin", boot_sector(std::string("\xEB\x00\x90", 3)));
    write_file(pc.root() / "long.bin", boot_sector("\xEB\x3C\x90") + "x");
    write_file(pc.root() / "short.bin", std::string(511, '\x90'));
    write_file(pc.root() / "keys.txt", std::string(64 * 1024 + 1, 'x'));
    write_file(pc.root() / "empty.img", "");
    fs::path screen = pc.root() / "screen.txt";
    pc.put('C', "GAME.TXT", "x");
    std::string drive_c = "--drive=C=" + c.string();
    const struct {
        const char* why;
        std::vector<std::string> arguments;
        std::vector<std::string> named; // what the line must name
    } cases[] = {
        { "no terminal and no --keys", { drive_c, "V" }, { "no terminal", "--keys" } },
        { "a fixed drive that does not exist", { "--drive=C=" + missing.string(), "--keys=", "V" },
            { "--drive C=", missing.string(), "does not exist" } },
        { "another fixed drive that does not exist",
            { drive_c, "--drive", "y=" + missing.string(), "--keys=" }, { "--drive Y=", missing.string() } },
        { "an empty file as a fixed disk", { "--drive=C=" + (pc.root() / "empty.img").string(), "--keys=" },
            { "--drive C=", "empty.img is an empty file, not a disk image" } },
        { "one letter twice", { drive_c, "--drive=c=" + c.string(), "--keys=" },
            { "--drive", "C: is given twice" } },
        { "--cd to a drive not mapped", { drive_c, "--cd=D:\\GAME", "--keys=" },
            { "--cd D:\\GAME", "drive D: is not mapped" } },
        { "--cd to an empty floppy drive", { drive_c, "--drive=A=" + missing.string(), "--cd=A:", "--keys=" },
            { "--cd A:", "no disk in drive A:" } },
        { "--cd to a directory that does not exist", { drive_c, "--cd=C:\\GAEM", "--keys=" },
            { "--cd C:\\GAEM", "no such directory" } },
        { "--cd to a file", { drive_c, "--cd=C:\\GAME.TXT", "--keys=" }, { "--cd C:\\GAME.TXT" } },
        { "no C:", { "--drive=A=" + missing.string(), "--keys=" },
            { "drive C: is not mapped", "--drive C=" } },
        { "no C: for an explanation", { "--explain" }, { "drive C: is not mapped" } },
        { "--screen in a folder that does not exist",
            { drive_c, "--keys=", "--screen=" + (missing / "s.txt").string() },
            { "--screen", (missing / "s.txt").string() } },
        { "--screen that is a folder", { drive_c, "--keys=", "--screen=" + c.string() },
            { "--screen", c.string() } },
        { "a boot sector of zeros",
            { drive_c, "--keys=", "--boot-sector=" + (pc.root() / "zeros.bin").string() },
            { "--boot-sector", "zeros.bin", "not a boot sector" } },
        { "a jump into the parameter block",
            { drive_c, "--keys=", "--boot-sector", (pc.root() / "short-jump.bin").string() },
            { "--boot-sector", "short-jump.bin", "parameter block" } },
        { "a boot sector without 55 AA",
            { drive_c, "--keys=", "--boot-sector", (pc.root() / "no-signature.bin").string() },
            { "--boot-sector", "no-signature.bin" } },
        { "a boot sector of 513 bytes",
            { drive_c, "--keys=", "--boot-sector", (pc.root() / "long.bin").string() },
            { "--boot-sector", "long.bin", "512-byte" } },
        { "a boot sector of 511 bytes",
            { drive_c, "--keys=", "--boot-sector", (pc.root() / "short.bin").string() },
            { "--boot-sector", "short.bin", "512-byte" } },
        { "an endless boot sector", { drive_c, "--keys=", "--boot-sector=/dev/zero" },
            { "--boot-sector", "/dev/zero" } },
        { "a device as the key script", { drive_c, "--keys=@/dev/zero" },
            { "--keys", "/dev/zero", "not a regular file" } },
        { "a key script over 64 KiB", { drive_c, "--keys=@" + (pc.root() / "keys.txt").string() },
            { "--keys", "keys.txt", "64 KiB" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> arguments = c.arguments;
        if (std::string(c.why).find("--screen") == std::string::npos)
            arguments.push_back("--screen=" + screen.string());
        auto run = run_kestrine(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.err.starts_with("kestrine: ")) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        for (const auto& name : c.named)
            EXPECT_NE(run.err.find(name), std::string::npos) << name << " in: " << run.err;
        EXPECT_EQ(run.err.find("C::"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "") << "the program did not start";
        EXPECT_FALSE(fs::exists(screen)) << "no screen file for a run that did not start";
    }
}

// A named pipe that nobody writes would hold the run before it starts: a key
// script or boot sector from one is refused at once, and nothing is read or
// written. The run is bounded by timeout(1) so that a wait fails the test
// instead of holding it.
TEST(Host, KeysOrBootSectorFromANamedPipe_RefusedWithoutWaiting)
{
    TempPc pc;
    fs::path c = pc.drive('C');
    fs::path fifo = pc.root() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path screen = pc.root() / "screen.txt";
    for (const std::vector<std::string>& options : { std::vector<std::string> { "--keys=@" + fifo.string() },
             std::vector<std::string> { "--keys=", "--boot-sector=" + fifo.string() } }) {
        SCOPED_TRACE(options.front());
        std::vector<std::string> arguments = { "/usr/bin/timeout", "20", e2e::kestrine_binary(),
            "--drive=C=" + c.string(), "--screen=" + screen.string() };
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto run = run_program(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
            "kestrine: option " + options.back().substr(0, options.back().find('=')) + ": " + fifo.string()
                + " is not a regular file\n");
        EXPECT_FALSE(fs::exists(screen));
    }
}

// A boot sector with DOS's jumps and signature is taken.
TEST(Host, BootSector_AJumpAndTheSignatureAreTaken)
{
    for (const std::string& start : { std::string("\xEB\x3C\x90"), std::string("\xE9\x00\x01", 3) }) {
        TempPc pc;
        pc.drive('C');
        write_file(pc.root() / "boot.bin", boot_sector(start));
        auto run = pc.run({ "--cd=C:\\", "--boot-sector=" + (pc.root() / "boot.bin").string(), "V" });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

// An empty floppy drive is no error: the host says once that it takes the
// missing image as no disk in the drive, and the run goes on.
TEST(Host, MissingFloppyImage_SaidOnceAndTheRunGoesOn)
{
    TempPc pc;
    pc.drive('C');
    fs::path image = pc.root() / "floppy.img";
    pc.map('A', image);
    auto run = pc.run({ "--cd=C:\\", "V" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        run.err, "kestrine: drive A: " + image.string() + " does not exist: there is no disk in the drive\n");
    EXPECT_FALSE(fs::exists(image));
}

// --cd C: (the current directory of C:, its root at start) is taken as it is.
TEST(Host, CdToADriveAlone_StartsAtItsRoot)
{
    TempPc pc;
    pc.drive('C');
    auto run = pc.run({ "--cd=C:", "V" });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

// Without --cd, a run that starts where no KESTRINE.INI is (from a host folder
// outside C:, or from a folder of C: without one) says only that it cannot read
// it; the host says at start where it looked, and the program goes on as it
// always does. (The runs end at their first wait for a key, as Ctrl-Break.)
TEST(Host, StartDirectoryWithoutKestrineIni_OneLineAtStart)
{
    const struct {
        const char* why;
        bool ini_in_root;
        std::string cwd; // below the PC's folder; "C" is C:'s folder
        std::vector<std::string> extra;
        bool noted;
    } cases[] = {
        { "outside C:, none in C:\\", false, "", {}, true },
        { "outside C:, one in C:\\", true, "", {}, false },
        { "inside C:\\GAME, none there", false, "drive_C/GAME", {}, true },
        { "outside C:, --cd given", false, "", { "--cd=C:\\GAME" }, false },
        { "outside C:, none in C:\\, V", false, "", { "V" }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempPc pc;
        pc.put('C', "GAME\\README.TXT", "x");
        if (c.ini_in_root)
            pc.put('C', "KESTRINE.INI", "[KESTRINE_INI]\r\n");
        std::vector<std::string> argv { "/usr/bin/env", "-C", (pc.root() / c.cwd).string(),
            e2e::kestrine_binary(), "--drive=C=" + pc.drive('C').string(), "--keys=" };
        argv.insert(argv.end(), c.extra.begin(), c.extra.end());
        auto run = run_program(argv);
        EXPECT_EQ(run.status, c.extra == std::vector<std::string> { "V" } ? 0 : 255) << run.err;
        std::string start = c.cwd.empty() && c.extra.empty() ? "C:\\" : "C:\\GAME";
        if (c.noted)
            EXPECT_EQ(run.err,
                "kestrine: the run starts in " + start
                    + ", which holds no KESTRINE.INI; --cd D:\\PATH names the folder that holds it\n");
        else
            EXPECT_EQ(run.err, "");
    }
}

// The usage text lists every exit status, the run-time errors' included.
TEST(Host, Help_ListsTheExitStatuses)
{
    auto run = run_kestrine({ "--help" });
    EXPECT_EQ(run.status, 0);
    for (const char* status :
        { "\n  0 ", "\n  1 ", "\n  255 ", "\n  2 ", "3, 100, 101, 103, 203", "100 disk read error" })
        EXPECT_NE(run.out.find(status), std::string::npos) << status << " in:\n" << run.out;
}

} // namespace

namespace {

// A text file given as A: is refused at start, never formatted.
TEST(Host, ATextFileAsADrive_IsRefusedAtStartAndKeptAsItIs)
{
    e2e::TempPc pc;
    pc.drive('C');
    fs::path notes = pc.root() / "notes.txt";
    std::string text;
    while (text.size() < 4866)
        text += "Notes about the game.\r\n";
    write_file(notes, text);
    pc.map('A', notes);
    auto run = pc.run({ "--cd=C:\\", "V" });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
        "kestrine: option --drive A=" + notes.string() + ": " + notes.string() + " is not a disk image\n");
    std::ifstream in(notes, std::ios::binary);
    std::ostringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), text);
}

} // namespace

namespace {

// Snapshots asked for and lost are no success, whatever the run's own end.
TEST(Host, ScreenFileThatCannotBeWritten_EndsTheRunWithStatus1)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    e2e::TempPc pc;
    pc.drive('C');
    auto run = pc.run({ "--cd=C:\\", "--screen=/dev/full", "V" });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write the screen file /dev/full"), std::string::npos) << run.err;
}

} // namespace
