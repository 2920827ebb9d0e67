/*
 * Tests the drive that presents a host folder as a DOS disk. Most tests lay out a folder with the
 * Pc fixture, make a drive on it, act through the drive's DOS operations and then check both the
 * DOS error and what is really on the host. They cover how host names map to DOS names, links that
 * lead out of the folder, read-only files and folders, FORMAT, and replacing files through
 * temporary ones. Many depend on order: the drive remembers listings, so a test may list first,
 * change the host behind the drive's back, and call count_wait where the drive is meant to look
 * again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/host_files.h"
#include "platform/directory_drive.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/host_io.h"
#include "platform/unseen_entries.h"
#include "platform/waits.h"
#include "unit/pc_fixture.h"

namespace {

namespace fs = testpc::fs;
using dos::DosError;

// Sorts because neither the drive nor the host promises an order that the tests could compare
// with. A listing that fails is recorded as a test failure, but the function still returns, so the
// caller's own comparison runs too. The default path is the root of the drive.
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
    // This replaces the whole mode, giving 0444, so no write bit is left for owner, group or
    // others. The drive takes such a file as read-only.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// "NAME size attribute" of each entry, in name order: what a listing shows.
std::vector<std::string> listing_of(platform::Drive& drive, const platform::DosPath& directory = {})
{
    std::vector<platform::DirEntry> entries;
    EXPECT_EQ(drive.list(directory, entries), DosError::none);
    std::vector<std::string> lines;
    for (const auto& entry : entries)
        lines.push_back(
            entry.name + " " + std::to_string(entry.size) + " " + std::to_string(entry.attribute));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string file_on(platform::Drive& drive, const platform::DosPath& file)
{
    std::string data;
    // EXPECT lets the test go on after a failed read; the caller's comparison then works on
    // whatever the read left in data.
    EXPECT_EQ(drive.read_file(file, data), DosError::none);
    return data;
}

// Uses symlink_status, so for a link it gives the mode of the link itself and does not look at its
// target.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST(DosName, AcceptsOnly83NamesAndUpperCasesThem)
{
    struct Case {
        const char* host;
        const char* dos;
    };
    // An empty result means that the host name has no DOS form. The accepted names reach the
    // limits of eight and three characters, and the refused ones go just past them with nine
    // before the dot or four after it. A name is refused whole; it is not shortened to fit.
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
    // Three of the files put here do not appear: one has blanks and a long name, one two dots, one
    // a leading dot. The folder "Dos" is listed in upper case like a file.
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "CONFIG.SYS", "DOS" }));
    std::string data;
    EXPECT_EQ(drive->read_file({ "CONFIG.SYS" }, data), DosError::none);
    EXPECT_EQ(data, "files=30\r\n");
    EXPECT_EQ(drive->read_file({ "DOS", "HIMEM.SYS" }, data), DosError::none);
    // The name cut down from "archive.tar.gz" must not find that file. The next check separates
    // the two errors: a missing last part is file_not_found, a missing folder on the way is
    // path_not_found.
    EXPECT_EQ(drive->read_file({ "ARCHIVE.TAR" }, data), DosError::file_not_found);
    EXPECT_EQ(drive->read_file({ "NODIR", "X" }, data), DosError::path_not_found);
}

TEST(DirectoryDrive, Write_NewFilesAreUpperCaseAndOldOnesKeepTheirHostName)
{
    testpc::Pc pc;
    pc.put('A', "autoexec.bat", "old");
    auto drive = platform::make_directory_drive(pc.host_path('A', "").string());
    EXPECT_EQ(drive->write_file({ "CONFIG.SYS" }, "new"), DosError::none);
    // The DOS name is matched against the existing host file "autoexec.bat", and that file is
    // replaced. Creating "AUTOEXEC.BAT" beside it would leave two host files for one DOS name.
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
    // Needs a host file system that tells upper from lower case; otherwise the two spellings would
    // be one file.
    pc.put('C', "config.sys", "lower");
    pc.put('C', "CONFIG.SYS", "upper");
    pc.put('C', "Readme.txt", "mixed");
    pc.put('C', "readme.txt", "lower");
    auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "CONFIG.SYS", "README.TXT" }));
    std::string data;
    drive->read_file({ "CONFIG.SYS" }, data);
    EXPECT_EQ(data, "upper");
    // Neither host spelling equals the DOS name, so byte order decides: "Readme.txt" comes before
    // "readme.txt" because "R" has the smaller code.
    drive->read_file({ "README.TXT" }, data);
    EXPECT_EQ(data, "mixed") << "else the first in byte order";
}

TEST(DirectoryDrive, DotDotAtTheRoot_StaysAtTheRoot)
{
    testpc::Pc pc;
    pc.drive('C');
    // This file lies beside the drive's folder, where a ".." that climbed out of the root would
    // find it. It carries the very name asked for below, so a wrong step would succeed instead of
    // failing quietly.
    std::ofstream(pc.root() / "SECRET.TXT") << "outside";
    pc.start();
    for (const char* name :
        { "c:\\..\\secret.txt", "c:\\..\\..\\secret.txt", "c:..\\secret.txt", "..\\secret.txt" }) {
        dos::TextReader file;
        EXPECT_EQ(file.open(name), 2) << name;
        EXPECT_EQ(dos::findfirst(name, dos::attr::anyfile), DosError::no_more_files) << name;
    }
    dos::TextWriter file;
    // The write goes through the same path rule as the reads: ".." at the root stays there, so the
    // file is made inside drive C and the outer one keeps its text.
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
    // A relative target is taken from the folder that holds the link, so this one leads beside the
    // drive's folder. The link in SUB below needs two steps up to get out.
    fs::create_symlink("../elsewhere", c / "LINKDIR");
    pc.put('C', "REAL.TXT", "inside");
    fs::create_symlink("REAL.TXT", c / "ALIAS.TXT");
    fs::create_directories(c / "SUB");
    fs::create_symlink("../../OUTSIDE.TXT", c / "SUB" / "UP.TXT");
    pc.start();

    // A link that leads outside is missing from DOS's view altogether. As the last part of a path
    // it gives "no file"; used as a folder on the way it gives path_not_found, which the reader
    // below reports as 3 instead of 2.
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
    // The name is free as far as DOS can see, so create succeeds. It has to put a new file in the
    // link's place; opening the link for writing would change the file outside.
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
    // Host permission bits do not stop root, so the drive has to judge by the mode bits itself.
    // Relying on a failed host call would make these refusals vanish when the tests run as root.
    make_readonly(pc.host_path('C', "IO.SYS"));
    auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
    std::vector<platform::DirEntry> entries;
    ASSERT_EQ(drive->list({}, entries), DosError::none);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].attribute, dos::attr::archive | dos::attr::readonly);
    EXPECT_EQ(entries[0].size, 6u);
    // All four ways to change the file are refused before anything happens, and the content is
    // checked afterwards. check_create must give the same answer as the write that would follow
    // it.
    EXPECT_EQ(drive->check_create({ "IO.SYS" }), DosError::access_denied);
    EXPECT_EQ(drive->write_file({ "IO.SYS" }, "x"), DosError::access_denied);
    EXPECT_EQ(drive->remove_file({ "IO.SYS" }), DosError::access_denied);
    EXPECT_EQ(drive->rename_file({ "IO.SYS" }, "OLD.SYS"), DosError::access_denied);
    EXPECT_EQ(pc.get('C', "IO.SYS"), "kernel");
    // The read-only attribute is the one a host folder can keep.
    EXPECT_EQ(drive->set_attribute({ "IO.SYS" }, 0), DosError::none);
    // Clearing the attribute gave the host file its write bits back, so the same removal that was
    // refused above now goes through.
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
    // A missing folder is a drive with no disk in it: each operation says not_ready, which is not
    // the same as a missing file or path. Writing and formatting must not create the folder
    // either.
    EXPECT_EQ(drive->status(), DosError::not_ready);
    EXPECT_EQ(drive->list({}, entries), DosError::not_ready);
    EXPECT_EQ(drive->read_file({ "X" }, data), DosError::not_ready);
    EXPECT_EQ(drive->write_file({ "X" }, "x"), DosError::not_ready);
    EXPECT_EQ(drive->format("MORVEX"), DosError::not_ready);
    EXPECT_FALSE(fs::exists(pc.root() / "nothing"));
    // The folder counts from when it is there.
    fs::create_directories(pc.root() / "nothing");
    std::ofstream(pc.root() / "nothing" / "X") << "x";
    // The same drive object is asked again, so "no disk" is not a state it keeps from when it was
    // made.
    EXPECT_EQ(drive->status(), DosError::none);
    EXPECT_EQ(drive->read_file({ "X" }, data), DosError::none);
    EXPECT_EQ(data, "x");
}

TEST(DirectoryDrive, Rename_RefusesAnExistingNameAndKeepsTheDirectory)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.BAT", "bat");
    pc.put('A', "autoexec.old", "old");
    pc.put('A', "DIR\\X.TXT", "x");
    auto drive = platform::make_directory_drive(pc.host_path('A', "").string());
    // The target name is compared as a DOS name. The host has it as "autoexec.old", and a plain
    // host rename to "AUTOEXEC.OLD" would succeed and leave two files with one DOS name.
    EXPECT_EQ(drive->rename_file({ "AUTOEXEC.BAT" }, "AUTOEXEC.OLD"), DosError::access_denied);
    // The new name is a bare name without a path, and the file stays in the folder where it was:
    // DIR\X.TXT becomes DIR\Y.TXT.
    EXPECT_EQ(drive->rename_file({ "DIR", "X.TXT" }, "Y.TXT"), DosError::none);
    EXPECT_EQ(pc.get('A', "DIR\\Y.TXT"), "x");
    EXPECT_EQ(drive->rename_file({ "MISSING.TXT" }, "Y.TXT"), DosError::file_not_found);
}

TEST(DirectoryDrive, Format_EmptiesAFolderOfWhatDosShows)
{
    testpc::Pc pc;
    fs::path a = pc.drive('A');
    pc.put('A', "CONFIG.SYS", "");
    pc.put('A', "GAMES\\DEEP\\X.TXT", "");
    pc.put('A', "LOCKED.TXT", "");
    make_readonly(pc.host_path('A', "LOCKED.TXT"));
    // DOS does not show this name, but it has the form of the drive's own temporary files. FORMAT
    // clears it away and does not refuse the folder because of it.
    std::ofstream(a / ".kestrine-AbCdEf") << "left by a killed run";
    auto drive = platform::make_directory_drive(a.string());
    // A read-only file and a folder with contents do not stop FORMAT. The label is accepted
    // without an error although a host folder has nowhere to keep it, so the listing stays empty.
    EXPECT_EQ(drive->format("MORVEX"), DosError::none);
    EXPECT_TRUE(fs::is_empty(a));
    std::vector<platform::DirEntry> entries;
    EXPECT_EQ(drive->list({}, entries), DosError::none);
    EXPECT_TRUE(entries.empty()) << "a host folder has no volume label";
}

// Every host path below a folder, and each file's content: what FORMAT must
// leave as it was.
std::vector<std::string> tree_of(const fs::path& folder)
{
    std::vector<std::string> tree;
    // The iterator does not enter folders through links, so a link shows up as one line and
    // nothing behind it is taken in.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        std::string line = fs::relative(it->path(), folder).string();
        // The link test comes first because is_regular_file follows links and would report the
        // target's content. A FIFO matches neither test and adds just its name; reading it could
        // block.
        if (it->is_symlink())
            line += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file())
            line += " = " + testhost::read_file(it->path());
        tree.push_back(line);
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

// A folder that holds anything DOS does not show is not formatted at all: a
// home folder mapped by mistake keeps its dotfiles, and the disk then reads
// as one that could not be formatted, until a FORMAT finds the folder clean.
TEST(DirectoryDrive, Format_RefusesAFolderHoldingWhatDosDoesNotShow)
{
    // Each case adds one thing that FORMAT must refuse to a folder that is otherwise fit for it.
    // Some of them DOS does show in part, such as a link to a visible file or a second spelling of
    // CONFIG.SYS, and these count as well because deleting them would lose something DOS could not
    // see.
    const struct {
        const char* what;
        void (*make)(const fs::path& a, const fs::path& outside);
        const char* named; // the host path below A: the refusal names
    } cases[] = {
        { "a dotfile", [](const fs::path& a, const fs::path&) { std::ofstream(a / ".bashrc") << "rc"; },
            ".bashrc" },
        { "a long name",
            [](const fs::path& a, const fs::path&) { std::ofstream(a / "long name.txt") << "l"; },
            "long name.txt" },
        { "a hidden file deep in a folder",
            [](const fs::path& a, const fs::path&) {
                // The refusal must come from two folders down, so the whole tree has to be
                // searched before the first deletion. Deleting on the way would lose CONFIG.SYS or
                // SAVE.DAT before the hidden file is met.
                fs::create_directories(a / "GAMES" / "DEEP");
                std::ofstream(a / "GAMES" / "DEEP" / ".save") << "s";
            },
            "GAMES/DEEP/.save" },
        { "a link to a folder outside",
            [](const fs::path& a, const fs::path& outside) {
                fs::create_directory_symlink(outside, a / "LINK");
            },
            "LINK" },
        { "a link inside, to a file DOS sees",
            [](const fs::path& a, const fs::path&) { fs::create_symlink("CONFIG.SYS", a / "SAME.SYS"); },
            "SAME.SYS" },
        { "a FIFO", [](const fs::path& a, const fs::path&) { ::mkfifo((a / "PIPE").c_str(), 0600); },
            "PIPE" },
        { "two host spellings of one DOS name",
            [](const fs::path& a, const fs::path&) { std::ofstream(a / "config.sys") << "lower"; },
            "config.sys" },
        { "a name with a character above 127",
            [](const fs::path& a, const fs::path&) { std::ofstream(a / "CAF\xC3\x89.TXT") << "x"; },
            "CAF\xC3\x89.TXT" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testpc::Pc pc;
        fs::path a = pc.drive('A');
        fs::path outside = pc.root() / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "KEEP.TXT") << "keep";
        pc.put('A', "CONFIG.SYS", "config");
        pc.put('A', "GAMES\\SAVE.DAT", "saved");
        c.make(a, outside);
        // The tree is recorded after the case has added its entry, so the comparison after the
        // refused FORMAT covers names, link targets and file contents alike.
        auto before = tree_of(a);
        auto drive = platform::make_directory_drive(a.string());
        EXPECT_EQ(drive->format(""), DosError::general_failure);
        EXPECT_EQ(tree_of(a), before) << "nothing is deleted";
        EXPECT_EQ(testhost::read_file(outside / "KEEP.TXT"), "keep");
        // The refusal changes the drive's state: from here the disk counts as unformatted, and
        // status, listing and writing fail although the host files are untouched. Another FORMAT
        // that succeeds ends this state.
        EXPECT_EQ(drive->status(), DosError::general_failure) << "an unformatted disk";
        std::vector<platform::DirEntry> entries;
        EXPECT_EQ(drive->list({}, entries), DosError::general_failure);
        EXPECT_NE(drive->write_file({ "AUTOEXEC.BAT" }, "x"), DosError::none);
        EXPECT_FALSE(fs::exists(a / "AUTOEXEC.BAT"));

        // What DOS does not show taken away on the host, the next FORMAT empties the folder.
        fs::remove_all(a / fs::path(c.named).begin()->string());
        // The removal above takes the first part of the named path. For "GAMES/DEEP/.save" that is
        // the whole of GAMES, for "LINK" just the link, since remove_all does not follow links, so
        // KEEP.TXT outside must survive.
        EXPECT_EQ(drive->format(""), DosError::none);
        EXPECT_TRUE(fs::is_empty(a));
        EXPECT_EQ(drive->status(), DosError::none);
        EXPECT_EQ(testhost::read_file(outside / "KEEP.TXT"), "keep");
    }
}

TEST(UnseenEntries, TheFirstInByteOrderDepthFirst_NamedByItsHostPath)
{
    testpc::Pc pc;
    fs::path a = pc.drive('A');
    fs::create_directories(a / "B" / "C");
    std::ofstream(a / "B" / "C" / "zz zz") << "";
    std::ofstream(a / "D space") << "";
    std::ofstream(a / ".kestrine-AbCdEf") << "";
    platform::UniqueFd folder(::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The predicate says which names the search passes over. With this one it passes over none, so
    // the temporary file counts as unseen; the second predicate leaves such files out by their
    // prefix.
    auto never = [](std::string_view) { return false; };
    auto temporary = [](std::string_view name) { return name.starts_with(".kestrine-"); };
    // The folder is searched through its open descriptor. The path "/pc/a" is put in front of the
    // name found and need not exist on the host.
    auto found = platform::first_unseen_entry(folder.get(), "/pc/a", never);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "/pc/a/.kestrine-AbCdEf") << "byte order: the dot first";
    found = platform::first_unseen_entry(folder.get(), "/pc/a", temporary);
    ASSERT_TRUE(found);
    // "B" comes before "D space" in byte order, and the search goes down into B and C before it
    // looks at the next name at the top. So the deeper entry is the one reported.
    EXPECT_EQ(found->path, "/pc/a/B/C/zz zz");
    EXPECT_EQ(found->why, "a name that is no 8.3 name");
    fs::remove(a / "B" / "C" / "zz zz");
    fs::remove(a / "D space");
    // What is left is the temporary file, which is passed over, and the folders B and C, whose
    // names DOS can show. Empty folders are therefore no reason to refuse.
    EXPECT_FALSE(platform::first_unseen_entry(folder.get(), "/pc/a", temporary));
}

// The drive lists each host folder once; what it changes itself it sees at once.
TEST(DirectoryDrive, OwnChanges_AreSeenAtOnce)
{
    testpc::Pc pc;
    pc.put('A', "OLD.TXT", "old");
    auto drive = platform::make_directory_drive(pc.host_path('A', "").string());
    const std::string archive = std::to_string(dos::attr::archive);
    const std::string locked = std::to_string(dos::attr::archive | dos::attr::readonly);
    EXPECT_EQ(listing_of(*drive), (std::vector<std::string> { "OLD.TXT 3 " + archive }));

    // The folder has been listed by now, so from here on each change has to reach the remembered
    // listing as well as the host. OLD.TXT must show 8 bytes for "replaced" and no longer the 3 it
    // was listed with.
    EXPECT_EQ(drive->write_file({ "NEW.TXT" }, "new"), DosError::none);
    EXPECT_EQ(drive->write_file({ "OLD.TXT" }, "replaced"), DosError::none);
    EXPECT_EQ(
        listing_of(*drive), (std::vector<std::string> { "NEW.TXT 3 " + archive, "OLD.TXT 8 " + archive }));
    EXPECT_EQ(file_on(*drive, { "OLD.TXT" }), "replaced");

    // The attribute must change both in what is shown and in what is refused, so the listing and
    // check_create are tested one after the other.
    EXPECT_EQ(drive->set_attribute({ "NEW.TXT" }, dos::attr::readonly), DosError::none);
    EXPECT_EQ(
        listing_of(*drive), (std::vector<std::string> { "NEW.TXT 3 " + locked, "OLD.TXT 8 " + archive }));
    EXPECT_EQ(drive->check_create({ "NEW.TXT" }), DosError::access_denied);
    EXPECT_EQ(drive->set_attribute({ "NEW.TXT" }, 0), DosError::none);

    // After a rename and a removal the remembered names must change too. RENAMED.TXT keeps the
    // size and attribute of NEW.TXT, and OLD.TXT is not found even by name.
    EXPECT_EQ(drive->rename_file({ "NEW.TXT" }, "RENAMED.TXT"), DosError::none);
    EXPECT_EQ(drive->remove_file({ "OLD.TXT" }), DosError::none);
    EXPECT_EQ(listing_of(*drive), (std::vector<std::string> { "RENAMED.TXT 3 " + archive }));
    std::string data;
    EXPECT_EQ(drive->read_file({ "OLD.TXT" }, data), DosError::file_not_found);

    EXPECT_EQ(drive->format(""), DosError::none);
    // Two things are checked around FORMAT: it must drop the remembered entries, and the emptied
    // folder must take a new file at once.
    EXPECT_TRUE(listing_of(*drive).empty());
    EXPECT_EQ(drive->write_file({ "AGAIN.TXT" }, "x"), DosError::none);
    EXPECT_EQ(listing_of(*drive), (std::vector<std::string> { "AGAIN.TXT 1 " + archive }));
}

TEST(DirectoryDrive, TwoHostNamesOfOneDosName_RemovingTheWinnerShowsTheOther)
{
    testpc::Pc pc;
    pc.put('C', "config.sys", "lower");
    pc.put('C', "CONFIG.SYS", "upper");
    auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
    EXPECT_EQ(file_on(*drive, { "CONFIG.SYS" }), "upper");
    // The removal deletes the host file "CONFIG.SYS", and "config.sys" takes over the DOS name.
    // Simply striking the name from a remembered listing would hide a file that is still there.
    EXPECT_EQ(drive->remove_file({ "CONFIG.SYS" }), DosError::none);
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "CONFIG.SYS" }));
    EXPECT_EQ(file_on(*drive, { "CONFIG.SYS" }), "lower");
    // A new file takes the host spelling that is there.
    EXPECT_EQ(drive->write_file({ "CONFIG.SYS" }, "again"), DosError::none);
    // The write went to the lower-case file. Creating an upper-case one would have brought back
    // the two host files for one DOS name.
    EXPECT_EQ(pc.get('C', "config.sys"), "again");
    EXPECT_FALSE(fs::exists(pc.host_path('C', "CONFIG.SYS")));
}

TEST(DirectoryDrive, ChangeThroughOneDrive_IsSeenByAnotherOfTheSameFolder)
{
    testpc::Pc pc;
    pc.put('C', "GAMES\\README.TXT", "read me");
    auto c = platform::make_directory_drive(pc.host_path('C', "").string());
    auto d = platform::make_directory_drive(pc.host_path('C', "GAMES").string()); // inside C:
    auto e = platform::make_directory_drive(pc.host_path('C', "").string()); // the same as C:
    // Each drive lists the folder before anything changes. From here on all three may hold a
    // remembered listing, and a change made through one must not leave the others with an old one.
    EXPECT_EQ(names_in(*c, { "GAMES" }), (std::vector<std::string> { "README.TXT" }));
    EXPECT_EQ(names_in(*d), (std::vector<std::string> { "README.TXT" }));
    EXPECT_EQ(names_in(*e, { "GAMES" }), (std::vector<std::string> { "README.TXT" }));

    // The write goes through the drive whose root is GAMES, while the other two reach the same
    // host folder as a subfolder. The listings must agree by folder and not by the path used to
    // get there.
    EXPECT_EQ(d->write_file({ "SAVE.DAT" }, "saved"), DosError::none);
    EXPECT_EQ(names_in(*c, { "GAMES" }), (std::vector<std::string> { "README.TXT", "SAVE.DAT" }));
    EXPECT_EQ(file_on(*e, { "GAMES", "SAVE.DAT" }), "saved");

    EXPECT_EQ(c->remove_file({ "GAMES", "README.TXT" }), DosError::none);
    EXPECT_EQ(c->rename_file({ "GAMES", "SAVE.DAT" }, "SAVE.OLD"), DosError::none);
    EXPECT_EQ(names_in(*d), (std::vector<std::string> { "SAVE.OLD" }));
    EXPECT_EQ(names_in(*e, { "GAMES" }), (std::vector<std::string> { "SAVE.OLD" }));

    EXPECT_EQ(c->set_attribute({ "GAMES", "SAVE.OLD" }, dos::attr::readonly), DosError::none);
    // The read-only attribute was set through the other drive, so this refusal shows that d judges
    // by the present state and not by an earlier look.
    EXPECT_EQ(d->remove_file({ "SAVE.OLD" }), DosError::access_denied);

    EXPECT_EQ(c->set_attribute({ "GAMES", "SAVE.OLD" }, 0), DosError::none);
    // Formatting d empties the GAMES folder but does not remove it, and both outer drives must now
    // list that folder as empty.
    EXPECT_EQ(d->format(""), DosError::none);
    EXPECT_TRUE(names_in(*c, { "GAMES" }).empty());
    EXPECT_TRUE(names_in(*e, { "GAMES" }).empty());
}

TEST(DirectoryDrive, WriteThroughALinkInside_ShowsInTheLinkAndItsTarget)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "SUB\\REAL.TXT", "short");
    pc.put('C', "SUB\\long name.txt", "hidden");
    fs::create_symlink("SUB/REAL.TXT", c / "ALIAS.TXT");
    fs::create_symlink("SUB/long name.txt", c / "ODD.TXT");
    auto drive = platform::make_directory_drive(c.string());
    const std::string archive = std::to_string(dos::attr::archive);
    const std::string directory = std::to_string(dos::attr::directory);
    // A link is listed with the size of its target: 5 for "short" and 6 for "hidden". The second
    // target has no DOS name of its own, so ODD.TXT is its one way into the listing.
    EXPECT_EQ(listing_of(*drive),
        (std::vector<std::string> {
            "ALIAS.TXT 5 " + archive, "ODD.TXT 6 " + archive, "SUB 0 " + directory }));
    EXPECT_EQ(listing_of(*drive, { "SUB" }), (std::vector<std::string> { "REAL.TXT 5 " + archive }));

    EXPECT_EQ(drive->write_file({ "ALIAS.TXT" }, "much longer"), DosError::none);
    EXPECT_EQ(drive->write_file({ "ODD.TXT" }, "still hidden"), DosError::none);
    // Both sizes follow the write, 11 and 12 bytes, and REAL.TXT changes in the listing of SUB
    // although it was written under another name in another folder.
    EXPECT_EQ(listing_of(*drive),
        (std::vector<std::string> {
            "ALIAS.TXT 11 " + archive, "ODD.TXT 12 " + archive, "SUB 0 " + directory }));
    EXPECT_EQ(listing_of(*drive, { "SUB" }), (std::vector<std::string> { "REAL.TXT 11 " + archive }))
        << "a host name that is no 8.3 name stays invisible after a write through a link";
    EXPECT_EQ(pc.get('C', "SUB\\REAL.TXT"), "much longer");
    EXPECT_TRUE(fs::is_symlink(c / "ALIAS.TXT"));

    // Now the other way round: the target is written under its own name, and the link listed in
    // the root must show the new size of 1.
    EXPECT_EQ(drive->write_file({ "SUB", "REAL.TXT" }, "x"), DosError::none);
    EXPECT_EQ(listing_of(*drive),
        (std::vector<std::string> {
            "ALIAS.TXT 1 " + archive, "ODD.TXT 12 " + archive, "SUB 0 " + directory }));
}

TEST(DirectoryDrive, DanglingLinkLeadingOutside_IsReplacedNeverFollowed)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    // The target does not exist yet. Opening the name for creation on the host would follow the
    // link and make MADE.TXT outside the drive.
    fs::create_symlink(pc.root() / "MADE.TXT", c / "NEW.TXT");
    auto drive = platform::make_directory_drive(c.string());
    EXPECT_TRUE(names_in(*drive).empty());
    EXPECT_EQ(drive->write_file({ "NEW.TXT" }, "inside"), DosError::none);
    EXPECT_FALSE(fs::exists(pc.root() / "MADE.TXT"));
    EXPECT_FALSE(fs::is_symlink(c / "NEW.TXT"));
    EXPECT_EQ(pc.get('C', "NEW.TXT"), "inside");
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "NEW.TXT" }));
}

TEST(DirectoryDrive, Write_ANewFileGetsTheUmaskModeAReplacedOneKeepsItsMode)
{
    testpc::Pc pc;
    pc.put('A', "KEPT.TXT", "old");
    // This mode is 0640, which neither a umask of 022 nor one of 077 gives to a new file, so a
    // replaced file that took the mode of a new one would be noticed.
    const fs::perms kept = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(pc.host_path('A', "KEPT.TXT"), kept);
    auto drive = platform::make_directory_drive(pc.host_path('A', "").string());
    EXPECT_EQ(drive->write_file({ "NEW.TXT" }, "new"), DosError::none);
    EXPECT_EQ(drive->write_file({ "KEPT.TXT" }, "replaced"), DosError::none);
    // NEW.TXT is written twice, so its mode is also checked after a replacement. It must still be
    // what the umask allows.
    EXPECT_EQ(drive->write_file({ "NEW.TXT" }, "newer"), DosError::none);
    EXPECT_EQ(mode_of(pc.host_path('A', "KEPT.TXT")), kept);
    // The umask can be read only by setting it, so it is set to some value and put back at once.
    // With a mask of 022 the expected mode is 0666 less 022, that is 0644.
    mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(static_cast<mode_t>(mode_of(pc.host_path('A', "NEW.TXT"))), static_cast<mode_t>(0666 & ~mask));
    EXPECT_EQ(pc.get('A', "NEW.TXT"), "newer");
    EXPECT_EQ(pc.get('A', "KEPT.TXT"), "replaced");
    // No temporary file is left behind.
    std::vector<std::string> host_names;
    for (const auto& entry : fs::directory_iterator(pc.host_path('A', "")))
        host_names.push_back(entry.path().filename().string());
    std::sort(host_names.begin(), host_names.end());
    EXPECT_EQ(host_names, (std::vector<std::string> { "KEPT.TXT", "NEW.TXT" }));
}

// The listings live in the drive: a drive made for the next run sees what the
// host changed in between.
TEST(DirectoryDrive, NextRun_SeesWhatTheHostChangedInBetween)
{
    testpc::Pc pc;
    pc.put('C', "GONE.TXT", "x");
    pc.put('C', "DOS\\HIMEM.SYS", "x");
    {
        // This drive lists both folders and is gone at the end of the block. What it remembered
        // must go with it, since the host is changed before the next drive is made.
        auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
        EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "DOS", "GONE.TXT" }));
        EXPECT_EQ(names_in(*drive, { "DOS" }), (std::vector<std::string> { "HIMEM.SYS" }));
    }
    fs::remove(pc.host_path('C', "GONE.TXT"));
    pc.put('C', "DOS\\EMM386.EXE", "x");
    pc.put('C', "IO.SYS", "kernel");
    make_readonly(pc.host_path('C', "IO.SYS"));
    auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "DOS", "IO.SYS" }));
    EXPECT_EQ(names_in(*drive, { "DOS" }), (std::vector<std::string> { "EMM386.EXE", "HIMEM.SYS" }));
    // IO.SYS was made and locked between the two runs, so the refusal must come from what the new
    // drive finds on the host.
    EXPECT_EQ(drive->write_file({ "IO.SYS" }, "x"), DosError::access_denied);
}

// A file swapped for a link to the outside after the drive has listed it: the
// listing still shows the name, but no access follows the link.
TEST(DirectoryDrive, FileSwappedForAnOutsideLinkDuringTheRun_IsNeverFollowed)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "CONFIG.SYS", "FILES=30\r\n");
    std::ofstream(pc.root() / "OUTSIDE.TXT") << "outside";
    auto drive = platform::make_directory_drive(c.string());
    EXPECT_EQ(file_on(*drive, { "CONFIG.SYS" }), "FILES=30\r\n");

    // The swap happens behind the drive's back and without a wait, so the drive still has
    // CONFIG.SYS down as an ordinary file. Its protection has to come from the way it opens the
    // file.
    fs::remove(c / "CONFIG.SYS");
    fs::create_symlink(pc.root() / "OUTSIDE.TXT", c / "CONFIG.SYS");
    std::string data;
    // A failed read must leave data empty. Its former content, or any part of the outside file,
    // would fail the next check.
    EXPECT_EQ(drive->read_file({ "CONFIG.SYS" }, data), DosError::file_not_found);
    EXPECT_EQ(data, "");
    EXPECT_EQ(drive->read_part({ "CONFIG.SYS" }, 0, 100, data), DosError::file_not_found);
    EXPECT_EQ(data, "");
    // Setting an attribute on the host is a change of mode that follows links by default. The last
    // check of this test looks at the outside file's write bit, which would be lost if this call
    // had gone through the link.
    EXPECT_EQ(drive->set_attribute({ "CONFIG.SYS" }, dos::attr::readonly), DosError::path_not_found);
    // Writing the name replaces the link, never what it leads to.
    EXPECT_EQ(drive->write_file({ "CONFIG.SYS" }, "new"), DosError::none);
    EXPECT_FALSE(fs::is_symlink(c / "CONFIG.SYS"));
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "new");
    EXPECT_EQ(testhost::read_file(pc.root() / "OUTSIDE.TXT"), "outside");
    EXPECT_EQ(mode_of(pc.root() / "OUTSIDE.TXT") & fs::perms::owner_write, fs::perms::owner_write);
}

// The listing may be older than the host's state; each change is checked
// against the host as it is at that moment.
TEST(DirectoryDrive, HostChangesSinceTheListing_AreCheckedAtEachAccess)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    for (const char* name : { "GONE.TXT", "LOCKED.TXT", "FIFO.TXT" })
        pc.put('C', name, "x");
    auto drive = platform::make_directory_drive(c.string());
    // The listing is taken while the three are plain writable files. The host changes that follow
    // come without a wait, so the drive has no signal that its listing is old.
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "FIFO.TXT", "GONE.TXT", "LOCKED.TXT" }));

    fs::remove(c / "GONE.TXT");
    make_readonly(c / "LOCKED.TXT");
    fs::remove(c / "FIFO.TXT");
    // Opening a FIFO to read normally blocks until there is a writer, and here there is none. A
    // drive that trusted its listing would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((c / "FIFO.TXT").c_str(), 0644), 0);
    // A FIFO is no file: reading it neither waits nor reads.
    std::string data;
    EXPECT_EQ(drive->read_file({ "FIFO.TXT" }, data), DosError::access_denied);
    EXPECT_EQ(drive->read_part({ "FIFO.TXT" }, 0, 10, data), DosError::access_denied);
    // LOCKED.TXT was listed as writable. Writing, renaming and removing it must look at the host's
    // present mode, or the user's newly locked file would be replaced.
    EXPECT_EQ(drive->write_file({ "LOCKED.TXT" }, "y"), DosError::access_denied);
    EXPECT_EQ(drive->rename_file({ "LOCKED.TXT" }, "OPEN.TXT"), DosError::access_denied);
    EXPECT_EQ(drive->remove_file({ "GONE.TXT" }), DosError::file_not_found);
    EXPECT_EQ(drive->remove_file({ "LOCKED.TXT" }), DosError::access_denied);
    EXPECT_EQ(pc.get('C', "LOCKED.TXT"), "x");
}

// What the host changed after a read is what DOS is shown and refused by. A
// read of a file whose host spelling is not its DOS name lists the folder,
// whose files take their status only once something needs it; a read in the
// name's own spelling lists nothing, and the later listing is the host's then.
TEST(DirectoryDrive, HostChangesAfterARead_AreWhatALaterListingShows)
{
    const std::string plain = std::to_string(dos::attr::archive);
    const std::string locked = std::to_string(dos::attr::archive | dos::attr::readonly);
    const std::string folder = std::to_string(dos::attr::directory);
    struct Case {
        const char* read_spelling;
        std::vector<std::string> listed;
    };
    // The lower-case file makes the read list the folder before the host changes, and the names
    // met then are known as files: SWAPPED.TXT, by now a folder, is left out. In the upper-case
    // case nothing is listed until later, so it appears as the folder it has become.
    const Case cases[] = {
        // What is gone, or no file any more, is not shown as one.
        { "read.txt", { "LOCKED.TXT 1 " + locked, "READ.TXT 1 " + plain } },
        { "READ.TXT", { "LOCKED.TXT 1 " + locked, "READ.TXT 1 " + plain, "SWAPPED.TXT 0 " + folder } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.read_spelling);
        testpc::Pc pc;
        fs::path c = pc.drive('C');
        std::ofstream(c / test.read_spelling) << "x";
        for (const char* name : { "GONE.TXT", "LOCKED.TXT", "SWAPPED.TXT" })
            pc.put('C', name, "x");
        auto drive = platform::make_directory_drive(c.string());
        // The read is the one access before the host changes. It decides whether the folder has
        // been listed, and that is the difference between the two cases.
        EXPECT_EQ(file_on(*drive, { "READ.TXT" }), "x");

        fs::remove(c / "GONE.TXT");
        make_readonly(c / "LOCKED.TXT");
        fs::remove(c / "SWAPPED.TXT");
        fs::create_directory(c / "SWAPPED.TXT");
        EXPECT_EQ(drive->remove_file({ "LOCKED.TXT" }), DosError::access_denied);
        EXPECT_EQ(pc.get('C', "LOCKED.TXT"), "x");
        // GONE.TXT is missing in both cases, and LOCKED.TXT shows as read-only in both although it
        // was locked after the read. So size and attribute are taken from the host later than the
        // names.
        EXPECT_EQ(listing_of(*drive), test.listed);
    }
}

// A name the drive found missing stays missing only until the next wait, when
// another process may have made it, and until the drive makes it itself.
TEST(DirectoryDrive, NameFoundMissing_IsFoundOnceMadeDuringAWaitOrByTheDrive)
{
    // The drive may also write the file under another path of the same
    // folder: DRIVERS is a link to DOS.
    enum class Maker { host_during_a_wait, drive, drive_through_a_link };
    struct Case {
        Maker maker;
        const char* dos_path;
        platform::DosPath file;
    };
    const Case cases[] = {
        { Maker::host_during_a_wait, "KERNEL.SYS", { "KERNEL.SYS" } },
        { Maker::host_during_a_wait, "DOS\\KERNEL.SYS", { "DOS", "KERNEL.SYS" } },
        { Maker::drive, "KERNEL.SYS", { "KERNEL.SYS" } },
        { Maker::drive, "DOS\\KERNEL.SYS", { "DOS", "KERNEL.SYS" } },
        { Maker::drive_through_a_link, "DRIVERS\\KERNEL.SYS", { "DRIVERS", "KERNEL.SYS" } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.dos_path)
            + (test.maker == Maker::host_during_a_wait ? " by the host" : " by the drive"));
        testpc::Pc pc;
        pc.put('C', "DOS\\HIMEM.SYS", "himem");
        // DOS and DRIVERS are two paths to one host folder. A name remembered as missing under one
        // path must be forgotten when the file is made under the other.
        fs::create_directory_symlink("DOS", pc.drive('C') / "DRIVERS");
        auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
        platform::DirEntry entry;
        std::string data;
        // Both questions are asked twice, so the second round can be answered from what the drive
        // remembers about the missing name. It must give the same error as the first.
        for (int asked = 0; asked < 2; ++asked) {
            EXPECT_EQ(drive->entry(test.file, entry), DosError::file_not_found);
            EXPECT_EQ(drive->read_file(test.file, data), DosError::file_not_found);
        }
        if (test.maker == Maker::drive) {
            EXPECT_EQ(drive->write_file(test.file, "kernel"), DosError::none);
        } else if (test.maker == Maker::drive_through_a_link) {
            EXPECT_EQ(drive->write_file({ "DOS", "KERNEL.SYS" }, "kernel"), DosError::none);
        } else {
            pc.put('C', test.dos_path, "kernel");
            // The host has made the file without the drive's knowledge. Counting a wait tells the
            // drive that time has passed in which others could act, so it must look at the host
            // again.
            platform::count_wait();
        }
        // One look after the file is made is enough: entry must find it with its 6 bytes, and the
        // read must give its content, by whichever path the file was asked for before.
        EXPECT_EQ(drive->entry(test.file, entry), DosError::none);
        EXPECT_EQ(entry.size, 6u);
        EXPECT_EQ(file_on(*drive, test.file), "kernel");
    }
}

TEST(DirectoryDrive, FolderSwappedForAnOutsideLinkDuringTheRun_IsNeverEntered)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "DOS\\HIMEM.SYS", "himem");
    fs::path outside = pc.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "HIMEM.SYS") << "outside";
    auto drive = platform::make_directory_drive(c.string());
    EXPECT_EQ(names_in(*drive, { "DOS" }), (std::vector<std::string> { "HIMEM.SYS" }));

    // The real folder moves away and a link of the same name takes its place. The drive has listed
    // DOS as a folder, so the remembered listing alone would lead it straight into the outside
    // folder.
    fs::rename(c / "DOS", c / "dos.old");
    fs::create_directory_symlink(outside, c / "DOS");
    std::string data;
    // The exact error is left open here; what counts is that none of the four calls succeeds. The
    // two checks after them make sure that nothing was made, removed or renamed outside.
    EXPECT_NE(drive->read_file({ "DOS", "HIMEM.SYS" }, data), DosError::none);
    EXPECT_NE(drive->write_file({ "DOS", "NEW.SYS" }, "x"), DosError::none);
    EXPECT_NE(drive->remove_file({ "DOS", "HIMEM.SYS" }), DosError::none);
    EXPECT_NE(drive->rename_file({ "DOS", "HIMEM.SYS" }, "GONE.SYS"), DosError::none);
    EXPECT_EQ(testhost::names_in(outside), (std::vector<std::string> { "HIMEM.SYS" }));
    EXPECT_EQ(testhost::read_file(outside / "HIMEM.SYS"), "outside");
}

// The mapped folder itself swapped for a link: the drive stays the folder it
// started with, wherever that is now.
TEST(DirectoryDrive, MappedFolderSwappedForALinkDuringTheRun_FormatEmptiesTheFolderItHeld)
{
    testpc::Pc pc;
    fs::path a = pc.drive('A');
    pc.put('A', "CONFIG.SYS", "floppy");
    fs::path outside = pc.root() / "outside";
    fs::create_directories(outside / "SUB");
    for (const char* name : { "ONE.TXT", "TWO.TXT", "SUB/THREE.TXT" })
        std::ofstream(outside / name) << "keep";
    auto drive = platform::make_directory_drive(a.string());
    // The drive is used once before the swap, so it has hold of its folder when the path is
    // pointed elsewhere.
    EXPECT_EQ(drive->status(), DosError::none);

    fs::rename(a, pc.root() / "moved");
    fs::create_directory_symlink(outside, a);
    // Going by the path, FORMAT would now empty the outside folder. The work has to follow the
    // folder that was moved, and the write after it goes there as well.
    EXPECT_EQ(drive->format(""), DosError::none);
    EXPECT_EQ(drive->write_file({ "IO.SYS" }, "kernel"), DosError::none);
    EXPECT_EQ(testhost::names_in(outside), (std::vector<std::string> { "ONE.TXT", "SUB", "TWO.TXT" }));
    EXPECT_EQ(testhost::names_in(outside / "SUB"), (std::vector<std::string> { "THREE.TXT" }));
    // CONFIG.SYS is gone and IO.SYS is there, so both the FORMAT and the write reached the moved
    // folder.
    EXPECT_EQ(testhost::names_in(pc.root() / "moved"), (std::vector<std::string> { "IO.SYS" }));
}

// A folder removed on the host is a floppy taken out; a new folder at the path
// is the next disk, but a link put there is none.
TEST(DirectoryDrive, MappedFolderRemovedDuringTheRun_IsNoDiskUntilAFolderIsThereAgain)
{
    testpc::Pc pc;
    fs::path a = pc.drive('A');
    pc.put('A', "OLD.TXT", "old");
    auto drive = platform::make_directory_drive(a.string());
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "OLD.TXT" }));

    fs::remove_all(a);
    fs::path outside = pc.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "KEEP.TXT") << "keep";
    // A link is put where the folder was, and it leads to a folder that could be used. The drive
    // must still say not_ready, because taking it as the next disk would open the outside folder
    // to writes and FORMAT.
    fs::create_directory_symlink(outside, a);
    platform::count_wait(); // the disk is taken out while the run waits
    EXPECT_EQ(drive->write_file({ "NEW.TXT" }, "x"), DosError::not_ready);
    EXPECT_EQ(drive->status(), DosError::not_ready);
    EXPECT_EQ(drive->format(""), DosError::not_ready);
    EXPECT_EQ(testhost::names_in(outside), (std::vector<std::string> { "KEEP.TXT" }));

    // Removes the link itself and not the folder it leads to; a real folder then takes its place.
    fs::remove(a);
    fs::create_directories(a);
    std::ofstream(a / "NEXT.TXT") << "next";
    platform::count_wait(); // and the next one put in
    EXPECT_EQ(drive->status(), DosError::none);
    // NEXT.TXT is listed and OLD.TXT is not, so nothing remembered about the first disk is carried
    // over to the second.
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "NEXT.TXT" }));
    EXPECT_EQ(drive->write_file({ "NEW.TXT" }, "x"), DosError::none);
    EXPECT_EQ(pc.get('A', "NEW.TXT"), "x");
}

// A FORMAT of one drive may remove another's folder, made inside it while the
// run waited, with no wait after it: that drive has no disk from then on.
TEST(DirectoryDrive, FolderRemovedByAFormatOfAnotherDrive_IsNoDiskAtOnce)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    fs::path floppy = c / "FLOPPY";
    auto c_drive = platform::make_directory_drive(c.string());
    // The folder does not exist yet when this drive is made. It becomes a disk once it has been
    // created and a wait has been counted.
    auto a_drive = platform::make_directory_drive(floppy.string());
    fs::create_directory(floppy);
    platform::count_wait();
    EXPECT_EQ(a_drive->status(), DosError::none);
    EXPECT_EQ(a_drive->write_file({ "K.SYS" }, "kernel"), DosError::none);

    // FLOPPY is an ordinary folder to drive C, so FORMAT removes it with the file in it. No wait
    // is counted afterwards: a removal by the program itself has to reach the other drive without
    // one.
    EXPECT_EQ(c_drive->format(""), DosError::none);
    EXPECT_FALSE(fs::exists(floppy));
    EXPECT_EQ(a_drive->status(), DosError::not_ready);
    // The drive may still hold the removed folder open, so it has to notice that the folder no
    // longer exists and refuse the write.
    EXPECT_EQ(a_drive->write_file({ "X.SYS" }, "x"), DosError::not_ready);
}

TEST(DirectoryDrive, LinksThatStayInside_AreFollowedRelativeOrAbsolute)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "DOS\\HIMEM.SYS", "himem");
    fs::create_directories(c / "SUB");
    // The absolute target is built from the canonical path, because the way to the test folder may
    // itself contain links and the target is meant to name the folder's real place.
    fs::create_symlink(fs::canonical(c) / "DOS" / "HIMEM.SYS", c / "ABS.SYS");
    fs::create_symlink("../DOS/HIMEM.SYS", c / "SUB" / "UP.SYS");
    fs::create_directory_symlink("../DOS", c / "SUB" / "DOSLINK");
    // This link leads from SUB back up to the drive's root. That is still inside, so a path may go
    // through it and down again into DOS.
    fs::create_symlink("..", c / "SUB" / "ROOT");
    // The two links name each other and so never reach a file. Following them must end with a
    // refusal, and neither appears in the root listing checked below.
    fs::create_symlink("LOOP.A", c / "LOOP.B");
    fs::create_symlink("LOOP.B", c / "LOOP.A");
    auto drive = platform::make_directory_drive(c.string());
    EXPECT_EQ(file_on(*drive, { "ABS.SYS" }), "himem");
    EXPECT_EQ(file_on(*drive, { "SUB", "UP.SYS" }), "himem");
    EXPECT_EQ(file_on(*drive, { "SUB", "DOSLINK", "HIMEM.SYS" }), "himem");
    EXPECT_EQ(file_on(*drive, { "SUB", "ROOT", "DOS", "HIMEM.SYS" }), "himem");
    EXPECT_EQ(names_in(*drive), (std::vector<std::string> { "ABS.SYS", "DOS", "SUB" }));
    // Writing goes through a linked folder as reading does: the new file lands in DOS, the folder
    // that the link leads to.
    EXPECT_EQ(drive->write_file({ "SUB", "DOSLINK", "EMM386.EXE" }, "emm"), DosError::none);
    EXPECT_EQ(pc.get('C', "DOS\\EMM386.EXE"), "emm");
}

// Where each link leads, as the sandbox decides it. The places a faulty
// decision would land on hold files of their own: the drive's SAME.TXT for a
// ".." above the root clamped to the root, and the folder "2" for a sibling
// "drive_C2" taken as the drive's own path followed by "2".
TEST(DirectoryDrive, LinkTargets_InsideAreFollowedOutsideAreNot)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    std::string above = fs::canonical(pc.root()).string(), root = fs::canonical(c).string();
    std::ofstream(pc.root() / "SAME.TXT") << "above";
    pc.put('C', "SAME.TXT", "inside");
    pc.put('C', "2\\SAME.TXT", "inside 2");
    fs::create_directories(c / "SUB");
    fs::create_directories(pc.root() / "drive_C2");
    std::ofstream(pc.root() / "drive_C2" / "SAME.TXT") << "sibling";
    // The case of the sibling folder needs this name. "drive_C2" begins with the drive's own path,
    // so a plain comparison of the beginnings would take it for a place inside the drive.
    ASSERT_EQ(root, above + "/drive_C");

    struct Case {
        std::string where; // the folder holding the link: the root or SUB
        std::string target;
        bool folder; // the link leads to a folder: SAME.TXT is read in it
        std::string seen; // what reading through it gives; empty: it is refused
    };
    // The targets come in pairs of near neighbours. "SUB/../SAME.TXT" goes down and up again but
    // stays inside; "../SAME.TXT" leaves from the root, yet is fine from SUB. The absolute
    // "/../SAME.TXT" begins with the drive's path and still ends above it.
    const Case cases[] = {
        { "", "SAME.TXT", false, "inside" },
        { "", "SUB/../SAME.TXT", false, "inside" },
        { "SUB", "../SAME.TXT", false, "inside" },
        { "", root + "/SAME.TXT", false, "inside" },
        { "", root + "/2", true, "inside 2" },
        { "", "../SAME.TXT", false, "" },
        { "SUB", "../../SAME.TXT", false, "" },
        { "", root + "/../SAME.TXT", false, "" },
        { "", above + "/SAME.TXT", false, "" },
        { "", above + "/drive_C2/SAME.TXT", false, "" },
        { "", above + "/drive_C2", true, "" },
        { "", "../drive_C2", true, "" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.where + "/LINK -> " + row.target);
        platform::DosPath folder;
        if (!row.where.empty())
            folder.push_back(row.where);
        fs::path link = c / row.where / "LINK";
        fs::create_symlink(row.target, link);
        platform::DosPath file = folder;
        file.push_back("LINK");
        if (row.folder)
            file.push_back("SAME.TXT");
        // A new drive is made for each row, so no listing or look-up from the row before can
        // answer for this link.
        auto drive = platform::make_directory_drive(c.string());
        std::vector<std::string> listed = names_in(*drive, folder);
        bool shown = std::find(listed.begin(), listed.end(), "LINK") != listed.end();
        std::string data;
        DosError read = drive->read_file(file, data);
        if (row.seen.empty()) {
            EXPECT_FALSE(shown);
            // The data is printed with the failure: "above" or "sibling" says which outside file
            // was reached, and "inside" or "inside 2" that the target was bent to a place within
            // the drive.
            EXPECT_NE(read, DosError::none) << data;
        } else {
            EXPECT_TRUE(shown);
            EXPECT_EQ(read, DosError::none);
            EXPECT_EQ(data, row.seen);
        }
        // Removes the link and not its target, which frees the name LINK for the next row and
        // leaves the SAME.TXT files in place.
        fs::remove(link);
    }
}

TEST(DirectoryDrive, FolderWithoutWriteBits_IsAWriteProtectedDiskForEveryUser)
{
    testpc::Pc pc;
    fs::path a = pc.drive('A');
    pc.put('A', "CONFIG.SYS", "floppy");
    pc.put('A', "GAMES\\SAVE.DAT", "save");
    // This is mode 0555. The execute bits stay because a folder cannot be entered without them,
    // and reading has to go on working.
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
        | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(a, read_only);
    auto drive = platform::make_directory_drive(a.string());
    EXPECT_EQ(drive->check_create({ "AUTOEXEC.BAT" }), DosError::write_protected);
    EXPECT_EQ(drive->write_file({ "CONFIG.SYS" }, "x"), DosError::write_protected);
    // GAMES still has its own write bits, but the protection of the root counts for the whole
    // disk, as with a floppy whose tab is closed.
    EXPECT_EQ(drive->write_file({ "GAMES", "SAVE.DAT" }, "x"), DosError::write_protected);
    EXPECT_EQ(drive->remove_file({ "CONFIG.SYS" }), DosError::write_protected);
    EXPECT_EQ(drive->rename_file({ "CONFIG.SYS" }, "CONFIG.OLD"), DosError::write_protected);
    EXPECT_EQ(drive->set_attribute({ "CONFIG.SYS" }, dos::attr::readonly), DosError::write_protected);
    EXPECT_EQ(drive->format(""), DosError::write_protected);
    // Names and content are checked after all the refused calls together, FORMAT included, so a
    // refusal that came after part of the work would show.
    EXPECT_EQ(testhost::names_in(a), (std::vector<std::string> { "CONFIG.SYS", "GAMES" }));
    EXPECT_EQ(pc.get('A', "CONFIG.SYS"), "floppy");
    EXPECT_EQ(file_on(*drive, { "GAMES", "SAVE.DAT" }), "save") << "reading goes on";

    // A folder inside without write bits: its entries cannot be changed.
    // The folder given its write bits back while the run waits.
    fs::permissions(a, fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(a / "GAMES", read_only);
    platform::count_wait();
    // The error differs by where the write bits are missing: on the mapped folder the disk is
    // write_protected, on a folder inside it the single access is denied. The root is writable
    // again, so CONFIG.SYS can be replaced.
    EXPECT_EQ(drive->write_file({ "GAMES", "NEW.DAT" }, "x"), DosError::access_denied);
    EXPECT_EQ(drive->remove_file({ "GAMES", "SAVE.DAT" }), DosError::access_denied);
    EXPECT_EQ(drive->write_file({ "CONFIG.SYS" }, "x"), DosError::none);
}

TEST(DirectoryDrive, ReadPart_GivesAtMostTheLengthFromTheOffset)
{
    testpc::Pc pc;
    pc.put('C', "FILE.TXT", "0123456789");
    auto drive = platform::make_directory_drive(pc.host_path('C', "").string());
    struct Case {
        std::uint64_t offset;
        std::size_t length;
        const char* part;
    };
    // The file has ten bytes, so 4 bytes from offset 8 give just "89", and offset 10, right at the
    // end, gives nothing without an error. With the largest offset, adding the length would wrap
    // round to a small number and seem to lie within the file.
    const Case cases[] = { { 0, 4, "0123" }, { 8, 4, "89" }, { 10, 4, "" }, { 1u << 31, 4, "" },
        { UINT64_MAX, 4, "" }, { 3, 0, "" } };
    for (const auto& c : cases) {
        // Starts with old content so that an empty result has to be set by the call. Left alone,
        // data would still read "stale".
        std::string data = "stale";
        EXPECT_EQ(drive->read_part({ "FILE.TXT" }, c.offset, c.length, data), DosError::none) << c.offset;
        EXPECT_EQ(data, c.part) << c.offset << " " << c.length;
    }
    std::string data;
    EXPECT_EQ(drive->read_part({ "NONE.TXT" }, 0, 4, data), DosError::file_not_found);
}

// Leftovers of a killed run: temporary files by their exact name pattern, in
// any folder a later run looks at; one a running writer holds stays.
TEST(DirectoryDrive, TemporaryFilesOfAKilledRun_AreRemovedByTheNextAndNothingElse)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "CONFIG.SYS", "x");
    // The first three names fit the pattern of the prefix and six letters or digits, and the third
    // will be kept by a lock. The others miss it by length, by a character that is neither, by the
    // missing dot or by the capital letter.
    for (const char* name :
        { ".kestrine-Ab12Cd", "SUB/.kestrine-zzzzzz", ".kestrine-held00", ".kestrine-short",
            ".kestrine-toolong1", ".kestrine-ab_cd!", "kestrine-Ab12Cd", ".Kestrine-Ab12Cd" })
        pc.put('C', name, "leftover");
    std::ofstream(pc.root() / "OUTSIDE.TXT") << "outside";
    // The name fits the pattern but the entry is a link, so it must be left alone, and so must the
    // file it leads to.
    fs::create_symlink(pc.root() / "OUTSIDE.TXT", c / ".kestrine-link00");
    // A run that is still writing holds its temporary file locked.
    int held = ::open((c / ".kestrine-held00").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file and not to the process. This one therefore blocks the
    // drive's own attempt to lock the file, just as a lock held by another run would.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto drive = platform::make_directory_drive(c.string());
    // The names returned do not matter here; the two calls are made so that the drive has looked
    // into both folders without writing.
    names_in(*drive);
    names_in(*drive, { "SUB" });
    // A run that only reads (an explanation) changes nothing.
    EXPECT_TRUE(fs::exists(c / ".kestrine-Ab12Cd"));
    EXPECT_TRUE(fs::exists(c / "SUB" / ".kestrine-zzzzzz"));
    // One that writes in a directory removes there what a killed run left.
    ASSERT_EQ(drive->write_file({ "NEW.TXT" }, "new"), DosError::none);
    ASSERT_EQ(drive->write_file({ "SUB", "NEW.TXT" }, "new"), DosError::none);
    // Gone are just the two unlocked regular files whose names fit. The order is that of byte
    // values: the dot first, then capitals, then small letters.
    EXPECT_EQ(testhost::names_in(c),
        (std::vector<std::string> { ".Kestrine-Ab12Cd", ".kestrine-ab_cd!", ".kestrine-held00",
            ".kestrine-link00", ".kestrine-short", ".kestrine-toolong1", "CONFIG.SYS", "NEW.TXT", "SUB",
            "kestrine-Ab12Cd" }));
    EXPECT_EQ(testhost::names_in(c / "SUB"), (std::vector<std::string> { "NEW.TXT" }));
    EXPECT_EQ(testhost::read_file(pc.root() / "OUTSIDE.TXT"), "outside");
    ::close(held);
}

TEST(DirectoryDrive, StagedFile_ReplacesTheOldOneOnlyAtCommit)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "CONFIG.SYS", "old config");
    pc.put('C', "AUTOEXEC.BAT", "old autoexec");
    auto drive = platform::make_directory_drive(c.string());
    std::unique_ptr<platform::StagedFile> config, autoexec;
    // Staging writes the new data beside the old file and hands back an object that stands for the
    // pending replacement. Two can be pending at once, which lets a caller prepare several files
    // before the first old one is touched.
    ASSERT_EQ(drive->stage_file({ "CONFIG.SYS" }, "new config", config), DosError::none);
    ASSERT_EQ(drive->stage_file({ "AUTOEXEC.BAT" }, "new autoexec", autoexec), DosError::none);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "old config");
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), "old autoexec");
    // Two old files and two temporary ones. All the data is written by now, so a full disk would
    // have shown up before either commit.
    EXPECT_EQ(testhost::names_in(c).size(), 4u) << "both new files are on the disk whole";
    EXPECT_EQ(config->commit(), DosError::none);
    EXPECT_EQ(autoexec->commit(), DosError::none);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "new config");
    EXPECT_EQ(file_on(*drive, { "AUTOEXEC.BAT" }), "new autoexec");
    EXPECT_EQ(testhost::names_in(c), (std::vector<std::string> { "AUTOEXEC.BAT", "CONFIG.SYS" }));

    // Dropped before commit: the old file stays and nothing else does.
    ASSERT_EQ(drive->stage_file({ "CONFIG.SYS" }, "dropped", config), DosError::none);
    // Destroying the staged object without a commit has to remove its temporary file, so a caller
    // that gives up needs no clean-up of its own.
    config.reset();
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "new config");
    EXPECT_EQ(testhost::names_in(c), (std::vector<std::string> { "AUTOEXEC.BAT", "CONFIG.SYS" }));
    make_readonly(c / "CONFIG.SYS");
    // A refusal comes at staging and not at commit, and the pointer is left null, so there is
    // nothing that a caller could commit by mistake.
    EXPECT_EQ(drive->stage_file({ "CONFIG.SYS" }, "x", config), DosError::access_denied);
    EXPECT_EQ(config, nullptr);
}

// A file of the user's is replaced only once the new data is on the host disk
// (and the files this run made unflushed before it), so that a power loss
// cannot leave an empty file in its place; files the run made itself take no
// flush. Each temporary file is named by the order it first appears in.
TEST(DirectoryDrive, Flushed_NewDataBeforeItReplacesAUsersFile)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "CONFIG.SYS", "old config");
    pc.put('C', "AUTOEXEC.BAT", "old autoexec");
    auto drive = platform::make_directory_drive(c.string());
    std::vector<platform::DirectoryStep> steps;
    // The drive code writes its steps into this local vector through the pointer, so recording is
    // turned off again with a null pointer as soon as the last write is done.
    platform::record_directory_steps_for_tests(&steps);
    ASSERT_EQ(drive->write_file({ "CONFIG.ATS" }, "a copy"), DosError::none);
    ASSERT_EQ(drive->write_file({ "CONFIG.SYS" }, "new config"), DosError::none);
    // This replaces a file that the run made itself. No user data can be lost with it, so the
    // expected steps have no flush before the rename.
    ASSERT_EQ(drive->write_file({ "CONFIG.ATS" }, "a copy again"), DosError::none);
    std::unique_ptr<platform::FileWriter> writer;
    // The second of the user's files goes through a writer in two parts. That gives two write
    // steps on one temporary file, but a single flush of it before the commit renames it.
    ASSERT_EQ(drive->open_writer({ "AUTOEXEC.BAT" }, writer), DosError::none);
    ASSERT_EQ(writer->append("new "), DosError::none);
    ASSERT_EQ(writer->append("autoexec"), DosError::none);
    ASSERT_EQ(writer->commit(), DosError::none);
    platform::record_directory_steps_for_tests(nullptr);

    std::vector<std::string> temporary, seen;
    for (const auto& step : steps) {
        using Kind = platform::DirectoryStep::Kind;
        std::string name = step.name;
        if (step.kind == Kind::write || step.kind == Kind::flush_file) {
            // Temporary names change from run to run, so each is replaced by its place in the
            // order of first appearance. A name seen again finds its earlier place: both appends
            // and the flush of the last file become number 4.
            auto at = std::find(temporary.begin(), temporary.end(), name);
            if (at == temporary.end())
                at = temporary.insert(at, name);
            name = std::to_string(at - temporary.begin() + 1);
        }
        // The table is indexed by the value of Kind, so its order has to match the order of that
        // enumeration. The entry for the disk flush takes no name after it.
        const char* kinds[] = { "write ", "flush ", "flush the disk", "rename to " };
        seen.push_back(kinds[static_cast<int>(step.kind)] + name);
    }
    // CONFIG.SYS shows the full order: write 2, flush 2, flush the disk, rename. With the rename
    // before the flush, a power loss could leave the new name on a file whose data never reached
    // the disk.
    EXPECT_EQ(seen,
        (std::vector<std::string> { "write 1", "rename to CONFIG.ATS", "write 2", "flush 2", "flush the disk",
            "rename to CONFIG.SYS", "write 3", "rename to CONFIG.ATS", "write 4", "write 4", "flush 4",
            "flush the disk", "rename to AUTOEXEC.BAT" }));
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "new config");
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), "new autoexec");
}

// A file written in parts: the old one stays in force until commit, and a
// writer dropped, failed or killed on the way leaves it as it was.
TEST(DirectoryDrive, Writer_PartsReplaceTheOldFileOnlyAtCommit)
{
    testpc::Pc pc;
    fs::path c = pc.drive('C');
    pc.put('C', "CONFIG.SYS", "old");
    fs::permissions(c / "CONFIG.SYS", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto drive = platform::make_directory_drive(c.string());
    std::string content;
    // Runs of 1 to 97 equal bytes go on until there are 300000 or more. The value wraps through
    // all 256 codes, so zero bytes, line ends and the DOS end-of-file code must pass unchanged,
    // and the changing run length shows up parts that were swapped or dropped.
    for (int i = 0; content.size() < 300000; ++i)
        content += std::string(1 + i % 97, static_cast<char>(i));
    std::unique_ptr<platform::FileWriter> writer;
    ASSERT_EQ(drive->open_writer({ "CONFIG.SYS" }, writer), DosError::none);
    // The content takes five appends, the last one shorter than 65536 bytes. The old file is read
    // after each of them, so a writer that touched it early would be caught at the first part.
    for (std::size_t at = 0; at < content.size(); at += 65536) {
        ASSERT_EQ(writer->append(std::string_view(content).substr(at, 65536)), DosError::none);
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "old");
    }
    EXPECT_EQ(testhost::names_in(c).size(), 2u) << "the parts go to a temporary file";
    // The drive's own view must hold back too: with all parts written it still lists the old size
    // of 3, and the temporary file is not shown.
    EXPECT_EQ(listing_of(*drive),
        (std::vector<std::string> { "CONFIG.SYS 3 " + std::to_string(dos::attr::archive) }));
    ASSERT_EQ(writer->commit(), DosError::none);
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), content);
    EXPECT_EQ(testhost::names_in(c), (std::vector<std::string> { "CONFIG.SYS" }));
    EXPECT_EQ(listing_of(*drive),
        (std::vector<std::string> {
            "CONFIG.SYS " + std::to_string(content.size()) + " " + std::to_string(dos::attr::archive) }));
    EXPECT_EQ(
        mode_of(c / "CONFIG.SYS"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // After the commit the temporary file has become CONFIG.SYS, so a late append must fail
    // instead of changing the file in force.
    EXPECT_NE(writer->append("more"), DosError::none) << "a committed writer takes no more";

    // Dropped before commit.
    ASSERT_EQ(drive->open_writer({ "CONFIG.SYS" }, writer), DosError::none);
    ASSERT_EQ(writer->append("dropped"), DosError::none);
    // Destroying an open writer counts as giving up: the old content stays and the temporary file
    // goes.
    writer.reset();
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), content);
    EXPECT_EQ(testhost::names_in(c), (std::vector<std::string> { "CONFIG.SYS" }));

    // A host file system that fills up on the way, and a run killed on the way.
    pc.put('C', "CONFIG.SYS", "old");
    for (bool killed : { false, true }) {
        SCOPED_TRACE(killed ? "killed" : "full");
        // Each case runs in a child process, because one ends by a kill and the other sets a file
        // size limit that would hold for the rest of the test program. The child makes its own
        // drive and leaves through _exit, so none of the parent's test clean-up runs twice.
        pid_t pid = ::fork();
        if (pid == 0) {
            auto child = platform::make_directory_drive(c.string());
            std::unique_ptr<platform::FileWriter> w;
            if (child->open_writer({ "CONFIG.SYS" }, w) != DosError::none)
                ::_exit(2);
            if (killed) {
                w->append(content);
                ::kill(::getpid(), SIGKILL);
            }
            // Going over the size limit raises this signal, which would end the child. Ignored, it
            // makes the write fail with an error instead, much as a full disk would.
            std::signal(SIGXFSZ, SIG_IGN);
            // The first append of 65536 bytes fits below the limit; the second would bring the
            // file to 131072 and has to fail. The child exits with 0 only if the commit after it
            // is refused as well.
            rlimit limit { 100000, 100000 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
            DosError first = w->append(std::string_view(content).substr(0, 65536));
            DosError second = w->append(std::string_view(content).substr(65536, 65536));
            DosError commit = w->commit();
            ::_exit(first == DosError::none && second != DosError::none && commit != DosError::none ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The parent sees the outcome by how the child ended: by a signal when killed, otherwise
        // by an exit code of 0. Code 2 would mean that the writer could not even be opened.
        if (killed)
            EXPECT_TRUE(WIFSIGNALED(status));
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(pc.get('C', "CONFIG.SYS"), "old");
        // A failed write removes its temporary file; a killed run's goes when
        // the next run writes in that directory.
        EXPECT_EQ(testhost::names_in(c).size(), killed ? 2u : 1u);
        auto next = platform::make_directory_drive(c.string());
        names_in(*next);
        EXPECT_EQ(testhost::names_in(c).size(), killed ? 2u : 1u) << "a run that only reads changes nothing";
        // This write clears the killed run's temporary file. The child's locks went with the
        // child, so nothing marks that file as still in use.
        ASSERT_EQ(next->write_file({ "CONFIG.SYS" }, "old"), DosError::none);
        EXPECT_EQ(testhost::names_in(c), (std::vector<std::string> { "CONFIG.SYS" }));
    }

    make_readonly(c / "CONFIG.SYS");
    EXPECT_EQ(drive->open_writer({ "NODIR", "X" }, writer), DosError::path_not_found);
    auto fresh = platform::make_directory_drive(c.string());
    EXPECT_EQ(fresh->open_writer({ "CONFIG.SYS" }, writer), DosError::access_denied);
    // A refused open_writer leaves the pointer null, so no writer from an earlier call can be
    // mistaken for one on this file.
    EXPECT_EQ(writer, nullptr);
}

// A file read in a folder not listed yet is opened at once in its own
// spelling; whatever that spelling is, the read says what a look-up first
// would have said, and the entry found stays the file read.
TEST(DirectoryDrive, ReadBeforeAnyLookup_SaysWhatALookupWouldSay)
{
    struct Case {
        const char* what;
        void (*put)(const fs::path& c, const fs::path& outside);
        DosError read;
        const char* data;
        bool found; // by a look-up after the read
    };
    // The error tells what the name turned out to be. A folder is found by a look-up but cannot be
    // read, so access_denied goes with found; an outside link and a FIFO are not shown to DOS at
    // all, so for both the read and the look-up the name does not exist.
    const Case cases[] = {
        { "a plain file",
            [](const fs::path& c, const fs::path&) { std::ofstream(c / "SUB" / "FILE.TXT") << "x"; },
            DosError::none, "x", true },
        { "another spelling",
            [](const fs::path& c, const fs::path&) { std::ofstream(c / "SUB" / "file.txt") << "y"; },
            DosError::none, "y", true },
        { "a folder",
            [](const fs::path& c, const fs::path&) { fs::create_directory(c / "SUB" / "FILE.TXT"); },
            DosError::access_denied, "", true },
        { "a link inside",
            [](const fs::path& c, const fs::path&) {
                std::ofstream(c / "SUB" / "REAL.TXT") << "z";
                fs::create_symlink("REAL.TXT", c / "SUB" / "FILE.TXT");
            },
            DosError::none, "z", true },
        { "a link outside",
            [](const fs::path& c, const fs::path& outside) {
                fs::create_symlink(outside, c / "SUB" / "FILE.TXT");
            },
            DosError::file_not_found, "", false },
        { "a FIFO",
            [](const fs::path& c, const fs::path&) { ::mkfifo((c / "SUB" / "FILE.TXT").c_str(), 0644); },
            DosError::file_not_found, "", false },
        { "nothing", [](const fs::path&, const fs::path&) {}, DosError::file_not_found, "", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testpc::Pc pc;
        fs::path root = pc.drive('C');
        fs::create_directory(root / "SUB");
        std::ofstream(pc.root() / "OUTSIDE.TXT") << "outside";
        // The case puts its entry before the drive is made, so the read below is the first time
        // the drive looks into SUB.
        c.put(root, pc.root() / "OUTSIDE.TXT");
        auto drive = platform::make_directory_drive(root.string());
        // Starts with old content because the failing cases expect an empty string: a read that
        // fails must clear what the caller passed in.
        std::string data = "left";
        EXPECT_EQ(drive->read_file({ "SUB", "FILE.TXT" }, data), c.read);
        EXPECT_EQ(data, c.data);
        platform::DirEntry entry;
        // The look-up comes after the read on purpose. The read may have opened the file directly
        // by name, and what the drive remembers from that must agree with a proper look-up.
        DosError found = drive->entry({ "SUB", "FILE.TXT" }, entry);
        EXPECT_EQ(found == DosError::none, c.found);
        if (found == DosError::none && c.read == DosError::none) {
            // The three readable cases each hold one byte. For the link this is the size of
            // REAL.TXT and not that of the link itself.
            EXPECT_EQ(entry.size, 1u);
        }
    }
}

// SYS onto a folder: each file is written where a write of it would go (a
// link inside written through, into another folder), and the first that
// cannot be written ends the transfer.
TEST(DirectoryDrive, TransferSystem_WritesEachFileAsAWriteWouldAndStopsAtTheFirstRefused)
{
    testpc::Pc pc;
    fs::path a = pc.drive('A');
    fs::create_directory(a / "SUB");
    pc.put('A', "SUB/MSDOS.SYS", "old");
    // MSDOS.SYS in the root is a link into SUB, as a user might arrange it. The transfer has to
    // write through it and leave the link in place, as an ordinary write to that name does.
    fs::create_symlink("SUB/MSDOS.SYS", a / "MSDOS.SYS");
    pc.put('A', "COMMAND.COM", "locked");
    make_readonly(a / "COMMAND.COM");
    auto drive = platform::make_directory_drive(a.string());
    const std::vector<platform::SystemFile> files { { "IO.SYS", "io", 0 }, { "MSDOS.SYS", "msdos", 0 },
        { "COMMAND.COM", "shell", 0 }, { "DRVSPACE.BIN", "driver", 0 } };
    // The files are written in the order given. IO.SYS and MSDOS.SYS succeed, COMMAND.COM is
    // locked and its error becomes the result; the two files already written are not taken back.
    EXPECT_EQ(drive->transfer_system(files, 2), DosError::access_denied);
    EXPECT_EQ(pc.get('A', "IO.SYS"), "io");
    EXPECT_EQ(pc.get('A', "SUB/MSDOS.SYS"), "msdos");
    EXPECT_TRUE(fs::is_symlink(a / "MSDOS.SYS"));
    EXPECT_EQ(pc.get('A', "COMMAND.COM"), "locked");
    // DRVSPACE.BIN comes after the refused file, and nothing else would stop it from being
    // written. That it is missing shows that the transfer ended there.
    EXPECT_FALSE(fs::exists(a / "DRVSPACE.BIN"));
}

} // namespace
