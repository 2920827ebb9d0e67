// The image drive against real images made and read back with mtools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/drive.h"
#include "platform/image_drive.h"
#include "platform/internal.h"
#include "platform/mtools.h"

namespace {

namespace fs = std::filesystem;
using platform::DirEntry;
using platform::DosError;
using platform::DosPath;
namespace attr = dos::attr;

class ImageDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!platform::mtools_installed())
            GTEST_SKIP() << "mtools is not installed";
        std::string pattern = (fs::temp_directory_path() / "kestrine-image-test-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        image_ = (root_ / "a.img").string();
    }
    void TearDown() override
    {
        if (root_.empty())
            return;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root_, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root_, error);
    }

    std::unique_ptr<platform::Drive> drive() { return platform::make_image_drive(image_); }

    platform::ToolResult tool(const std::string& command, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), { "-i", image_ });
        return platform::run_mtools(command, arguments);
    }

    // A floppy formatted by mtools itself, as a disk from elsewhere would be.
    void formatted(const std::string& label = "", std::uint64_t size = platform::floppy_1440_bytes)
    {
        {
            std::ofstream(image_, std::ios::binary | std::ios::trunc);
        }
        fs::resize_file(image_, size);
        std::vector<std::string> arguments { "-f", std::to_string(size / 1024) };
        if (!label.empty())
            arguments.insert(arguments.end(), { "-v", label });
        arguments.push_back("::");
        ASSERT_TRUE(tool("mformat", arguments).ok());
    }

    void put(const std::string& dos_path, const std::string& content)
    {
        std::string host = (root_ / "put.tmp").string();
        std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
        ASSERT_TRUE(tool("mcopy", { "-o", host, "::" + dos_path }).ok()) << dos_path;
    }

    std::string type(const std::string& dos_path) { return tool("mtype", { "::" + dos_path }).out; }
    std::string attributes() { return tool("mattrib", { "-/", "::" }).out; }

    std::string bytes(std::uint64_t offset, std::size_t count)
    {
        std::ifstream file(image_, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(offset));
        std::string data(count, '\0');
        file.read(data.data(), static_cast<std::streamsize>(count));
        data.resize(static_cast<std::size_t>(file.gcount()));
        return data;
    }

    // The raw 32-byte entries of the root directory that are in use.
    std::vector<std::string> root_entries()
    {
        auto geometry = platform::parse_boot_sector(bytes(0, 512));
        EXPECT_TRUE(geometry);
        if (!geometry)
            return {};
        std::uint64_t start
            = std::uint64_t(geometry->reserved_sectors + geometry->fat_count * geometry->sectors_per_fat)
            * geometry->bytes_per_sector;
        std::string directory = bytes(start, geometry->root_entries * 32);
        std::vector<std::string> entries;
        for (std::size_t at = 0; at + 32 <= directory.size(); at += 32) {
            if (directory[at] == '\0')
                break;
            if (static_cast<unsigned char>(directory[at]) != 0xE5)
                entries.push_back(directory.substr(at, 32));
        }
        return entries;
    }

    static std::vector<std::string> names(const std::vector<DirEntry>& entries)
    {
        std::vector<std::string> result;
        for (const auto& entry : entries)
            result.push_back(entry.name);
        return result;
    }

    fs::path root_;
    std::string image_;
};

using Names = std::vector<std::string>;

TEST_F(ImageDriveTest, Status_MissingImageIsNoDisk)
{
    auto a = drive();
    std::vector<DirEntry> entries;
    std::string data;
    EXPECT_EQ(a->status(), DosError::not_ready);
    EXPECT_EQ(a->list({}, entries), DosError::not_ready);
    EXPECT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::not_ready);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "x"), DosError::not_ready);
    EXPECT_EQ(a->format("MORVEX"), DosError::not_ready);
    EXPECT_TRUE(a->is_image());
    a.reset();
    EXPECT_FALSE(fs::exists(image_)) << "no disk, so nothing may be made";
}

TEST_F(ImageDriveTest, Status_DiskInsertedLaterIsSeen)
{
    auto a = drive();
    EXPECT_EQ(a->status(), DosError::not_ready);
    formatted();
    EXPECT_EQ(a->status(), DosError::none);
}

TEST_F(ImageDriveTest, Status_FileWithoutFatBootSectorIsUnformatted)
{
    struct Case {
        const char* what;
        std::string content;
    };
    std::string garbage(platform::floppy_1440_bytes, '\x5A');
    const Case cases[] = {
        { "empty file", "" },
        { "zero-filled floppy", std::string(platform::floppy_1440_bytes, '\0') },
        { "text", "CONFIG.SYS is not a disk\r\n" },
        { "garbage", garbage },
    };
    for (const auto& c : cases) {
        std::ofstream(image_, std::ios::binary | std::ios::trunc) << c.content;
        auto a = drive();
        std::vector<DirEntry> entries;
        EXPECT_EQ(a->status(), DosError::general_failure) << c.what;
        EXPECT_EQ(a->list({}, entries), DosError::general_failure) << c.what;
        EXPECT_EQ(a->check_create({ "CONFIG.SYS" }), DosError::general_failure) << c.what;
    }
}

TEST_F(ImageDriveTest, List_FormattedDiskEmptyOrWithEntries)
{
    formatted();
    std::vector<DirEntry> entries;
    EXPECT_EQ(drive()->list({}, entries), DosError::none);
    EXPECT_TRUE(entries.empty()) << "a formatted disk without a label holds no entry";

    formatted("MORVEX");
    EXPECT_EQ(drive()->list({}, entries), DosError::none);
    ASSERT_EQ(entries.size(), 1u) << "the label is an entry";
    EXPECT_EQ(entries[0].name, "MORVEX");
    EXPECT_EQ(entries[0].attribute, attr::volumeid);

    put("CONFIG.SYS", "FILES=30\r\n");
    ASSERT_TRUE(tool("mmd", { "::DOS" }).ok());
    put("DOS/HIMEM.SYS", "driver");
    ASSERT_TRUE(tool("mattrib", { "+h", "+s", "+r", "::CONFIG.SYS" }).ok());
    EXPECT_EQ(drive()->list({}, entries), DosError::none);
    EXPECT_EQ(names(entries), (Names { "MORVEX", "CONFIG.SYS", "DOS" }));
    EXPECT_EQ(entries[1].attribute, attr::readonly | attr::hidden | attr::sysfile | attr::archive);
    EXPECT_EQ(entries[1].size, 10u);
    EXPECT_EQ(entries[2].attribute & attr::directory, attr::directory);
    EXPECT_EQ(drive()->list({ "DOS" }, entries), DosError::none);
    EXPECT_EQ(names(entries), (Names { "HIMEM.SYS" })) << "no . and .., no label below the root";
    EXPECT_EQ(drive()->list({ "NODIR" }, entries), DosError::path_not_found);
}

TEST_F(ImageDriveTest, Files_ReadWriteRenameDeleteAttributes)
{
    formatted("OLDDISK");
    ASSERT_TRUE(tool("mmd", { "::GAME" }).ok());
    put("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    auto a = drive();
    std::string data;
    std::vector<DirEntry> entries;

    EXPECT_EQ(a->read_file({ "AUTOEXEC.BAT" }, data), DosError::none);
    EXPECT_EQ(data, "@ECHO OFF\r\n");
    EXPECT_EQ(a->read_file({ "NONE.TXT" }, data), DosError::file_not_found);
    EXPECT_EQ(a->read_file({ "NODIR", "X.TXT" }, data), DosError::path_not_found);
    EXPECT_EQ(a->read_file({ "GAME" }, data), DosError::access_denied);

    std::string binary("A\x1A"
                       "B\0C\r\n",
        7);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "FILES=30\r\n"), DosError::none);
    EXPECT_EQ(a->write_file({ "GAME", "DATA.BIN" }, binary), DosError::none);
    EXPECT_EQ(a->write_file({ "AUTOEXEC.BAT" }, "PATH C:\\\r\n"), DosError::none) << "replacing";
    EXPECT_EQ(a->write_file({ "NODIR", "X.TXT" }, "x"), DosError::path_not_found);
    EXPECT_EQ(a->write_file({ "GAME" }, "x"), DosError::access_denied);
    EXPECT_EQ(a->read_file({ "GAME", "DATA.BIN" }, data), DosError::none);
    EXPECT_EQ(data, binary);
    EXPECT_EQ(type("CONFIG.SYS"), "FILES=30\r\n");
    EXPECT_EQ(type("AUTOEXEC.BAT"), "PATH C:\\\r\n");

    EXPECT_EQ(a->rename_file({ "AUTOEXEC.BAT" }, "autoexec.old"), DosError::none);
    EXPECT_EQ(a->rename_file({ "CONFIG.SYS" }, "AUTOEXEC.OLD"), DosError::access_denied) << "target exists";
    EXPECT_EQ(a->rename_file({ "CONFIG.SYS" }, "BAD*.SYS"), DosError::access_denied);
    EXPECT_EQ(a->rename_file({ "NONE.TXT" }, "X.TXT"), DosError::file_not_found);
    EXPECT_EQ(type("AUTOEXEC.OLD"), "PATH C:\\\r\n");

    EXPECT_EQ(a->set_attribute({ "CONFIG.SYS" }, attr::readonly | attr::hidden), DosError::none);
    EXPECT_NE(attributes().find("HR     ::/CONFIG.SYS"), std::string::npos) << attributes();
    EXPECT_EQ(a->check_create({ "CONFIG.SYS" }), DosError::access_denied);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "x"), DosError::access_denied);
    EXPECT_EQ(a->remove_file({ "CONFIG.SYS" }), DosError::access_denied);
    EXPECT_EQ(a->rename_file({ "CONFIG.SYS" }, "NEW.SYS"), DosError::access_denied);
    EXPECT_EQ(type("CONFIG.SYS"), "FILES=30\r\n");
    EXPECT_EQ(a->set_attribute({ "CONFIG.SYS" }, attr::archive), DosError::none);

    EXPECT_EQ(a->remove_file({ "AUTOEXEC.OLD" }), DosError::none);
    EXPECT_EQ(a->remove_file({ "AUTOEXEC.OLD" }), DosError::file_not_found);
    EXPECT_EQ(a->remove_file({ "GAME" }), DosError::access_denied);
    EXPECT_EQ(a->list({}, entries), DosError::none);
    EXPECT_EQ(names(entries), (Names { "OLDDISK", "GAME", "CONFIG.SYS" }));
    EXPECT_EQ(entries[2].attribute, attr::archive);
}

TEST_F(ImageDriveTest, Format_EmptyFileBecomesFloppyWithItsFilesAfterClosing)
{
    {
        std::ofstream(image_, std::ios::binary);
    }
    auto a = drive();
    std::vector<DirEntry> entries;
    std::string data;
    ASSERT_EQ(a->status(), DosError::general_failure);
    ASSERT_EQ(a->format("MORVEX"), DosError::none);
    EXPECT_EQ(fs::file_size(image_), platform::floppy_1440_bytes);
    EXPECT_EQ(a->status(), DosError::none);
    EXPECT_EQ(a->list({}, entries), DosError::none);
    EXPECT_EQ(names(entries), (Names { "MORVEX" }));

    EXPECT_EQ(a->write_file({ "IO.SYS" }, "io"), DosError::none);
    EXPECT_EQ(a->write_file({ "MSDOS.SYS" }, "msdos"), DosError::none);
    EXPECT_EQ(a->write_file({ "COMMAND.COM" }, "command"), DosError::none);
    EXPECT_EQ(a->write_file({ "TEMP.TXT" }, "gone"), DosError::none);
    EXPECT_EQ(a->set_attribute({ "IO.SYS" }, attr::readonly | attr::hidden | attr::sysfile), DosError::none);
    EXPECT_EQ(
        a->set_attribute({ "MSDOS.SYS" }, attr::readonly | attr::hidden | attr::sysfile), DosError::none);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "FILES=30\r\n"), DosError::none);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "FILES=40\r\n"), DosError::none);
    EXPECT_EQ(a->rename_file({ "TEMP.TXT" }, "AUTOEXEC.BAT"), DosError::none);
    EXPECT_EQ(a->write_file({ "AUTOEXEC.BAT" }, "@ECHO OFF\r\n"), DosError::none);
    EXPECT_EQ(a->write_file({ "X.TXT" }, ""), DosError::none);
    EXPECT_EQ(a->remove_file({ "X.TXT" }), DosError::none);
    EXPECT_EQ(a->write_file({ "IO.SYS" }, "x"), DosError::access_denied) << "read-only";
    EXPECT_EQ(a->write_file({ "DOS", "X.SYS" }, "x"), DosError::path_not_found);
    EXPECT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::none);
    EXPECT_EQ(data, "FILES=40\r\n");
    EXPECT_EQ(a->list({}, entries), DosError::none);
    EXPECT_EQ(names(entries),
        (Names { "IO.SYS", "MSDOS.SYS", "COMMAND.COM", "AUTOEXEC.BAT", "CONFIG.SYS", "MORVEX" }));

    long before = platform::mtools_runs();
    a.reset();
    EXPECT_LE(platform::mtools_runs() - before, 3) << "one mcopy, one mattrib, one mlabel";

    EXPECT_EQ(type("CONFIG.SYS"), "FILES=40\r\n");
    EXPECT_EQ(type("AUTOEXEC.BAT"), "@ECHO OFF\r\n");
    EXPECT_EQ(type("IO.SYS"), "io");
    std::string listed = attributes();
    EXPECT_NE(listed.find("  A          ::/CONFIG.SYS"), std::string::npos) << listed;
    EXPECT_NE(listed.find("     SHR     ::/IO.SYS"), std::string::npos) << listed;
    EXPECT_NE(listed.find("     SHR     ::/MSDOS.SYS"), std::string::npos) << listed;
    EXPECT_NE(tool("mdir", { "::" }).out.find("Volume in drive : is MORVEX"), std::string::npos);
    EXPECT_EQ(bytes(43, 11), "MORVEX     ") << "the label in the boot sector too";
    // DOS boot code finds IO.SYS and MSDOS.SYS as the first two entries.
    auto raw = root_entries();
    ASSERT_EQ(raw.size(), 6u);
    EXPECT_EQ(raw[0].substr(0, 11), "IO      SYS");
    EXPECT_EQ(raw[1].substr(0, 11), "MSDOS   SYS");
    EXPECT_EQ(raw[5].substr(0, 11), "MORVEX     ");
    EXPECT_EQ(raw[5][11], attr::volumeid);
}

TEST_F(ImageDriveTest, Flush_ReportsFilesThatCouldNotReachTheImage)
{
    {
        std::ofstream(image_, std::ios::binary);
    }
    auto a = drive();
    ASSERT_EQ(a->format("MORVEX"), DosError::none);
    ASSERT_EQ(a->write_file({ "CONFIG.SYS" }, "FILES=30\r\n"), DosError::none);
    fs::remove(image_);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::flush_image_drives()) << "the held file had nowhere to go";
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("could not write"), std::string::npos);
    EXPECT_TRUE(platform::flush_image_drives()) << "nothing is held any more";
}

TEST_F(ImageDriveTest, Format_KeepsTheSizeOfAFormattedDisk)
{
    formatted("", 737280);
    put("OLD.TXT", "old");
    {
        auto a = drive();
        ASSERT_EQ(a->format(""), DosError::none);
        std::vector<DirEntry> entries;
        EXPECT_EQ(a->list({}, entries), DosError::none);
        EXPECT_TRUE(entries.empty()) << "no label asked for, none made";
    }
    EXPECT_EQ(fs::file_size(image_), 737280u);
    auto geometry = platform::parse_boot_sector(bytes(0, 512));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->total_bytes(), 737280u);
    EXPECT_EQ(tool("mdir", { "::" }).out.find("OLD"), std::string::npos);
}

TEST_F(ImageDriveTest, Format_ZeroFilledFloppyOfAnotherSizeKeepsIt)
{
    {
        std::ofstream(image_, std::ios::binary);
    }
    fs::resize_file(image_, 1228800);
    ASSERT_EQ(drive()->format("DISK"), DosError::none);
    EXPECT_EQ(fs::file_size(image_), 1228800u);
    auto geometry = platform::parse_boot_sector(bytes(0, 512));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->total_bytes(), 1228800u);
}

TEST_F(ImageDriveTest, WriteProtected_ImageWithoutWriteBitsRefusesEveryChange)
{
    formatted("MORVEX");
    put("CONFIG.SYS", "FILES=30\r\n");
    fs::permissions(image_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string before = bytes(0, platform::floppy_1440_bytes);
    auto a = drive();
    std::string data;
    std::vector<DirEntry> entries;
    // Reading still works, root included.
    EXPECT_EQ(a->status(), DosError::none);
    EXPECT_EQ(a->list({}, entries), DosError::none);
    EXPECT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::none);
    EXPECT_EQ(a->check_create({ "NEW.TXT" }), DosError::write_protected);
    EXPECT_EQ(a->write_file({ "NEW.TXT" }, "x"), DosError::write_protected);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "x"), DosError::write_protected);
    EXPECT_EQ(a->remove_file({ "CONFIG.SYS" }), DosError::write_protected);
    EXPECT_EQ(a->rename_file({ "CONFIG.SYS" }, "X.SYS"), DosError::write_protected);
    EXPECT_EQ(a->set_attribute({ "CONFIG.SYS" }, attr::readonly), DosError::write_protected);
    EXPECT_EQ(a->format("MORVEX"), DosError::write_protected);
    EXPECT_EQ(a->write_boot_code(std::string(512, '\x90')), DosError::write_protected);
    a.reset();
    EXPECT_TRUE(bytes(0, platform::floppy_1440_bytes) == before) << "the image changed";
}

TEST_F(ImageDriveTest, FullDisk_KeepsTheOldFile)
{
    formatted();
    std::string big(1000000, 'B');
    put("BIG.DAT", big);
    put("CONFIG.SYS", "FILES=30\r\n");
    auto a = drive();
    // 457 216 bytes are free: the new CONFIG.SYS must fit beside the old one.
    std::string large(600000, 'L');
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, large), DosError::access_denied);
    EXPECT_EQ(a->write_file({ "NEW.DAT" }, large), DosError::access_denied);
    EXPECT_EQ(a->write_file({ "BIG.DAT" }, big + "more"), DosError::access_denied);
    EXPECT_EQ(type("CONFIG.SYS"), "FILES=30\r\n");
    EXPECT_EQ(type("BIG.DAT").size(), big.size());
    std::vector<DirEntry> entries;
    EXPECT_EQ(a->list({}, entries), DosError::none);
    EXPECT_EQ(names(entries), (Names { "BIG.DAT", "CONFIG.SYS" })) << "no partial or temporary file left";
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, std::string(400000, 'S')), DosError::none)
        << "what fits is written";
}

TEST_F(ImageDriveTest, FullDisk_FreshlyFormattedDiskCountsItsClusters)
{
    formatted();
    auto a = drive();
    ASSERT_EQ(a->format("MORVEX"), DosError::none);
    // 2847 clusters of 512 bytes on a 1.44 MB floppy.
    std::string most(2847 * 512 - 1024, 'M');
    EXPECT_EQ(a->write_file({ "MOST.DAT" }, most), DosError::none);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, std::string(1024, 'C')), DosError::none)
        << "fills the disk exactly";
    EXPECT_EQ(a->write_file({ "ONE.TXT" }, "1"), DosError::access_denied);
    EXPECT_EQ(a->write_file({ "EMPTY.TXT" }, ""), DosError::none) << "an empty file takes no cluster";
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, std::string(512, 'c')), DosError::access_denied)
        << "no room beside the old one";
    std::string data;
    EXPECT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::none);
    EXPECT_EQ(data, std::string(1024, 'C'));
    a.reset();
    EXPECT_NE(tool("mdir", { "::" }).out.find(" 0 bytes free"), std::string::npos)
        << tool("mdir", { "::" }).out;
    EXPECT_EQ(type("CONFIG.SYS"), std::string(1024, 'C'));
}

TEST_F(ImageDriveTest, FullDisk_RootDirectoryOfAFreshDiskIsFull)
{
    formatted();
    auto a = drive();
    ASSERT_EQ(a->format("MORVEX"), DosError::none);
    // 224 root entries, one of them the label.
    for (int i = 0; i < 223; ++i)
        ASSERT_EQ(a->write_file({ "F" + std::to_string(i) + ".TXT" }, "x"), DosError::none) << i;
    EXPECT_EQ(a->check_create({ "ONE.TXT" }), DosError::access_denied);
    EXPECT_EQ(a->write_file({ "ONE.TXT" }, "x"), DosError::access_denied);
    EXPECT_EQ(a->write_file({ "F0.TXT" }, "replaced"), DosError::none);
    a.reset();
    EXPECT_EQ(type("F0.TXT"), "replaced");
    EXPECT_EQ(root_entries().size(), 224u);
}

TEST_F(ImageDriveTest, FullDisk_FullRootDirectoryStillTakesAReplacement)
{
    formatted();
    fs::path files = root_ / "files";
    fs::create_directories(files);
    std::vector<std::string> arguments { "-o" };
    for (int i = 0; i < 224; ++i) {
        fs::path file = files / ("F" + std::to_string(i) + ".TXT");
        std::ofstream(file) << "x";
        arguments.push_back(file.string());
    }
    arguments.push_back("::");
    ASSERT_TRUE(tool("mcopy", arguments).ok());
    auto a = drive();
    EXPECT_EQ(a->write_file({ "NEW.TXT" }, "x"), DosError::access_denied);
    EXPECT_EQ(a->write_file({ "F7.TXT" }, "replaced"), DosError::none) << "no room for a temporary name";
    EXPECT_EQ(type("F7.TXT"), "replaced");
    EXPECT_EQ(root_entries().size(), 224u);
}

TEST_F(ImageDriveTest, Names_UpperCase83WithoutLongNameEntries)
{
    formatted("MORVEX");
    {
        auto a = drive();
        ASSERT_EQ(a->write_file({ "CONFIG.SYS" }, "c"), DosError::none);
        ASSERT_EQ(a->write_file({ "AUTOEXEC.BAT" }, "a"), DosError::none);
        ASSERT_EQ(a->write_file({ "AUTOEXEC.BAT" }, "b"), DosError::none);
        ASSERT_EQ(a->rename_file({ "CONFIG.SYS" }, "config.bak"), DosError::none);
        ASSERT_EQ(a->format("MORVEX"), DosError::none);
        ASSERT_EQ(a->write_file({ "IO.SYS" }, "i"), DosError::none);
        ASSERT_EQ(a->write_file({ "NOEXT" }, "n"), DosError::none);
    }
    std::string listed = tool("mdir", { "-a", "::" }).out;
    EXPECT_NE(listed.find("IO       SYS         1"), std::string::npos) << listed;
    EXPECT_NE(listed.find("NOEXT                1"), std::string::npos) << listed;
    for (const auto& entry : root_entries()) {
        EXPECT_NE(static_cast<unsigned char>(entry[11]), 0x0F) << "long-name entry: " << listed;
        EXPECT_EQ(entry[12], '\0') << "lower-case flags on " << entry.substr(0, 11);
        for (char c : entry.substr(0, 11))
            EXPECT_FALSE(c >= 'a' && c <= 'z') << entry.substr(0, 11);
    }
    // Names that are no DOS names never reach mtools, where "*" would match more.
    auto a = drive();
    EXPECT_EQ(a->write_file({ "*.*" }, "x"), DosError::path_not_found);
    EXPECT_EQ(a->remove_file({ "*.SYS" }), DosError::file_not_found);
    EXPECT_EQ(a->write_file({ "A/B.TXT" }, "x"), DosError::path_not_found);
}

TEST_F(ImageDriveTest, BootCode_WrittenAroundTheParameterBlock)
{
    formatted("MORVEX");
    std::string old = bytes(0, 512);
    std::string code(512, '\0');
    for (std::size_t i = 0; i < code.size(); ++i)
        code[i] = static_cast<char>(i * 7 + 1);
    code[510] = '\x55';
    code[511] = '\xAA';
    auto a = drive();
    EXPECT_EQ(a->write_boot_code(code.substr(0, 100)), DosError::invalid_format);
    EXPECT_EQ(bytes(0, 512), old);
    ASSERT_EQ(a->write_boot_code(code), DosError::none);
    std::string sector = bytes(0, 512);
    EXPECT_EQ(sector.substr(0, 11), code.substr(0, 11)) << "jump and OEM name";
    EXPECT_EQ(sector.substr(11, 51), old.substr(11, 51)) << "the parameter block kept";
    EXPECT_EQ(sector.substr(62), code.substr(62)) << "code and signature";
    EXPECT_EQ(a->status(), DosError::none);

    // On a disk formatted in this run the code survives the files written after it.
    ASSERT_EQ(a->format("MORVEX"), DosError::none);
    ASSERT_EQ(a->write_boot_code(code), DosError::none);
    ASSERT_EQ(a->write_file({ "IO.SYS" }, "io"), DosError::none);
    a.reset();
    EXPECT_EQ(bytes(62, 450), code.substr(62, 450));
    EXPECT_EQ(type("IO.SYS"), "io");
}

TEST_F(ImageDriveTest, Cache_ProbesAreNotFetchedAgain)
{
    formatted("MORVEX");
    put("CONFIG.SYS", "FILES=30\r\n");
    auto a = drive();
    std::vector<DirEntry> entries;
    std::string data;
    ASSERT_EQ(a->list({}, entries), DosError::none);
    ASSERT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::none);
    long before = platform::mtools_runs();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(a->status(), DosError::none);
        EXPECT_EQ(a->list({}, entries), DosError::none);
        EXPECT_EQ(a->check_create({ "AUTOEXEC.BAT" }), DosError::none);
        EXPECT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::none);
    }
    EXPECT_EQ(platform::mtools_runs(), before);

    // Our own write drops what was read.
    ASSERT_EQ(a->write_file({ "AUTOEXEC.BAT" }, "@ECHO OFF\r\n"), DosError::none);
    ASSERT_EQ(a->list({}, entries), DosError::none);
    EXPECT_EQ(names(entries), (Names { "MORVEX", "CONFIG.SYS", "AUTOEXEC.BAT" }));

    // So does a change someone else makes to the image.
    put("CONFIG.SYS", "FILES=40\r\n");
    ASSERT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::none);
    EXPECT_EQ(data, "FILES=40\r\n");
    fs::remove(image_);
    EXPECT_EQ(a->status(), DosError::not_ready) << "the disk was taken out";
}

TEST(ImageListing, ParsesMdirAndMattribOutput)
{
    const std::string mdir = " Volume in drive : is MORVEX     \n"
                             " Volume Serial Number is 05E8-7B76\n"
                             "Directory for ::/\n"
                             "\n"
                             "IO       SYS         7 2026-12-20   6:08 \n"
                             "NOEXT                1 2026-12-20   6:08 \n"
                             "LONGNA~1 TXT         1 2026-12-20  16:13  Long Name.txt\n"
                             "SUB          <DIR>     2026-12-20   6:08 \n"
                             "        4 files                   9 bytes\n"
                             "\n"
                             "Directory for ::/SUB\n"
                             "\n"
                             ".            <DIR>     2026-12-20   6:08 \n"
                             "..           <DIR>     2026-12-20   6:08 \n"
                             "IN       TXT   1234567 2026-12-20   6:08 \n"
                             "        3 files                   1 bytes\n"
                             "\n"
                             "Total files listed:\n"
                             "        5 files                  10 bytes\n"
                             "                          1 454 592 bytes free\n";
    const std::string mattrib = "             ::/\n"
                                "  A  SHR     ::/IO.SYS\n"
                                "             ::/NOEXT\n"
                                "  A   H      ::/Long Name.txt\n"
                                "             ::/SUB\n"
                                "             ::/SUB/.\n"
                                "  A    R     ::/SUB/IN.TXT\n";
    platform::ImageListing listing;
    ASSERT_TRUE(platform::parse_mdir_listing(mdir, listing));
    platform::apply_mattrib_listing(mattrib, listing);
    EXPECT_EQ(listing.label, "MORVEX");
    EXPECT_EQ(listing.free_bytes, 1454592u);
    struct Expected {
        std::string folder, name;
        std::uint8_t attribute;
        std::uint32_t size;
    };
    const std::vector<Expected> expected = {
        { "", "IO.SYS", attr::archive | attr::sysfile | attr::hidden | attr::readonly, 7 },
        { "", "NOEXT", 0, 1 },
        { "", "LONGNA~1.TXT", attr::archive | attr::hidden, 1 },
        { "", "SUB", attr::directory, 0 },
        { "SUB", "IN.TXT", attr::archive | attr::readonly, 1234567 },
    };
    std::size_t root = 0, sub = 0;
    for (const auto& e : expected) {
        const auto& folder = listing.folders[e.folder];
        std::size_t& index = e.folder.empty() ? root : sub;
        ASSERT_LT(index, folder.size()) << e.name;
        EXPECT_EQ(folder[index].name, e.name);
        EXPECT_EQ(folder[index].attribute, e.attribute) << e.name;
        EXPECT_EQ(folder[index].size, e.size) << e.name;
        ++index;
    }
    EXPECT_EQ(listing.folders[""].size(), root);
    EXPECT_EQ(listing.folders["SUB"].size(), sub);

    platform::ImageListing unlabelled;
    ASSERT_TRUE(platform::parse_mdir_listing(
        " Volume in drive : has no label\nDirectory for ::/\n\nNo files\n", unlabelled));
    EXPECT_FALSE(unlabelled.label);
    EXPECT_TRUE(unlabelled.folders[""].empty());
    EXPECT_FALSE(platform::parse_mdir_listing("init :: could not read boot sector\n", unlabelled));
}

TEST(ImageBootSector, ValidOnlyWithAFatParameterBlock)
{
    // The parameter block of a 1.44 MB floppy.
    std::string sector(512, '\0');
    const unsigned char bpb[] = { 0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02, 0x01,
        0x01, 0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00, 0x02, 0x00 };
    for (std::size_t i = 0; i < sizeof bpb; ++i)
        sector[i] = static_cast<char>(bpb[i]);
    auto geometry = platform::parse_boot_sector(sector);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->data_clusters(), 2847u);
    EXPECT_EQ(geometry->cluster_bytes(), 512u);
    EXPECT_EQ(geometry->root_entries, 224u);

    struct Case {
        const char* what;
        std::size_t at;
        unsigned char value;
    };
    const Case broken[] = {
        { "bytes per sector 0", 12, 0x00 },
        { "sectors per cluster 3", 13, 3 },
        { "no reserved sector", 14, 0 },
        { "three FATs", 16, 3 },
        { "media byte 0", 21, 0x00 },
        { "FAT too short", 22, 1 },
    };
    for (const auto& c : broken) {
        std::string bad = sector;
        bad[c.at] = static_cast<char>(c.value);
        EXPECT_FALSE(platform::parse_boot_sector(bad)) << c.what;
    }
    EXPECT_FALSE(platform::parse_boot_sector(sector.substr(0, 100))) << "short";
}

} // namespace

namespace {

// mtools stores a name holding "'" under a made-up short name ("A_B~1.TXT")
// with a long name beside it: DOS would never find the file by the name it
// was written under, so the drive refuses to make one.
TEST_F(ImageDriveTest, NameWithApostrophe_IsRefusedNotStoredUnderAnotherName)
{
    formatted("MORVEX");
    put("OLD.TXT", "o");
    {
        auto a = drive();
        EXPECT_EQ(a->check_create({ "A'B.TXT" }), DosError::access_denied);
        EXPECT_EQ(a->write_file({ "A'B.TXT" }, "x"), DosError::access_denied);
        EXPECT_EQ(a->rename_file({ "OLD.TXT" }, "O'LD.TXT"), DosError::access_denied);
        ASSERT_EQ(a->format("MORVEX"), DosError::none);
        EXPECT_EQ(a->write_file({ "A'B.TXT" }, "x"), DosError::access_denied) << "freshly formatted";
        ASSERT_EQ(a->write_file({ "OLD.TXT" }, "o"), DosError::none);
        EXPECT_EQ(a->rename_file({ "OLD.TXT" }, "O'LD.TXT"), DosError::access_denied);
    }
    std::string listed = tool("mdir", { "-a", "::" }).out;
    EXPECT_EQ(listed.find("~1"), std::string::npos) << listed;
    EXPECT_NE(listed.find("OLD      TXT"), std::string::npos) << listed;
}

// mtools reads "name@@offset" in an image path as a partition offset and opens
// "name", and it hands a path holding "$", "`", brackets and the like to a
// shell to expand: the image path is the user's text and must reach the image
// itself, with no command run on the way.
TEST_F(ImageDriveTest, ImagePathWithMtoolsSyntax_IsTheImageAndNoOtherFile)
{
    struct Case {
        const char* image;
        const char* victim; // the file mtools would take the path for
    };
    const Case cases[] = {
        { "victim@@0", "victim" },
        { "v$(printf${IFS}x).img", "vx.img" },
        { "w`printf${IFS}y`.img", "wy.img" },
    };
    for (const auto& c : cases) {
        std::string victim = (root_ / c.victim).string();
        std::string precious(platform::floppy_1440_bytes, 'p');
        std::ofstream(victim, std::ios::binary) << precious;
        image_ = (root_ / c.image).string();
        {
            std::ofstream(image_, std::ios::binary);
        }
        {
            auto a = drive();
            ASSERT_EQ(a->format("MORVEX"), DosError::none) << c.image;
            ASSERT_EQ(a->write_file({ "CONFIG.SYS" }, "FILES=30\r\n"), DosError::none) << c.image;
        }
        auto a = drive();
        std::string data;
        std::vector<DirEntry> entries;
        EXPECT_EQ(a->status(), DosError::none) << c.image;
        EXPECT_EQ(a->list({}, entries), DosError::none) << c.image;
        EXPECT_EQ(names(entries), (Names { "MORVEX", "CONFIG.SYS" })) << c.image;
        EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "FILES=40\r\n"), DosError::none) << c.image;
        EXPECT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::none) << c.image;
        EXPECT_EQ(data, "FILES=40\r\n") << c.image;
        a.reset();
        EXPECT_TRUE(platform::parse_boot_sector(bytes(0, 512))) << c.image << ": the image was formatted";
        std::ifstream file(victim, std::ios::binary);
        std::ostringstream now;
        now << file.rdbuf();
        EXPECT_TRUE(now.str() == precious) << c.image << ": another file changed";
    }
}

} // namespace
