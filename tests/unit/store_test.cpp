// The line store: reading a hard-disk start-up file, and insertion.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrine/store.h"
#include "platform/crt.h"
#include "unit/pc_fixture.h"
#include "unit/store_fixture.h"

namespace {

using kestrine::addtolist;
using kestrine::FileFit;
using kestrine::getdata;
using kestrine::indata;
using kestrine::inlen;
using kestrine::outdata;
using kestrine::outlen;
using storetest::inlines;
using storetest::outlines;
using storetest::setout;

// Makes control bytes visible in failure messages: "A\r\n" becomes A<CR><LF>. The limit of 80
// applies after the replacement, so each CR counts as four characters, and it keeps the
// 300-character case readable.
std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "<CR>";
        else if (c == '\n')
            out += "<LF>";
        else if (c == 26)
            out += "<^Z>";
        else
            out += static_cast<char>(c);
    }
    return out.size() > 80 ? out.substr(0, 80) + "..." : out;
}

// The bytes are the file as it lies on the disk; the lines are what indata should hold from index
// 1 up to inlen.
struct ReadCase {
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(Store, Getdata_ReadsDosTextLinesAsTheyStand)
{
    const std::string x300(300, 'x');
    // The Ctrl-Z case is split into two literals because C is a hex digit and would otherwise
    // become part of the \x1a escape. In the 300-character case the line is cut to 255 and the
    // rest is dropped: the next stored line is NEXT, not the remaining 45 characters.
    const ReadCase cases[] = {
        { "DEVICE=A\r\nFILES=20\r\n", { "DEVICE=A", "FILES=20" } },
        { "", {} },
        { "\r\n", { "" } },
        { "first\nsecond\r\nthird", { "first\nsecond", "third" } }, // a lone LF is a character
        { "one\rtwo\r\n", { "one", "two" } }, // a CR alone ends a line
        { "A\r\nB\r\n\x1a", { "A", "B" } }, // no line for the Ctrl-Z
        { "A\r\nB\x1a"
          "C\r\nD\r\n",
            { "A", "B" } }, // nothing after it is read
        { x300 + "\r\nNEXT\r\n", { std::string(255, 'x'), "NEXT" } },
        { "  device = c:\\dos\\himem.sys  \t\r\n", { "  device = c:\\dos\\himem.sys  \t" } },
        { "\xe9\xff\x01\r\n", { "\xe9\xff\x01" } },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        // The file has to be in place and the machine started before getdata reads it.
        pc.put('C', "CONFIG.SYS", c.bytes);
        pc.start();
        const FileFit fit = getdata(true);
        EXPECT_EQ(inlines(), c.lines) << "bytes: " << printable(c.bytes);
        // Only the case that begins with 300 x characters loses text; each of the others must
        // report a whole file.
        const FileFit expected = c.bytes.starts_with(x300) ? FileFit::line_too_long : FileFit::whole;
        EXPECT_EQ(fit, expected) << "bytes: " << printable(c.bytes);
    }
}

TEST(Store, Getdata_ChoiceFalseReadsAutoexec)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", "FILES=30\r\n");
    pc.put('C', "AUTOEXEC.BAT", "@echo off\r\nPATH C:\\DOS\r\n");
    pc.start();
    getdata(false);
    EXPECT_EQ(inlines(), (std::vector<std::string> { "@echo off", "PATH C:\\DOS" }));
    // The second read replaces the first: one line is expected, with nothing left over from the
    // two lines of AUTOEXEC.BAT.
    getdata(true);
    EXPECT_EQ(inlines(), (std::vector<std::string> { "FILES=30" }));
}

std::string numbered(int count, const std::string& tail = "")
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "LINE " + std::to_string(i) + "\r\n";
    return text + tail;
}

TEST(Store, Getdata_KeepsTheFirst105LinesAndTellsWhetherMoreThanBlankLinesRemain)
{
    struct LengthCase {
        std::string bytes;
        const char* what;
        FileFit fit;
    };
    const LengthCase cases[] = {
        { numbered(105), "105 lines", FileFit::whole },
        { numbered(105, "\x1a"), "105 lines and Ctrl-Z", FileFit::whole },
        { numbered(105, "\r\n  \r\n\t \r\n"), "105 lines and blank ones", FileFit::whole },
        { numbered(106), "106 lines", FileFit::too_many_lines },
        { numbered(105, "LAST"), "105 lines and one without CR", FileFit::too_many_lines },
        { numbered(105, "\r\n\r\nLAST\r\n"), "105 lines, blank ones, then another", FileFit::too_many_lines },
        { numbered(200), "200 lines", FileFit::too_many_lines },
        { numbered(104, std::string(256, 'x') + "\r\n"), "a 256-character line 105", FileFit::line_too_long },
        { numbered(104, std::string(255, 'x') + "\r\n"), "a 255-character line 105", FileFit::whole },
        { numbered(105, std::string(300, 'x') + "\r\n"), "a long line 106", FileFit::too_many_lines },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.put('C', "CONFIG.SYS", c.bytes);
        pc.start();
        EXPECT_EQ(getdata(true), c.fit) << c.what;
        // Holds for every case, since those with 104 numbered lines get their 105th from the tail.
        EXPECT_EQ(inlen, 105) << c.what;
        EXPECT_EQ(indata[1].str(), "LINE 1") << c.what;
    }
}

// A file with LF-only line ends (edited on another system) is one DOS line.
TEST(Store, Getdata_LfOnlyFileIsOneLongLine)
{
    testpc::Pc pc;
    // The 40 entries come to 1071 characters without a single CR, so one line is stored and cut at
    // 255.
    std::string text;
    for (int i = 1; i <= 40; ++i)
        text += "DEVICE=C:\\DOS\\DRIVER" + std::to_string(i) + ".SYS\n";
    pc.put('C', "AUTOEXEC.BAT", text);
    pc.start();
    EXPECT_EQ(getdata(false), FileFit::line_too_long);
    EXPECT_EQ(inlen, 1);
    EXPECT_EQ(indata[1].size(), 255u);
}

// The rows of the first snapshot in a screen file, and its foreground and
// background rows.
struct Snapshot {
    std::string header;
    std::vector<std::string> rows, fg, bg;
};

// Reads strictly in order: a header, 25 text rows, a separator, 25 foreground rows, a separator,
// 25 background rows. A short or absent file gives fewer rows, so the caller must check the sizes
// before indexing.
Snapshot first_snapshot(const std::string& file)
{
    std::ifstream in(file);
    Snapshot shot;
    std::getline(in, shot.header);
    std::string line;
    // The count is tested before getline, so the loop stops after row 25 without swallowing the
    // separator that follows.
    for (int i = 0; i < 25 && std::getline(in, line); ++i)
        shot.rows.push_back(line);
    std::getline(in, line); // --- foreground
    for (int i = 0; i < 25 && std::getline(in, line); ++i)
        shot.fg.push_back(line);
    std::getline(in, line); // --- background
    for (int i = 0; i < 25 && std::getline(in, line); ++i)
        shot.bg.push_back(line);
    return shot;
}

TEST(Store, Getdata_UnreadableFileShowsTheMessageWaitsForAKeyAndEndsWith1)
{
    struct FailCase {
        bool choice;
        std::string message;
    };
    for (const auto& c : { FailCase { true, "Unable to read c:\\config.sys" },
             FailCase { false, "Unable to read c:\\autoexec.bat" } }) {
        testpc::Pc pc;
        // The drive exists but holds no file, which is what makes the read fail.
        pc.drive('C');
        const std::string screen = (pc.root() / "screen.txt").string();
        pc.config.screen_file = screen;
        pc.start("x");
        // Colours and text are set up beforehand so that the snapshot can show the screen was
        // cleared: the old text on row 10 must be gone and the blue background must fill the rows.
        crt::textbackground(crt::Blue);
        crt::textcolor(crt::Yellow);
        crt::gotoxy(20, 10);
        crt::write("old text");
        EXPECT_EQ(testpc::exit_code_of([&] { getdata(c.choice); }), 1) << c.message;

        Snapshot shot = first_snapshot(screen);
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(shot.header.rfind("=== screen 1: key", 0), 0u) << shot.header;
        ASSERT_EQ(shot.rows.size(), 25u);
        // The message is padded to the full 80 columns: the 28 characters for config.sys are
        // followed by 52 spaces.
        EXPECT_EQ(shot.rows[0], c.message + std::string(80 - c.message.size(), ' '));
        for (int y = 1; y < 25; ++y)
            EXPECT_EQ(shot.rows[y], std::string(80, ' ')) << "row " << y + 1;
        ASSERT_EQ(shot.fg.size(), 25u);
        ASSERT_EQ(shot.bg.size(), 25u);
        // Colours are stored as one hex digit per cell: E is 14, yellow, and 1 is blue. The
        // foreground is checked only under the message.
        EXPECT_EQ(shot.fg[0].substr(0, c.message.size()), std::string(c.message.size(), 'E'));
        EXPECT_EQ(shot.bg[0], std::string(80, '1'));
        EXPECT_EQ(shot.bg[24], std::string(80, '1'));
    }
}

TEST(Store, Addtolist_InsertsAtThePositionAndKeepsTheOrderOfTheRest)
{
    struct InsertCase {
        std::vector<std::string> before;
        int location;
        std::vector<std::string> after;
    };
    // Positions count from 1, and one past the last line is valid: location 4 with three lines
    // appends.
    const InsertCase cases[] = {
        { {}, 1, { "NEW" } },
        { { "A", "B", "C" }, 2, { "A", "NEW", "B", "C" } },
        { { "A", "B", "C" }, 1, { "NEW", "A", "B", "C" } },
        { { "A", "B", "C" }, 4, { "A", "B", "C", "NEW" } },
        { { "A", "B", "C" }, 3, { "A", "B", "NEW", "C" } },
    };
    for (const auto& c : cases) {
        setout(c.before);
        addtolist("NEW", c.location);
        EXPECT_EQ(outlines(), c.after)
            << "location " << c.location << " into " << c.before.size() << " lines";
    }
}

TEST(Store, Addtolist_StoresNothingBeyondTheCapacity)
{
    std::vector<std::string> full;
    for (int i = 1; i <= kestrine::maxoutlength; ++i)
        full.push_back("LINE " + std::to_string(i));
    // Appending and inserting are both tried on a full list. No line may move, since a shift would
    // push the last one out.
    for (int location : { kestrine::maxoutlength + 1, 1, 100 }) {
        setout(full);
        addtolist("NEW", location);
        EXPECT_EQ(outlen, kestrine::maxoutlength) << "location " << location;
        EXPECT_EQ(outlines(), full) << "location " << location;
    }
    // The last free slot is still used.
    full.pop_back();
    setout(full);
    addtolist("NEW", 1);
    EXPECT_EQ(outlen, kestrine::maxoutlength);
    EXPECT_EQ(outdata[1].str(), "NEW");
    // With one slot free, inserting at 1 moves each line up by one, so the former last line ends
    // in the final slot.
    EXPECT_EQ(outdata[kestrine::maxoutlength].str(), "LINE " + std::to_string(kestrine::maxoutlength - 1));
}

TEST(Store, Addtolist_PositionOutsideTheLinesIsNotStored)
{
    // Three lines allow positions 1 to 4; storing at 5 would leave a gap at 4. The list is set
    // anew each time because the output array is shared between calls.
    for (int location : { 0, -1, 5 }) {
        setout({ "A", "B", "C" });
        addtolist("NEW", location);
        EXPECT_EQ(outlines(), (std::vector<std::string> { "A", "B", "C" })) << "location " << location;
    }
}

} // namespace
