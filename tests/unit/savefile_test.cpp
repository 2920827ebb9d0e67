// Writing the new start-up files: the targets, the DOS text layout, the .BAK
// copies on the floppy, and the end of the run when a file cannot be created.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/host_files.h"
#include "kestrine/store.h"
#include "platform/dos.h"
#include "unit/pc_fixture.h"
#include "unit/store_fixture.h"

namespace {

using kestrine::outdata;
using kestrine::outlen;
using kestrine::savenewfile;
using storetest::setout;
namespace fs = std::filesystem;

struct TargetCase {
    bool choice;
    bool multi;
    char drive;
    const char* file;
};

TEST(Savefile, Savenewfile_WritesEveryLineWithCrLfToTheTargetOfTheMode)
{
    const TargetCase cases[] = {
        { true, false, 'A', "CONFIG.SYS" },
        { false, false, 'A', "AUTOEXEC.BAT" },
        { true, true, 'C', "CONFIG.SYS" },
        { false, true, 'C', "AUTOEXEC.BAT" },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        pc.drive('A');
        pc.drive('C');
        pc.start();
        setout({ "DEVICEHIGH=C:\\DOS\\SETVER.EXE", " ", "", "lower case \t kept" });
        savenewfile(c.choice, c.multi);
        if (c.multi && c.choice) {
            // The boot menu's CONFIG.SYS takes its place with the AUTOEXEC.BAT.
            EXPECT_FALSE(pc.exists(c.drive, c.file));
            savenewfile(false, true);
        }
        EXPECT_EQ(
            pc.get(c.drive, c.file), "DEVICEHIGH=C:\\DOS\\SETVER.EXE\r\n \r\n\r\nlower case \t kept\r\n")
            << c.drive << ":\\" << c.file;
        EXPECT_EQ(outlen, 4);
        const char other = c.drive == 'A' ? 'C' : 'A';
        EXPECT_FALSE(pc.exists(other, c.file)) << c.drive << ":\\" << c.file;
    }
}

TEST(Savefile, Savenewfile_EmptyStoreGivesAnEmptyFile)
{
    testpc::Pc pc;
    pc.drive('A');
    pc.start();
    setout({});
    savenewfile(true, false);
    ASSERT_TRUE(pc.exists('A', "CONFIG.SYS"));
    EXPECT_EQ(pc.get('A', "CONFIG.SYS"), "");
}

TEST(Savefile, Savenewfile_FreshFloppyGetsNoBackup)
{
    testpc::Pc pc;
    pc.drive('A');
    pc.start();
    setout({ "FILES=30" });
    savenewfile(true, false);
    savenewfile(false, false);
    EXPECT_FALSE(pc.exists('A', "CONFIG.BAK"));
    EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAK"));
}

TEST(Savefile, Savenewfile_FileOnTheFloppyIsCopiedToBakFirstReplacingAnOlderBak)
{
    struct BakCase {
        bool choice;
        const char* file;
        const char* bak;
    };
    for (const auto& c :
        { BakCase { true, "CONFIG.SYS", "CONFIG.BAK" }, BakCase { false, "AUTOEXEC.BAT", "AUTOEXEC.BAK" } }) {
        testpc::Pc pc;
        pc.put('A', c.file, "OLD FILE\r\n");
        pc.put('A', c.bak, "OLDER BACKUP\r\n");
        pc.start();
        setout({ "NEW FILE" });
        savenewfile(c.choice, false);
        EXPECT_EQ(pc.get('A', c.bak), "OLD FILE\r\n") << c.file;
        EXPECT_EQ(pc.get('A', c.file), "NEW FILE\r\n") << c.file;
    }
}

TEST(Savefile, Savenewfile_SecondWriteOfAutoexecLeavesTheFirstInBak)
{
    testpc::Pc pc;
    pc.drive('A');
    pc.start();
    setout({ "@ECHO OFF" });
    savenewfile(false, false);
    setout({ "@ECHO OFF", " ", "C:", "CD \\GAME", "KESTRINE CHECK" });
    savenewfile(false, false, kestrine::SaveKind::again);
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAK"), "@ECHO OFF\r\n");
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), "@ECHO OFF\r\n \r\nC:\r\nCD \\GAME\r\nKESTRINE CHECK\r\n");
}

// With F the floppy keeps its own files: the user's AUTOEXEC.BAT goes to .BAK at
// the first write and stays there when the re-run lines are written; so does a
// .BAK that was on the floppy before the run.
TEST(Savefile, Savenewfile_WrittenAgainKeepsTheBakOfTheUsersFile)
{
    for (bool user_bat : { true, false }) {
        testpc::Pc pc;
        if (user_bat)
            pc.put('A', "AUTOEXEC.BAT", "USER FILE\r\n");
        else
            pc.put('A', "AUTOEXEC.BAK", "USER BACKUP\r\n");
        pc.start();
        setout({ "@ECHO OFF" });
        savenewfile(false, false);
        setout({ "@ECHO OFF", " ", "C:", "CD \\GAME", "KESTRINE CHECK" });
        savenewfile(false, false, kestrine::SaveKind::again);
        EXPECT_EQ(pc.get('A', "AUTOEXEC.BAK"), user_bat ? "USER FILE\r\n" : "USER BACKUP\r\n") << user_bat;
        EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), "@ECHO OFF\r\n \r\nC:\r\nCD \\GAME\r\nKESTRINE CHECK\r\n");
    }
}

TEST(Savefile, Savenewfile_MultiBootReplacesTheHardDiskFilesWithoutBak)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", "OLD\r\n");
    pc.put('C', "AUTOEXEC.BAT", "OLD\r\n");
    pc.start();
    setout({ "[MENU]" });
    savenewfile(true, true);
    savenewfile(false, true);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "[MENU]\r\n");
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), "[MENU]\r\n");
    EXPECT_FALSE(pc.exists('C', "CONFIG.BAK"));
    EXPECT_FALSE(pc.exists('C', "AUTOEXEC.BAK"));
}

// Multi-boot mode replaces the user's own files: neither is replaced before
// both new ones are on the disk whole, so a run that ends between the two
// leaves the old pair, never a boot menu beside the old AUTOEXEC.BAT.
TEST(Savefile, Savenewfile_MultiBootReplacesNeitherFileBeforeBothAreWritten)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "CONFIG.SYS", "OLD CONFIG\r\n");
    pc.put('C', "AUTOEXEC.BAT", "OLD AUTOEXEC\r\n");
    fs::permissions(pc.host_path('C', "AUTOEXEC.BAT"), fs::perms::owner_read);
    pc.start();
    setout({ "[MENU]" });
    savenewfile(true, true);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "OLD CONFIG\r\n");
    EXPECT_EQ(testhost::names_in(c).size(), 3u) << "the new CONFIG.SYS is on the disk, staged";

    // The AUTOEXEC.BAT cannot be created: the run ends, and both old files stay.
    setout({ "@ECHO OFF" });
    EXPECT_EQ(testpc::exit_code_of([] { savenewfile(false, true); }), 1);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "OLD CONFIG\r\n");
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), "OLD AUTOEXEC\r\n");
    EXPECT_EQ(testhost::names_in(c), (std::vector<std::string> { "AUTOEXEC.BAT", "CONFIG.SYS" }))
        << "nothing staged is left behind";

    // Once both are written, both are in place.
    fs::permissions(pc.host_path('C', "AUTOEXEC.BAT"), fs::perms::owner_write, fs::perm_options::add);
    pc.start();
    setout({ "[MENU]" });
    savenewfile(true, true);
    setout({ "GOTO %CONFIG%" });
    savenewfile(false, true);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "[MENU]\r\n");
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), "GOTO %CONFIG%\r\n");
    EXPECT_EQ(testhost::names_in(c), (std::vector<std::string> { "AUTOEXEC.BAT", "CONFIG.SYS" }));
}

TEST(Savefile, Savenewfile_WithoutComspecTheCopyIsSkippedSilentlyAndTheFileWritten)
{
    testpc::Pc pc;
    pc.config.env.clear();
    pc.config.env.emplace_back("COMSPEC", "");
    pc.put('A', "CONFIG.SYS", "OLD FILE\r\n");
    pc.start();
    setout({ "NEW FILE" });
    EXPECT_EQ(testpc::exit_code_of([] { savenewfile(true, false); }), -1);
    EXPECT_FALSE(pc.exists('A', "CONFIG.BAK"));
    EXPECT_EQ(pc.get('A', "CONFIG.SYS"), "NEW FILE\r\n");
}

TEST(Savefile, Savenewfile_TargetThatCannotBeCreatedEndsTheRunWith1)
{
    {
        testpc::Pc pc;
        pc.put('A', "CONFIG.SYS", "READ-ONLY\r\n");
        namespace fs = std::filesystem;
        fs::permissions(pc.host_path('A', "CONFIG.SYS"),
            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
            fs::perm_options::remove);
        pc.start();
        setout({ "NEW FILE" });
        EXPECT_EQ(testpc::exit_code_of([] { savenewfile(true, false); }), 1);
        EXPECT_EQ(pc.get('A', "CONFIG.SYS"), "READ-ONLY\r\n");
    }
    {
        testpc::Pc pc; // no disk in drive A:
        pc.drive('C');
        pc.start();
        setout({ "NEW FILE" });
        EXPECT_EQ(testpc::exit_code_of([] { savenewfile(false, false); }), 1);
    }
}

// A write that fails (here: the floppy is full) ends the run, and the file that
// was on the disk before is still there whole rather than cut off.
TEST(Savefile, Savenewfile_FailedWriteLeavesTheOldFileWhole)
{
    testpc::Pc pc;
    const auto image = pc.root() / "floppy.img";
    std::ofstream(image, std::ios::binary) << std::string(160 * 1024, '\0');
    pc.config.drives['A'] = image.string();
    pc.start();
    dos::exec("Z:\\COMMAND.COM", "/C FORMAT A: > nul");
    {
        dos::TextWriter filler;
        ASSERT_EQ(filler.create("A:\\FILLER.DAT"), 0);
        for (int i = 0; i < 470; ++i)
            filler.writeln(std::string(253, 'f'));
        filler.close();
        dos::TextWriter old;
        ASSERT_EQ(old.create("A:\\CONFIG.SYS"), 0);
        old.writeln("FILES=99");
        old.close();
    }
    std::vector<std::string> lines(kestrine::maxoutlength, std::string(255, 'n'));
    setout(lines);
    const int code = testpc::exit_code_of([] { savenewfile(true, false); });
    EXPECT_NE(code, -1);
    EXPECT_NE(code, 0) << "a failed write is no success";

    // Started again, the PC puts what the formatted floppy holds onto the image
    // and reads it back from there.
    pc.start();
    dos::TextReader reader;
    ASSERT_EQ(reader.open("A:\\CONFIG.SYS"), 0);
    std::vector<std::string> kept;
    while (!reader.eof())
        kept.push_back(reader.readln().str());
    reader.close();
    EXPECT_EQ(kept, std::vector<std::string> { "FILES=99" });
}

} // namespace
