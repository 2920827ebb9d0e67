#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/drive.h"
#include "unit/pc_fixture.h"

namespace {

namespace fs = testpc::fs;
using dos::DosError;

std::vector<std::string> names_in(platform::Drive& drive, const platform::DosPath& directory = {})
{
    std::vector<platform::DirEntry> entries;
    EXPECT_EQ(drive.list(directory, entries), DosError::none);
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

void make_readonly(const fs::path& path)
{
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST(DosName, AcceptsOnly83NamesAndUpperCasesThem)
{
    struct Case {
        const char* host;
        const char* dos;
    };
    const Case cases[] = {
        { "config.sys", "CONFIG.SYS" },
        { "AutoExec.Bat", "AUTOEXEC.BAT" },
        { "DOS", "DOS" },
        { "a", "A" },
        { "12345678.123", "12345678.123" },
        { "~$!#%&'(.)-@", "~$!#%&'(.)-@" }, // every special character DOS allows
        { "^_`{}.x", "^_`{}.X" },
        { "123456789.txt", "" },
        { "name.text", "" },
        { ".profile", "" },
        { "name.", "" },
        { "a.b.c", "" },
        { "a b.txt", "" },
        { "a+b.txt", "" },
        { "caf\xc3\xa9.txt", "" }, // a UTF-8 name has no code page 437 spelling here
        { ".", "" },
        { "..", "" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::dos_name(c.host), c.dos) << "host name: " << c.host;
}

TEST(DirectoryDrive, Lookup_IgnoresCaseAndHidesNonDosNames)
{
    testpc::Pc pc;
    pc.put('C', "config.sys", "files=30\r\n");
    pc.put('C', "Dos/Himem.Sys", "");
    pc.put('C', "long file name.txt", "");
    pc.put('C', "archive.tar.gz", "");
    pc.put('C', ".hidden", "");
    auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "CONFIG.SYS", "DOS" }));
    std::string data;
    EXPECT_EQ(drive->read_file({ "CONFIG.SYS" }, data), DosError::none);
    EXPECT_EQ(data, "files=30\r\n");
    EXPECT_EQ(drive->read_file({ "DOS", "HIMEM.SYS" }, data), DosError::none);
    EXPECT_EQ(drive->read_file({ "ARCHIVE.TAR" }, data), DosError::file_not_found);
    EXPECT_EQ(drive->read_file({ "NODIR", "X" }, data), DosError::path_not_found);
}

TEST(DirectoryDrive, Write_NewFilesAreUpperCaseAndOldOnesKeepTheirHostName)
{
    testpc::Pc pc;
    pc.put('A', "autoexec.bat", "old");
    auto drive = platform::make_directory_drive(pc.host_path('A', "").string());
    EXPECT_EQ(drive->write_file({ "CONFIG.SYS" }, "new"), DosError::none);
    EXPECT_EQ(drive->write_file({ "AUTOEXEC.BAT" }, "replaced"), DosError::none);
    std::vector<std::string> host_names;
    for (const auto& entry : fs::directory_iterator(pc.host_path('A', "")))
        host_names.push_back(entry.path().filename().string());
    std::sort(host_names.begin(), host_names.end());
    EXPECT_EQ(host_names, (std::vector<std::string> { "CONFIG.SYS", "autoexec.bat" }));
    EXPECT_EQ(pc.get('A', "autoexec.bat"), "replaced");
}

TEST(DirectoryDrive, TwoHostNamesOfOneDosName_TheUpperCaseOneWins)
{
    testpc::Pc pc;
    pc.put('C', "config.sys", "lower");
    pc.put('C', "CONFIG.SYS", "upper");
    pc.put('C', "Readme.txt", "mixed");
    pc.put('C', "readme.txt", "lower");
    auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "CONFIG.SYS", "README.TXT" }));
    std::string data;
    drive->read_file({ "CONFIG.SYS" }, data);
    EXPECT_EQ(data, "upper");
    drive->read_file({ "README.TXT" }, data);
    EXPECT_EQ(data, "mixed") << "else the first in byte order";
}

TEST(DirectoryDrive, DotDotAtTheRoot_StaysAtTheRoot)
{
    testpc::Pc pc;
    pc.drive('C');
    std::ofstream(pc.root() / "SECRET.TXT") << "outside";
    pc.start();
    for (const char* name :
        { "c:\\..\\secret.txt", "c:\\..\\..\\secret.txt", "c:..\\secret.txt", "..\\secret.txt" }) {
        dos::TextReader file;
        EXPECT_EQ(file.open(name), 2) << name;
        EXPECT_EQ(dos::findfirst(name, dos::attr::anyfile), DosError::no_more_files) << name;
    }
    dos::TextWriter file;
    ASSERT_EQ(file.create("c:\\..\\secret.txt"), 0);
    file.writeln("inside");
    file.close();
    EXPECT_EQ(pc.get('C', "SECRET.TXT"), "inside\r\n");
    std::ifstream outside(pc.root() / "SECRET.TXT");
    std::string text;
    std::getline(outside, text);
    EXPECT_EQ(text, "outside");
}

TEST(DirectoryDrive, SymbolicLinkLeadingOutside_IsNotFollowed)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    fs::create_directories(pc.root() / "elsewhere");
    std::ofstream(pc.root() / "elsewhere" / "SECRET.TXT") << "outside";
    std::ofstream(pc.root() / "OUTSIDE.TXT") << "outside";
    fs::create_symlink(pc.root() / "OUTSIDE.TXT", c / "LINK.TXT");
    fs::create_symlink("../elsewhere", c / "LINKDIR");
    pc.put('C', "REAL.TXT", "inside");
    fs::create_symlink("REAL.TXT", c / "ALIAS.TXT");
    fs::create_directories(c / "SUB");
    fs::create_symlink("../../OUTSIDE.TXT", c / "SUB" / "UP.TXT");
    pc.start();

    EXPECT_EQ(dos::findfirst("c:\\link.txt", dos::attr::anyfile), DosError::no_more_files);
    EXPECT_EQ(dos::findfirst("c:\\sub\\up.txt", dos::attr::anyfile), DosError::no_more_files);
    EXPECT_EQ(dos::findfirst("c:\\linkdir\\secret.txt", dos::attr::anyfile), DosError::path_not_found);
    dos::TextReader reader;
    EXPECT_EQ(reader.open("c:\\link.txt"), 2);
    EXPECT_EQ(reader.open("c:\\linkdir\\secret.txt"), 3);
    // A link that stays inside the drive is an ordinary entry.
    ASSERT_EQ(reader.open("c:\\alias.txt"), 0);
    EXPECT_EQ(reader.readln().str(), "inside");
    reader.close();

    // Writing the name of an outside link replaces the link, never its target.
    dos::TextWriter writer;
    ASSERT_EQ(writer.create("c:\\link.txt"), 0);
    writer.writeln("new");
    writer.close();
    std::ifstream outside(pc.root() / "OUTSIDE.TXT");
    std::string text;
    std::getline(outside, text);
    EXPECT_EQ(text, "outside");
}

TEST(DirectoryDrive, FileWithoutWriteBits_IsReadOnlyForEveryUser)
{
    testpc::Pc pc;
    pc.put('C', "IO.SYS", "kernel");
    make_readonly(pc.host_path('C', "IO.SYS"));
    auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
    std::vector<platform::DirEntry> entries;
    ASSERT_EQ(drive->list({}, entries), DosError::none);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].attribute, dos::attr::archive | dos::attr::readonly);
    EXPECT_EQ(entries[0].size, 6u);
    EXPECT_EQ(drive->check_create({ "IO.SYS" }), DosError::access_denied);
    EXPECT_EQ(drive->write_file({ "IO.SYS" }, "x"), DosError::access_denied);
    EXPECT_EQ(drive->remove_file({ "IO.SYS" }), DosError::access_denied);
    EXPECT_EQ(drive->rename_file({ "IO.SYS" }, "OLD.SYS"), DosError::access_denied);
    EXPECT_EQ(pc.get('C', "IO.SYS"), "kernel");
    // The read-only attribute is the one a host folder can keep.
    EXPECT_EQ(drive->set_attribute({ "IO.SYS" }, 0), DosError::none);
    EXPECT_EQ(drive->remove_file({ "IO.SYS" }), DosError::none);
    EXPECT_EQ(drive->write_file({ "NEW.TXT" }, "x"), DosError::none);
    EXPECT_EQ(drive->set_attribute({ "NEW.TXT" }, dos::attr::readonly | dos::attr::hidden), DosError::none);
    ASSERT_EQ(drive->list({}, entries), DosError::none);
    EXPECT_EQ(entries.at(0).attribute, dos::attr::archive | dos::attr::readonly) << "hidden is not kept";
}

TEST(DirectoryDrive, MissingFolder_IsADriveWithoutDisk)
{
    testpc::Pc pc;
    auto drive = platform::make_directory_drive((pc.root() / "nothing").string());
    std::vector<platform::DirEntry> entries;
    std::string data;
    EXPECT_EQ(drive->status(), DosError::not_ready);
    EXPECT_EQ(drive->list({}, entries), DosError::not_ready);
    EXPECT_EQ(drive->read_file({ "X" }, data), DosError::not_ready);
    EXPECT_EQ(drive->write_file({ "X" }, "x"), DosError::not_ready);
    EXPECT_EQ(drive->format("MORVEX"), DosError::not_ready);
    EXPECT_FALSE(fs::exists(pc.root() / "nothing"));
}

TEST(DirectoryDrive, Rename_RefusesAnExistingNameAndKeepsTheDirectory)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.BAT", "bat");
    pc.put('A', "autoexec.old", "old");
    pc.put('A', "DIR\\X.TXT", "x");
    auto drive = platform::make_directory_drive(pc.host_path('A', "").string());
    EXPECT_EQ(drive->rename_file({ "AUTOEXEC.BAT" }, "AUTOEXEC.OLD"), DosError::access_denied);
    EXPECT_EQ(drive->rename_file({ "DIR", "X.TXT" }, "Y.TXT"), DosError::none);
    EXPECT_EQ(pc.get('A', "DIR\\Y.TXT"), "x");
    EXPECT_EQ(drive->rename_file({ "MISSING.TXT" }, "Y.TXT"), DosError::file_not_found);
}

TEST(DirectoryDrive, Format_EmptiesTheFolderWithoutFollowingLinks)
{
    testpc::Pc pc;
    fs::path a = pc.drive('A');
    pc.put('A', "CONFIG.SYS", "");
    pc.put('A', "long name.txt", "");
    pc.put('A', "GAMES\\DEEP\\X.TXT", "");
    pc.put('A', "LOCKED.TXT", "");
    make_readonly(pc.host_path('A', "LOCKED.TXT"));
    fs::create_directories(pc.root() / "keep");
    std::ofstream(pc.root() / "keep" / "KEEP.TXT") << "keep";
    fs::create_directory_symlink(pc.root() / "keep", a / "LINK");
    auto drive = platform::make_directory_drive(a.string());
    EXPECT_EQ(drive->format("MORVEX"), DosError::none);
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_TRUE(fs::exists(pc.root() / "keep" / "KEEP.TXT"));
    std::vector<platform::DirEntry> entries;
    EXPECT_EQ(drive->list({}, entries), DosError::none);
    EXPECT_TRUE(entries.empty()) << "a host folder has no volume label";
}

} // namespace
