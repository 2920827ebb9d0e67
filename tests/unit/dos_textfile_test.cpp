#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "platform/dos.h"
#include "platform/notes.h"
#include "unit/pc_fixture.h"

namespace {

struct ReadCase {
    std::string bytes;
    std::vector<std::string> lines;
};

std::string printable(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        if (c < 32 || c > 126)
            text += "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15];
        else
            text += static_cast<char>(c);
    }
    return text;
}

std::vector<std::string> read_all(const std::string& name)
{
    dos::TextReader file;
    EXPECT_EQ(file.open(name), 0) << name;
    std::vector<std::string> lines;
    while (!file.eof())
        lines.push_back(file.readln().str());
    file.close();
    return lines;
}

TEST(DosTextFile, Readln_ReadsLinesAsDosDoes)
{
    const std::string long_line(300, 'x');
    const ReadCase cases[] = {
        { "", {} },
        { "\r\n", { "" } },
        { "A\r\nB\r\n", { "A", "B" } },
        { "A\r\nB", { "A", "B" } }, // last line without CR
        { "A\rB\r", { "A", "B" } }, // CR alone ends a line
        { "A\nB\r\n", { "A\nB" } }, // a lone LF is a character of the line
        { "A\r\n\nB\r\n", { "A", "\nB" } }, // only one LF goes with the CR
        { "A\r\r\nB", { "A", "", "B" } },
        { "A\r\n\x1A", { "A" } }, // Ctrl-Z at the end gives no extra line
        { "A\r\nB\x1A"
          "C\r\nD\r\n",
            { "A", "B" } }, // nothing after Ctrl-Z is read
        { "\x1A"
          "A\r\n",
            {} },
        { " \t x \r\n", { " \t x " } }, // no trimming, no case change
        { long_line + "\r\nnext\r\n", { std::string(255, 'x'), "next" } },
        { std::string(255, 'y') + "\r\n", { std::string(255, 'y') } },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.put('C', "TEST.TXT", c.bytes);
        pc.start();
        EXPECT_EQ(read_all("c:\\test.txt"), c.lines) << "bytes: " << printable(c.bytes);
    }
}

// A file with LF line ends is read as DOS reads it (above), and the host notes
// it once, by its full DOS name: all of it one line, or some lines joined.
TEST(DosTextFile, Open_LinuxLineEndsAreNotedOnce)
{
    const std::string one_line
        = "C:\\GAME\\SETUP.INI has Linux line ends (LF without CR): DOS reads it as one "
          "line; convert it with unix2dos";
    const std::string some_lines
        = "C:\\GAME\\SETUP.INI has Linux line ends (LF without CR) on some lines: DOS "
          "reads each of them with the line after it; convert it with unix2dos";
    const struct {
        std::string bytes;
        std::vector<std::string> notes;
    } cases[] = {
        { "A\r\nB\r\n", {} }, { "A\rB\r", {} }, { "A\nB\n", { one_line } }, { "\n", { one_line } },
        { "A\r\nB\nC\r\n", { some_lines } }, { "A\r\n\x1A\nB\n", {} }, // nothing after Ctrl-Z is read
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.put('C', "GAME\\SETUP.INI", c.bytes);
        pc.start();
        platform::take_notes();
        read_all("c:\\game\\setup.ini");
        read_all("c:\\game\\setup.ini");
        EXPECT_EQ(platform::take_notes(), c.notes) << "bytes: " << printable(c.bytes);
    }
}

// The reader takes a file a part at a time: what a line end, a long line or
// Ctrl-Z does must not depend on where a part ends. The fill puts the case's
// bytes at each offset around the sizes a part may have.
TEST(DosTextFile, Readln_LinesAcrossTheEndOfAPartReadAsAnywhereElse)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        { "CR LF", "A\r\nB", { "A", "B" } },
        { "CR CR LF", "A\r\r\nB", { "A", "", "B" } },
        { "long line", std::string(300, 'x') + "\r\nB", { std::string(255, 'x'), "B" } },
        { "Ctrl-Z", "A\x1A\r\nB", { "A" } },
    };
    for (std::size_t part : { 4096u, 65536u, 131072u }) {
        for (const auto& c : cases) {
            for (std::size_t shift = 0; shift < c.bytes.size() + 1; ++shift) {
                // The fill: one line of 1 up to 255 characters per CR LF.
                std::size_t fill = part - c.bytes.size() + shift;
                std::string bytes;
                std::vector<std::string> lines;
                while (bytes.size() + 200 + 2 <= fill) {
                    bytes += std::string(200, 'f') + "\r\n";
                    lines.push_back(std::string(200, 'f'));
                }
                std::string last(fill - bytes.size(), 'g');
                bytes += last;
                lines.push_back(last);
                // The case's first line goes on from the last fill line.
                testpc::Pc pc;
                pc.put('C', "TEST.TXT", bytes + c.bytes);
                pc.start();
                std::vector<std::string> expected = lines;
                std::vector<std::string> tail = c.lines;
                expected.back() = (expected.back() + tail.front()).substr(0, 255);
                expected.insert(expected.end(), tail.begin() + 1, tail.end());
                ASSERT_EQ(read_all("c:\\test.txt"), expected)
                    << c.what << " at " << fill << " of part " << part;
            }
        }
    }
}

// A file much larger than anything the store keeps is read through, line by
// line; a line of megabytes gives its first 255 characters.
TEST(DosTextFile, Readln_AnEndlessLineGivesItsFirst255Characters)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", std::string(3 << 20, 'x') + "\r\nFILES=30\r\n");
    pc.start();
    EXPECT_EQ(read_all("c:\\config.sys"), (std::vector<std::string> { std::string(255, 'x'), "FILES=30" }));
}

// The file swapped for a link to an outside file while it is read: the reader
// never reads the outside file's lines; the failed read ends the run.
TEST(DosTextFile, FileSwappedForAnOutsideLinkWhileRead_IsRunTimeError100)
{
    testpc::Pc pc;
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "REM inside\r\n";
    pc.put('C', "CONFIG.SYS", lines);
    std::ofstream(pc.root() / "OUTSIDE.TXT") << std::string(300000, 'o');
    pc.start();
    dos::TextReader file;
    ASSERT_EQ(file.open("c:\\config.sys"), 0);
    EXPECT_EQ(file.readln().str(), "REM inside");
    testpc::fs::remove(pc.host_path('C', "CONFIG.SYS"));
    testpc::fs::create_symlink(pc.root() / "OUTSIDE.TXT", pc.host_path('C', "CONFIG.SYS"));
    int code = testpc::exit_code_of([&] {
        while (!file.eof())
            EXPECT_EQ(file.readln().str(), "REM inside");
    });
    EXPECT_EQ(code, 100);
}

TEST(DosTextFile, Open_ReportsTheDosError)
{
    testpc::Pc pc;
    pc.put('C', "DOS\\HIMEM.SYS", "x");
    pc.config.drives['E'] = (pc.root() / "missing").string();
    pc.start();
    struct Case {
        const char* name;
        int result;
    };
    const Case cases[] = {
        { "c:\\dos\\himem.sys", 0 },
        { "c:\\dos\\emm386.exe", 2 },
        { "c:\\nodir\\himem.sys", 3 },
        { "c:\\dos", 5 },
        { "q:\\x.txt", 15 },
        { "a:\\config.sys", 152 },
        { "e:\\config.sys", 152 },
        { "z:\\command.com", 0 },
    };
    for (const auto& c : cases) {
        dos::TextReader file;
        EXPECT_EQ(file.open(c.name), c.result) << c.name;
    }
}

TEST(DosTextFile, ReadlnOnAClosedFile_IsRunTimeError103)
{
    testpc::Pc pc;
    pc.drive('C');
    pc.start();
    dos::TextReader file;
    EXPECT_EQ(testpc::exit_code_of([&] { file.readln(); }), 103);
}

TEST(DosTextFile, Writer_WritesCrLfLinesAtClose)
{
    testpc::Pc pc;
    pc.put('A', "CONFIG.SYS", "old\r\n");
    pc.start();
    dos::TextWriter file;
    ASSERT_EQ(file.create("a:\\config.sys"), 0);
    file.writeln("FILES=30");
    file.writeln(" ");
    file.writeln("");
    EXPECT_EQ(pc.get('A', "CONFIG.SYS"), "old\r\n") << "the old file stays until close";
    file.close();
    EXPECT_EQ(pc.get('A', "CONFIG.SYS"), "FILES=30\r\n \r\n\r\n");
}

TEST(DosTextFile, Writer_NoLinesGiveAnEmptyFile)
{
    testpc::Pc pc;
    pc.drive('A');
    pc.start();
    dos::TextWriter file;
    ASSERT_EQ(file.create("a:\\autoexec.bat"), 0);
    file.close();
    EXPECT_TRUE(pc.exists('A', "AUTOEXEC.BAT"));
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), "");
}

TEST(DosTextFile, Writer_KeepsTheNameItWasCreatedWith)
{
    testpc::Pc pc;
    pc.put('C', "GAME\\KESTRINE.INI", "");
    pc.config.cd = "C:\\GAME";
    pc.start();
    dos::TextWriter file;
    ASSERT_EQ(file.create("NEW.TXT"), 0);
    file.writeln("x");
    dos::chdir("c:\\");
    file.close();
    EXPECT_EQ(pc.get('C', "GAME\\NEW.TXT"), "x\r\n");
    EXPECT_FALSE(pc.exists('C', "NEW.TXT"));
}

TEST(DosTextFile, Create_RefusesWhatCannotBeCreated)
{
    testpc::Pc pc;
    pc.put('C', "LOCKED.SYS", "keep");
    testpc::fs::permissions(
        pc.host_path('C', "LOCKED.SYS"), testpc::fs::perms::owner_read | testpc::fs::perms::group_read);
    pc.put('C', "DOS\\X", "");
    pc.config.drives['E'] = (pc.root() / "missing").string();
    pc.start();
    struct Case {
        const char* name;
        int result;
    };
    const Case cases[] = {
        { "c:\\locked.sys", 5 }, // read-only for every user, root included
        { "c:\\dos", 5 }, // a directory of that name
        { "c:\\nodir\\x.txt", 3 },
        { "c:\\", 3 },
        { "a:\\config.sys", 152 }, // no disk
        { "e:\\config.sys", 152 },
        { "z:\\config.sys", 150 }, // drive Z: is write-protected
        { "q:\\config.sys", 15 },
    };
    for (const auto& c : cases) {
        dos::TextWriter file;
        EXPECT_EQ(file.create(c.name), c.result) << c.name;
    }
    EXPECT_EQ(pc.get('C', "LOCKED.SYS"), "keep");
}

// A write that fails half-way (here: the host's file-size limit) leaves the
// file that was there before, whole.
TEST(DosTextFile, FailedWrite_LeavesTheOldFileAndIsRunTimeError101)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.BAT", "@ECHO OFF\r\n");
    pc.start();
    dos::TextWriter file;
    ASSERT_EQ(file.create("a:\\autoexec.bat"), 0);
    for (int i = 0; i < 100; ++i)
        file.writeln("a line that makes the file larger than the limit allows");

    rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    int code = testpc::exit_code_of([&] { file.close(); });
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(code, 101);
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), "@ECHO OFF\r\n");
    int entries = 0;
    for (const auto& entry : testpc::fs::directory_iterator(pc.host_path('A', "")))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

} // namespace
