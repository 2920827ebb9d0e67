// The image drive against real images, checked by readers no one here wrote:
// every image a test changes must pass fsck.fat -n, and mtools must read the
// same files back.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/host_files.h"
#include "platform/drive.h"
#include "platform/fat/bpb.h"
#include "platform/fat/bytes.h"
#include "platform/fat/image_file.h"
#include "platform/fat/image_kind.h"
#include "platform/image_drive.h"
#include "unit/disk_tools.h"

namespace {

namespace fs = std::filesystem;
using platform::DirEntry;
using platform::DosError;
using platform::DosPath;
using platform::SystemFile;
namespace attr = dos::attr;

class ImageDriveTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (!disk_tools::installed("mformat") || !disk_tools::installed("fsck.fat"))
            GTEST_SKIP() << "mtools or dosfstools is not installed";
        std::string pattern = (fs::temp_directory_path() / "kestrine-image-test-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        image_ = (root_ / "a.img").string();
    }
    void TearDown() override
    {
        if (root_.empty())
            return;
        std::error_code error;
        fs::permissions(image_, fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(root_, error);
    }

    std::unique_ptr<platform::Drive> drive() { return platform::make_image_drive(image_); }

    disk_tools::ToolResult tool(const std::string& command, std::vector<std::string> arguments)
    {
        return disk_tools::mtool(command, image_, std::move(arguments));
    }

    void sized(std::uint64_t size, char fill = '\0')
    {
        std::ofstream file(image_, std::ios::binary | std::ios::trunc);
        std::string block(64 * 1024, fill);
        for (std::uint64_t done = 0; done < size; done += block.size())
            file.write(block.data(),
                static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
    }

    // A floppy formatted by mtools itself, as a disk from elsewhere would be.
    void formatted(std::uint64_t size = platform::floppy_1440_bytes, const std::string& label = "")
    {
        sized(size);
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

    void expect_clean(const std::string& path = {})
    {
        auto checked = disk_tools::fsck(path.empty() ? image_ : path);
        EXPECT_TRUE(checked.ok()) << checked.out << checked.err;
    }

    std::string bytes(std::uint64_t offset = 0, std::size_t count = std::string::npos)
    {
        std::ifstream file(image_, std::ios::binary);
        if (count == std::string::npos)
            count = static_cast<std::size_t>(fs::file_size(image_) - offset);
        file.seekg(static_cast<std::streamoff>(offset));
        std::string data(count, '\0');
        file.read(data.data(), static_cast<std::streamsize>(count));
        data.resize(static_cast<std::size_t>(file.gcount()));
        return data;
    }

    void poke(std::uint64_t offset, const std::string& data)
    {
        std::fstream file(image_, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
    }

    platform::fat::Bpb bpb()
    {
        auto parsed = platform::fat::parse_bpb(bytes(0, 512));
        EXPECT_TRUE(parsed);
        return parsed.value_or(platform::fat::Bpb {});
    }

    // The raw root directory entry in a slot.
    std::string root_slot(std::size_t slot)
    {
        auto b = bpb();
        return bytes(std::uint64_t(b.root_start()) * b.bytes_per_sector + slot * 32, 32);
    }

    static std::vector<std::string> names(const std::vector<DirEntry>& entries)
    {
        std::vector<std::string> result;
        for (const auto& entry : entries)
            result.push_back(entry.name);
        return result;
    }

    // Runs a change in a child process whose files may grow to no more than
    // limit bytes, as on a host file system that is full; the DOS error back.
    DosError with_file_size_limit(rlim_t limit, const std::function<DosError()>& change)
    {
        pid_t pid = ::fork();
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit r { limit, limit };
            ::setrlimit(RLIMIT_FSIZE, &r);
            ::_exit(static_cast<int>(change()) & 0xFF);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return static_cast<DosError>(WEXITSTATUS(status));
    }

    fs::path root_;
    std::string image_;
};

using Names = std::vector<std::string>;

TEST_F(ImageDriveTest, Status_NoDiskUnformattedAndInsertedLater)
{
    auto a = drive();
    std::vector<DirEntry> entries;
    std::string data;
    EXPECT_EQ(a->status(), DosError::not_ready);
    EXPECT_EQ(a->list({}, entries), DosError::not_ready);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "x"), DosError::not_ready);
    EXPECT_EQ(a->format("MORVEX"), DosError::not_ready);
    EXPECT_FALSE(fs::exists(image_)) << "no disk, so nothing may be made";
    EXPECT_TRUE(a->is_image());

    sized(720 * 1024);
    EXPECT_EQ(a->status(), DosError::general_failure) << "a floppy size without a FAT boot sector";
    EXPECT_EQ(a->read_file({ "X" }, data), DosError::general_failure);
    formatted();
    EXPECT_EQ(a->status(), DosError::none) << "looked at again on every probe";
    fs::remove(image_);
    EXPECT_EQ(a->status(), DosError::not_ready);
}

// The image is the file the drive opened, for the whole run: a path swapped
// for a link (or another file) during a wait is not followed, and a user's
// file of a floppy's size elsewhere is never taken for an unformatted disk.
TEST_F(ImageDriveTest, SwappedPath_TheFileOpenedFirstIsKept)
{
    formatted();
    put("GAME.SAV", "mine");
    auto a = drive();
    ASSERT_EQ(a->status(), DosError::none);
    fs::path outside = root_ / "outside.dat", moved = root_ / "moved.img";
    std::string theirs(platform::floppy_1440_bytes, 'u');
    std::ofstream(outside, std::ios::binary) << theirs;
    fs::rename(image_, moved);
    fs::create_symlink(outside, image_);

    EXPECT_EQ(a->status(), DosError::none);
    ASSERT_EQ(a->format("MORVEX"), DosError::none);
    ASSERT_EQ(a->write_file({ "CONFIG.SYS" }, "FILES=30\r\n"), DosError::none);
    EXPECT_TRUE(testhost::read_file(outside) == theirs) << "the outside file was written";
    EXPECT_TRUE(disk_tools::fsck(moved.string()).ok());
    EXPECT_EQ(disk_tools::mtool("mtype", moved.string(), { "::CONFIG.SYS" }).out, "FILES=30\r\n");

    // A drive that stood empty takes a file that appears, but never a link.
    fs::remove(image_);
    fs::path empty_drive = root_ / "b.img";
    auto b = platform::make_image_drive(empty_drive.string());
    EXPECT_EQ(b->status(), DosError::not_ready);
    fs::create_symlink(outside, empty_drive);
    EXPECT_EQ(b->status(), DosError::not_ready);
    EXPECT_EQ(b->format("MORVEX"), DosError::not_ready);
    EXPECT_TRUE(testhost::read_file(outside) == theirs);
}

// Floppies DOS cannot use are not reported as good: a DMF floppy (1.68 MB,
// 21 sectors a track), a size FORMAT does not make, keeps its geometry when
// erased; a floppy of 2048-byte sectors is a disk DOS cannot read.
TEST_F(ImageDriveTest, Floppies_DmfKeepsItsGeometryAndLargeSectorsAreUnformatted)
{
    sized(1720320);
    ASSERT_TRUE(tool("mformat", { "-t", "80", "-h", "2", "-s", "21", "-c", "4", "-r", "1", "::" }).ok());
    put("GAME.SAV", "saved");
    {
        auto a = drive();
        ASSERT_EQ(a->status(), DosError::none);
        ASSERT_EQ(a->format("MORVEX"), DosError::none);
    }
    auto b = bpb();
    EXPECT_EQ(b.total_sectors, 3360u);
    EXPECT_EQ(b.sectors_per_track, 21u);
    EXPECT_EQ(b.heads, 2u);
    EXPECT_NE(b.media, 0xF8u) << "a floppy's media byte, not a hard disk's";
    EXPECT_EQ(b.hidden_sectors, 0u);
    EXPECT_EQ(static_cast<unsigned char>(bytes(36, 1)[0]), 0x00) << "drive number: a floppy";
    expect_clean();
    EXPECT_EQ(tool("mdir", { "-a", "::" }).out.find("GAME"), std::string::npos);

    sized(platform::floppy_1440_bytes);
    ASSERT_TRUE(disk_tools::run("mkfs.fat", { "-S", "2048", "-s", "1", image_ }).ok());
    auto a = drive();
    EXPECT_EQ(a->status(), DosError::general_failure) << "2048-byte sectors: DOS cannot read it";
    ASSERT_EQ(a->format("MORVEX"), DosError::none);
    EXPECT_EQ(bpb().bytes_per_sector, 512u);
    EXPECT_EQ(a->status(), DosError::none);
    expect_clean();
}

struct FloppyCase {
    std::uint64_t kilobytes;
    std::uint32_t media, root_entries, sectors_per_cluster;
};

TEST_F(ImageDriveTest, Format_EveryFloppySizeGetsDosBpbAndPassesFsck)
{
    const FloppyCase cases[] = {
        { 160, 0xFE, 64, 1 },
        { 180, 0xFC, 64, 1 },
        { 320, 0xFF, 112, 2 },
        { 360, 0xFD, 112, 2 },
        { 720, 0xF9, 112, 2 },
        { 1200, 0xF9, 224, 1 },
        { 1440, 0xF0, 224, 1 },
        { 2880, 0xF0, 240, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kilobytes);
        sized(c.kilobytes * 1024, '\xAA');
        auto a = drive();
        ASSERT_EQ(a->format("boot disk"), DosError::none);
        EXPECT_EQ(fs::file_size(image_), c.kilobytes * 1024) << "the image's size kept";
        auto b = bpb();
        EXPECT_EQ(b.media, c.media);
        EXPECT_EQ(b.root_entries, c.root_entries);
        EXPECT_EQ(b.sectors_per_cluster, c.sectors_per_cluster);
        std::string boot = bytes(0, 512);
        EXPECT_EQ(boot[36], '\0') << "floppy drive number";
        EXPECT_EQ(static_cast<unsigned char>(boot[38]), 0x29);
        EXPECT_EQ(boot.substr(43, 11), "BOOT DISK  ");
        EXPECT_EQ(boot.substr(54, 8), "FAT12   ");
        EXPECT_EQ(boot.substr(510), "\x55\xAA");
        // Nothing of the old data is left past the FATs and the root.
        std::string data = bytes(std::uint64_t(b.data_start()) * 512);
        EXPECT_EQ(data.find('\xAA'), std::string::npos);
        ASSERT_EQ(a->write_file({ "AUTOEXEC.BAT" }, "@ECHO OFF\r\n"), DosError::none);
        expect_clean();
        EXPECT_EQ(type("AUTOEXEC.BAT"), "@ECHO OFF\r\n");
        EXPECT_NE(tool("mdir", { "::" }).out.find("BOOT DISK"), std::string::npos);
    }
}

TEST_F(ImageDriveTest, Format_EmptyFileIsAFloppyAllocatedWholeWithADifferentSerialEachTime)
{
    sized(0);
    auto a = drive();
    EXPECT_EQ(a->status(), DosError::general_failure);
    ASSERT_EQ(a->format(""), DosError::none);
    EXPECT_EQ(fs::file_size(image_), platform::floppy_1440_bytes);
    std::string first = bytes(39, 4);
    ASSERT_EQ(a->format(""), DosError::none);
    EXPECT_NE(bytes(39, 4), first) << "two formats in the same second";
    EXPECT_EQ(bytes(43, 11), "NO NAME    ");
    expect_clean();
    std::vector<DirEntry> entries;
    ASSERT_EQ(a->list({}, entries), DosError::none);
    EXPECT_TRUE(entries.empty());
}

TEST_F(ImageDriveTest, Files_ReadWriteReplaceRenameDeleteAttributes)
{
    formatted(platform::floppy_1440_bytes, "OLDDISK");
    put("CONFIG.SYS", "FILES=30\r\n");
    ASSERT_TRUE(tool("mmd", { "::DOS" }).ok());
    auto a = drive();
    std::vector<DirEntry> entries;
    ASSERT_EQ(a->list({}, entries), DosError::none);
    EXPECT_EQ(names(entries), (Names { "OLDDISK", "CONFIG.SYS", "DOS" }));
    EXPECT_EQ(entries[0].attribute, attr::volumeid);
    EXPECT_EQ(entries[2].attribute & attr::directory, attr::directory);

    std::string data;
    ASSERT_EQ(a->read_file({ "CONFIG.SYS" }, data), DosError::none);
    EXPECT_EQ(data, "FILES=30\r\n");
    EXPECT_EQ(a->read_file({ "DOS" }, data), DosError::access_denied);
    EXPECT_EQ(a->read_file({ "NONE.TXT" }, data), DosError::file_not_found);
    EXPECT_EQ(a->read_file({ "NODIR", "X" }, data), DosError::path_not_found);

    std::string big(70000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('A' + i % 23);
    ASSERT_EQ(a->write_file({ "CONFIG.SYS" }, big), DosError::none);
    ASSERT_EQ(a->read_part({ "CONFIG.SYS" }, 1000, 2000, data), DosError::none);
    EXPECT_EQ(data, big.substr(1000, 2000));
    ASSERT_EQ(a->read_part({ "CONFIG.SYS" }, 69990, 100, data), DosError::none);
    EXPECT_EQ(data, big.substr(69990));
    // A directory grows past its first cluster (16 entries of 512-byte clusters).
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(
            a->write_file({ "DOS", "F" + std::to_string(i) + ".TXT" }, std::to_string(i)), DosError::none);
    ASSERT_EQ(a->write_file({ "CONFIG.SYS" }, "DOS=HIGH\r\n"), DosError::none);
    ASSERT_EQ(a->rename_file({ "DOS", "F3.TXT" }, "THREE.TXT"), DosError::none);
    ASSERT_EQ(a->remove_file({ "DOS", "F4.TXT" }), DosError::none);
    ASSERT_EQ(a->set_attribute({ "CONFIG.SYS" }, attr::readonly | attr::hidden), DosError::none);
    EXPECT_EQ(a->write_file({ "CONFIG.SYS" }, "x"), DosError::access_denied);
    EXPECT_EQ(a->remove_file({ "CONFIG.SYS" }), DosError::access_denied);
    EXPECT_EQ(a->check_create({ "CONFIG.SYS" }), DosError::access_denied);
    EXPECT_EQ(a->check_create({ "DOS" }), DosError::access_denied);
    EXPECT_EQ(a->rename_file({ "DOS", "F5.TXT" }, "F6.TXT"), DosError::access_denied);

    expect_clean();
    EXPECT_EQ(type("CONFIG.SYS"), "DOS=HIGH\r\n");
    EXPECT_EQ(type("DOS/F19.TXT"), "19");
    EXPECT_EQ(type("DOS/THREE.TXT"), "3");
    EXPECT_FALSE(tool("mtype", { "::DOS/F4.TXT" }).ok());
    std::string attributes = tool("mattrib", { "::CONFIG.SYS" }).out;
    EXPECT_NE(attributes.find("R"), std::string::npos) << attributes;
    EXPECT_NE(attributes.find("H"), std::string::npos) << attributes;
}

TEST_F(ImageDriveTest, LongNames_KeptWithTheirEntryWhenItIsReplaced)
{
    formatted();
    put("Long File Name.txt", "old");
    std::string short_name = tool("mdir", { "-b", "::" }).out;
    auto a = drive();
    std::vector<DirEntry> entries;
    ASSERT_EQ(a->list({}, entries), DosError::none);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(a->write_file({ entries[0].name }, "new"), DosError::none);
    expect_clean();
    EXPECT_EQ(type("Long File Name.txt"), "new");
}

TEST_F(ImageDriveTest, WriteProtected_ImageWithoutWriteBitsRefusesEveryChange)
{
    formatted();
    put("CONFIG.SYS", "x");
    fs::permissions(image_, fs::perms::owner_read | fs::perms::group_read);
    std::string before = bytes();
    auto a = drive();
    EXPECT_EQ(a->status(), DosError::none);
    EXPECT_EQ(a->check_create({ "NEW.TXT" }), DosError::write_protected);
    EXPECT_EQ(a->write_file({ "NEW.TXT" }, "x"), DosError::write_protected);
    EXPECT_EQ(a->remove_file({ "CONFIG.SYS" }), DosError::write_protected);
    EXPECT_EQ(a->rename_file({ "CONFIG.SYS" }, "B"), DosError::write_protected);
    EXPECT_EQ(a->set_attribute({ "CONFIG.SYS" }, 0), DosError::write_protected);
    EXPECT_EQ(a->format(""), DosError::write_protected);
    EXPECT_EQ(bytes(), before);
}

TEST_F(ImageDriveTest, FullDisk_RefusedBeforeAnythingIsWritten)
{
    formatted(160 * 1024);
    auto a = drive();
    ASSERT_EQ(a->write_file({ "KEEP.TXT" }, "old"), DosError::none);
    std::string before = bytes();
    EXPECT_EQ(a->write_file({ "KEEP.TXT" }, std::string(200 * 1024, 'x')), DosError::access_denied);
    EXPECT_EQ(bytes(), before);
    // 64 root entries: the 64th name fills the root, the 65th is refused up front.
    for (int i = 1; i < 64; ++i)
        ASSERT_EQ(a->write_file({ "F" + std::to_string(i) }, ""), DosError::none) << i;
    EXPECT_EQ(a->check_create({ "ONEMORE" }), DosError::access_denied);
    EXPECT_EQ(a->write_file({ "ONEMORE" }, "x"), DosError::access_denied);
    EXPECT_EQ(a->check_create({ "KEEP.TXT" }), DosError::none) << "a replacement needs no new entry";
    ASSERT_EQ(a->write_file({ "KEEP.TXT" }, "new"), DosError::none);
    expect_clean();
    EXPECT_EQ(type("KEEP.TXT"), "new");
}

TEST_F(ImageDriveTest, FullHostFileSystem_IsAnErrorAndLeavesTheOldDisk)
{
    sized(0);
    EXPECT_EQ(with_file_size_limit(100000, [&] { return drive()->format(""); }), DosError::general_failure);
    EXPECT_EQ(fs::file_size(image_), 0u) << "the new floppy could not be allocated";

    formatted();
    {
        auto a = drive();
        ASSERT_EQ(a->write_file({ "KEEP.TXT" }, "old"), DosError::none);
    }
    // Data beyond 100 KB of the image cannot be written, as on a full disk.
    EXPECT_EQ(with_file_size_limit(
                  100000, [&] { return drive()->write_file({ "KEEP.TXT" }, std::string(300000, 'n')); }),
        DosError::general_failure);
    expect_clean();
    EXPECT_EQ(type("KEEP.TXT"), "old");
}

std::vector<SystemFile> system_files(std::size_t io_bytes = 40000)
{
    std::string io(io_bytes, 'I'), msdos(38000, 'M');
    io.replace(0, 4, "IOIO");
    return { { "IO.SYS", io, attr::readonly | attr::hidden | attr::sysfile },
        { "MSDOS.SYS", msdos, attr::readonly | attr::hidden | attr::sysfile },
        { "COMMAND.COM", std::string(54000, 'C'), attr::archive },
        { "DRVSPACE.BIN", std::string(6000, 'D'), attr::readonly | attr::hidden | attr::sysfile } };
}

// fsck.fat finds nothing worse than clusters no file uses, or a second FAT
// that a stop between the two copies left one step behind the first.
bool at_worst_lost_clusters(const disk_tools::ToolResult& checked)
{
    if (checked.ok())
        return true;
    std::string text = checked.out + checked.err;
    std::size_t lines = 0, fine = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty())
            continue;
        ++lines;
        fine += line.starts_with("fsck.fat") || line.find("unused cluster") != std::string::npos
            || line.starts_with("Leaving filesystem unchanged") || line.find(" files, ") != std::string::npos
            || line.starts_with("FATs differ but appear to be intact")
            || line.find("Using first FAT") != std::string::npos;
    }
    return lines == fine;
}

// A run killed after any write: the old or the new file, whole, and at worst
// lost clusters.
TEST_F(ImageDriveTest, Killed_AfterAnyWriteLeavesTheOldOrTheNewFile)
{
    const std::string old_data(1500, 'o'), new_data(3000, 'n');
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted();
        put("KEEP.TXT", old_data);
        platform::fat::set_write_budget_for_tests(budget);
        DosError error = drive()->write_file({ "KEEP.TXT" }, new_data);
        platform::fat::set_write_budget_for_tests(-1);
        std::string now = type("KEEP.TXT");
        EXPECT_TRUE(now == old_data || now == new_data) << now.size();
        auto checked = disk_tools::fsck(image_);
        EXPECT_TRUE(at_worst_lost_clusters(checked)) << checked.out;
        if (error == DosError::none)
            break;
    }
    // SYS moving files out of the way, stopped after any write.
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted(platform::floppy_1440_bytes, "SAVES");
        put("FIRST.TXT", std::string(3000, '1'));
        put("SECOND.TXT", std::string(7000, '2'));
        ASSERT_TRUE(tool("mmd", { "::GAMES" }).ok());
        put("GAMES/SAVE.DAT", std::string(5000, 's'));
        platform::fat::set_write_budget_for_tests(budget);
        DosError error = drive()->transfer_system(system_files(), 2);
        platform::fat::set_write_budget_for_tests(-1);
        EXPECT_TRUE(type("FIRST.TXT") == std::string(3000, '1'));
        EXPECT_TRUE(type("SECOND.TXT") == std::string(7000, '2'));
        EXPECT_TRUE(type("GAMES/SAVE.DAT") == std::string(5000, 's'));
        auto checked = disk_tools::fsck(image_);
        EXPECT_TRUE(at_worst_lost_clusters(checked)) << checked.out;
        if (error == DosError::none || budget > 200)
            break;
    }
}

// FORMAT over a disk holding files, stopped after any write (a kill, a full
// host disk): the old disk whole, a disk the next run takes for unformatted,
// or a sound empty one; never the old BPB over cleared FATs.
TEST_F(ImageDriveTest, Killed_FormatLeavesTheOldDiskAnUnformattedOneOrAnEmptyOne)
{
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted(720 * 1024, "SAVES");
        put("GAME.SAV", std::string(20000, 'g'));
        platform::fat::set_write_budget_for_tests(budget);
        DosError error = drive()->format("MORVEX");
        platform::fat::set_write_budget_for_tests(-1);
        platform::ImageKind kind = platform::classify_image(image_);
        if (kind == platform::ImageKind::floppy) {
            auto checked = disk_tools::fsck(image_);
            EXPECT_TRUE(checked.ok()) << checked.out;
            std::string listing = tool("mdir", { "-a", "::" }).out;
            bool old_disk = type("GAME.SAV") == std::string(20000, 'g');
            bool empty
                = listing.find("GAME") == std::string::npos && listing.find("MORVEX") != std::string::npos;
            EXPECT_TRUE(old_disk || empty) << listing;
            EXPECT_EQ(drive()->status(), DosError::none);
        } else {
            EXPECT_EQ(kind, platform::ImageKind::unformatted_floppy);
            EXPECT_EQ(drive()->status(), DosError::general_failure) << "seen as unformatted";
        }
        if (error == DosError::none || budget > 40)
            break;
    }
}

// A directory from before the run that grows by a cluster: the cluster's
// zeros are flushed before the FAT links it, as the host may stop between.
TEST_F(ImageDriveTest, Flushed_ZeroedDirectoryClusterBeforeItsLink)
{
    formatted();
    ASSERT_TRUE(tool("mmd", { "::DIR" }).ok());
    auto a = drive();
    for (int i = 0; i < 14; ++i) // with "." and "..", the first cluster's 16 slots
        ASSERT_EQ(a->write_file({ "DIR", "F" + std::to_string(i) }, ""), DosError::none);
    std::vector<platform::fat::HostStep> steps;
    platform::fat::record_host_steps_for_tests(&steps);
    DosError error = a->write_file({ "DIR", "NEW.TXT" }, "");
    platform::fat::record_host_steps_for_tests(nullptr);
    ASSERT_EQ(error, DosError::none);
    auto b = bpb();
    auto in_fat = [&](const platform::fat::HostStep& step) {
        return !step.flush && step.at >= 512 && step.at < std::uint64_t(b.root_start()) * 512;
    };
    auto fat = std::find_if(steps.begin(), steps.end(), in_fat);
    ASSERT_NE(fat, steps.end());
    auto zeros = std::find_if(steps.begin(), fat, [&](const platform::fat::HostStep& step) {
        return !step.flush && step.at >= std::uint64_t(b.data_start()) * 512;
    });
    ASSERT_NE(zeros, fat) << "the new cluster is zeroed before the FAT";
    EXPECT_TRUE(std::any_of(zeros, fat, [](const platform::fat::HostStep& step) { return step.flush; }));
    EXPECT_EQ(type("DIR/NEW.TXT"), "");
    expect_clean();
}

// A file new in this run on a disk from before it (the .ATS backups, M's files
// on C:): its clusters and FAT reach the host disk before its entry, with one
// flush between them; on a floppy formatted in this run no flush at all.
TEST_F(ImageDriveTest, Flushed_NewFileChainBeforeItsEntryOnADiskFromBefore)
{
    formatted();
    auto b = bpb();
    auto in_fat = [&](const platform::fat::HostStep& step) {
        return !step.flush && step.at >= 512 && step.at < std::uint64_t(b.root_start()) * 512;
    };
    auto in_root = [&](const platform::fat::HostStep& step) {
        return !step.flush && step.at >= std::uint64_t(b.root_start()) * 512
            && step.at < std::uint64_t(b.data_start()) * 512;
    };
    auto steps_of = [&](platform::Drive& drive, const std::string& name) {
        std::vector<platform::fat::HostStep> steps;
        platform::fat::record_host_steps_for_tests(&steps);
        EXPECT_EQ(drive.write_file({ name }, std::string(3000, 'n')), DosError::none);
        platform::fat::record_host_steps_for_tests(nullptr);
        return steps;
    };
    auto a = drive();
    for (const char* name : { "CONFIG.ATS", "AGAIN.ATS" }) {
        auto steps = steps_of(*a, name);
        auto fat = std::find_if(steps.begin(), steps.end(), in_fat);
        auto entry = std::find_if(steps.begin(), steps.end(), in_root);
        ASSERT_NE(fat, steps.end());
        ASSERT_NE(entry, steps.end());
        ASSERT_LT(fat, entry) << name;
        EXPECT_EQ(std::count_if(fat, entry, [](const auto& step) { return step.flush; }), 1) << name;
        EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const auto& step) { return step.flush; }), 1)
            << name << ": no flush more than the order needs";
    }
    expect_clean();

    a.reset();
    sized(platform::floppy_1440_bytes);
    auto fresh = drive();
    ASSERT_EQ(fresh->format("MORVEX"), DosError::none);
    auto steps = steps_of(*fresh, "CONFIG.SYS");
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(), [](const auto& step) { return step.flush; }), 0)
        << "a floppy formatted in this run keeps its fast path";
}

// SYS on a root whose first sector is full: the entries moved out of slots 0
// and 1 go to a later sector, which reaches the disk before the first one is
// written over. A stop between leaves one file under two entries at worst.
TEST_F(ImageDriveTest, Killed_SysMovingEntriesToALaterRootSectorLosesNone)
{
    auto content = [](int i) { return std::string(600 + 37 * i, static_cast<char>('a' + i % 26)); };
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted(platform::floppy_1440_bytes, "SAVES");
        for (int i = 0; i < 20; ++i)
            put("F" + std::to_string(i) + ".TXT", content(i));
        platform::fat::set_write_budget_for_tests(budget);
        DosError error = drive()->transfer_system(system_files(), 2);
        platform::fat::set_write_budget_for_tests(-1);
        auto checked = disk_tools::fsck(image_);
        if (!at_worst_lost_clusters(checked)) {
            // A file under two entries: fsck.fat keeps the first whole.
            EXPECT_NE(checked.out.find("Duplicate directory entry"), std::string::npos) << checked.out;
            disk_tools::run("fsck.fat", { "-a", image_ });
            checked = disk_tools::fsck(image_);
            EXPECT_TRUE(checked.ok()) << checked.out;
        }
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(type("F" + std::to_string(i) + ".TXT") == content(i)) << i;
        EXPECT_NE(tool("mdir", { "::" }).out.find("SAVES"), std::string::npos) << "the label";
        if (error == DosError::none || budget > 300)
            break;
    }
}

// SYS moving a directory out of the kernels' way, stopped after any write:
// its subdirectories' ".." follow it before its entry does, so a stop between
// leaves them on the whole copy, a ".." that fsck.fat points back.
TEST_F(ImageDriveTest, Killed_SysMovingADirectoryKeepsItsChildrenDotDot)
{
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted(720 * 1024);
        ASSERT_TRUE(tool("mmd", { "::A" }).ok());
        ASSERT_TRUE(tool("mmd", { "::A/B" }).ok());
        ASSERT_TRUE(tool("mmd", { "::A/C" }).ok());
        put("A/B/TWO.TXT", std::string(3000, '2'));
        platform::fat::set_write_budget_for_tests(budget);
        DosError error = drive()->transfer_system(system_files(), 2);
        platform::fat::set_write_budget_for_tests(-1);
        EXPECT_TRUE(type("A/B/TWO.TXT") == std::string(3000, '2'));
        auto checked = disk_tools::fsck(image_);
        if (!at_worst_lost_clusters(checked)) {
            EXPECT_NE(checked.out.find("Invalid '..' entry"), std::string::npos) << checked.out;
            disk_tools::run("fsck.fat", { "-a", image_ });
            checked = disk_tools::fsck(image_);
            EXPECT_TRUE(checked.ok()) << checked.out;
            EXPECT_TRUE(type("A/B/TWO.TXT") == std::string(3000, '2'));
        }
        if (error == DosError::none || budget > 300)
            break;
    }
}

// SYS over the kernels of a system disk, stopped after any write: where the
// disk has room for both, the old kernels stay in slots 0 and 1 until the new
// ones are whole, so the disk always holds a whole kernel of one or the other.
TEST_F(ImageDriveTest, Killed_SysOverOldKernelsKeepsThemUntilTheNewOnesAreWhole)
{
    auto old_files = system_files(30000);
    auto new_files = system_files(50000);
    new_files[1].data = std::string(20000, 'N');
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted();
        put("GAME.SAV", std::string(3000, 'g'));
        ASSERT_EQ(drive()->transfer_system(old_files, 2), DosError::none);
        put("AFTER.TXT", std::string(5000, 'a')); // right behind the old kernels
        platform::fat::set_write_budget_for_tests(budget);
        DosError error = drive()->transfer_system(new_files, 2);
        platform::fat::set_write_budget_for_tests(-1);
        EXPECT_EQ(root_slot(0).substr(0, 11), "IO      SYS");
        EXPECT_EQ(root_slot(1).substr(0, 11), "MSDOS   SYS");
        std::string io = type("IO.SYS"), msdos = type("MSDOS.SYS");
        EXPECT_TRUE(io == old_files[0].data || io == new_files[0].data) << io.size();
        EXPECT_TRUE(msdos == old_files[1].data || msdos == new_files[1].data) << msdos.size();
        EXPECT_TRUE(type("AFTER.TXT") == std::string(5000, 'a'));
        auto checked = disk_tools::fsck(image_);
        EXPECT_TRUE(at_worst_lost_clusters(checked)) << checked.out;
        if (error == DosError::none) {
            EXPECT_TRUE(io == new_files[0].data);
            EXPECT_EQ(platform::fat::get16(root_slot(0), 26), 2u);
            break;
        }
        if (budget > 300)
            break;
    }
    // Without room for both, the old kernels go first, as before.
    formatted(360 * 1024);
    ASSERT_EQ(drive()->transfer_system(system_files(60000), 2), DosError::none);
    put("FILL.DAT", std::string(100000, 'f'));
    ASSERT_EQ(drive()->transfer_system(system_files(90000), 2), DosError::none);
    expect_clean();
    EXPECT_TRUE(type("IO.SYS") == system_files(90000)[0].data);
    EXPECT_TRUE(type("FILL.DAT") == std::string(100000, 'f'));
}

// A FAT12 entry that spans two FAT sectors (cluster 341) changes in one host
// write: a stop between its two halves would leave a chain into a free cluster.
TEST_F(ImageDriveTest, Killed_Fat12EntryAcrossTwoFatSectorsChangesWhole)
{
    auto set12 = [](std::string& fat, std::uint32_t index, std::uint32_t value) {
        std::size_t at = index * 3 / 2;
        std::uint32_t pair = platform::fat::get16(fat, at);
        pair = index & 1 ? (pair & 0xF) | value << 4 : (pair & 0xF000) | value;
        fat[at] = static_cast<char>(pair & 0xFF);
        fat[at + 1] = static_cast<char>(pair >> 8);
    };
    const std::string a(512, 'A'), b(512, 'B');
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted();
        put("X.DAT", a + b); // clusters 2 and 3, moved to 341 -> 100 here
        std::string fat = bytes(512, 9 * 512);
        set12(fat, 2, 0);
        set12(fat, 3, 0);
        set12(fat, 341, 100);
        set12(fat, 100, 0xFFF);
        poke(512, fat);
        poke(512 + 9 * 512, fat);
        std::string entry = root_slot(0);
        ASSERT_EQ(entry.substr(0, 11), "X       DAT");
        entry[26] = static_cast<char>(341 & 0xFF);
        entry[27] = static_cast<char>(341 >> 8);
        poke(19 * 512, entry);
        poke((33 + 341 - 2) * 512, a);
        poke((33 + 100 - 2) * 512, b);
        ASSERT_TRUE(type("X.DAT") == a + b);
        platform::fat::set_write_budget_for_tests(budget);
        DosError error = drive()->transfer_system(system_files(), 2);
        platform::fat::set_write_budget_for_tests(-1);
        EXPECT_TRUE(type("X.DAT") == a + b);
        auto checked = disk_tools::fsck(image_);
        EXPECT_TRUE(at_worst_lost_clusters(checked)) << checked.out;
        if (error == DosError::none || budget > 300)
            break;
    }
}

// A file written in parts: clusters taken as the parts arrive, nothing the disk
// points at until commit, and a writer dropped, failed or killed on the way
// leaves the old file and a disk fsck.fat finds clean.
TEST_F(ImageDriveTest, Writer_PartsReplaceTheOldFileOnlyAtCommit)
{
    formatted();
    put("KEEP.TXT", "old");
    std::string content;
    for (int i = 0; content.size() < 200000; ++i)
        content += std::string(1 + i % 700, static_cast<char>('A' + i % 26));
    {
        auto a = drive();
        std::unique_ptr<platform::FileWriter> writer;
        ASSERT_EQ(a->open_writer({ "KEEP.TXT" }, writer), DosError::none);
        // Parts of every size around a cluster, and another write in between
        // that must not take the writer's clusters.
        std::size_t at = 0;
        for (std::size_t size : { 1, 511, 512, 513, 3000, 65536 }) {
            ASSERT_EQ(writer->append(std::string_view(content).substr(at, size)), DosError::none);
            at += size;
        }
        ASSERT_EQ(a->write_file({ "OTHER.TXT" }, std::string(5000, 'o')), DosError::none);
        ASSERT_EQ(writer->append(std::string_view(content).substr(at)), DosError::none);
        EXPECT_EQ(type("KEEP.TXT"), "old");
        expect_clean();
        ASSERT_EQ(writer->commit(), DosError::none);
        EXPECT_EQ(type("KEEP.TXT"), content);
        EXPECT_EQ(type("OTHER.TXT"), std::string(5000, 'o'));
        expect_clean();

        // Dropped: its clusters are free again, on the disk and in the drive.
        ASSERT_EQ(a->open_writer({ "KEEP.TXT" }, writer), DosError::none);
        ASSERT_EQ(writer->append(std::string(600000, 'd')), DosError::none);
        writer.reset();
        EXPECT_EQ(type("KEEP.TXT"), content);
        expect_clean();
        ASSERT_EQ(a->write_file({ "BIG.DAT" }, std::string(1100000, 'b')), DosError::none)
            << "the dropped writer's clusters were given back";
        expect_clean();
        ASSERT_EQ(a->remove_file({ "BIG.DAT" }), DosError::none);

        // A disk that fills up on the way.
        ASSERT_EQ(a->open_writer({ "KEEP.TXT" }, writer), DosError::none);
        DosError error = DosError::none;
        for (int i = 0; i < 40 && error == DosError::none; ++i)
            error = writer->append(std::string(65536, 'f'));
        EXPECT_EQ(error, DosError::access_denied);
        EXPECT_EQ(writer->commit(), DosError::access_denied);
        writer.reset();
        EXPECT_EQ(type("KEEP.TXT"), content);
        expect_clean();

        // The disk changed behind the program's back between two parts.
        ASSERT_EQ(a->open_writer({ "KEEP.TXT" }, writer), DosError::none);
        ASSERT_EQ(writer->append(std::string(3000, 'c')), DosError::none);
        put("ELSE.TXT", "from elsewhere");
        EXPECT_NE(writer->append("more"), DosError::none);
        EXPECT_NE(writer->commit(), DosError::none);
        writer.reset();
        EXPECT_EQ(type("KEEP.TXT"), content);
        EXPECT_EQ(type("ELSE.TXT"), "from elsewhere");
        expect_clean();
    }

    // A run killed before commit.
    pid_t pid = ::fork();
    if (pid == 0) {
        auto a = drive();
        std::unique_ptr<platform::FileWriter> writer;
        if (a->open_writer({ "KEEP.TXT" }, writer) == DosError::none)
            writer->append(std::string(100000, 'k'));
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(type("KEEP.TXT"), content);
    expect_clean();

    // Stopped after any host write of a write in parts: the old or the new file.
    const std::string old_data(1500, 'o');
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted();
        put("KEEP.TXT", old_data);
        platform::fat::set_write_budget_for_tests(budget);
        DosError error;
        {
            auto a = drive();
            std::unique_ptr<platform::FileWriter> writer;
            error = a->open_writer({ "KEEP.TXT" }, writer);
            for (std::size_t at = 0; error == DosError::none && at < 20000; at += 700)
                error = writer->append(std::string_view(content).substr(at, 700));
            if (error == DosError::none)
                error = writer->commit();
        }
        platform::fat::set_write_budget_for_tests(-1);
        std::string now = type("KEEP.TXT");
        EXPECT_TRUE(now == old_data || now == content.substr(0, 20300)) << now.size();
        auto checked = disk_tools::fsck(image_);
        EXPECT_TRUE(at_worst_lost_clusters(checked)) << checked.out;
        if (error == DosError::none)
            break;
    }
}

// Files staged together (CONFIG.SYS and AUTOEXEC.BAT of a boot menu) have all
// their data on the disk before the first commit switches an entry: a stop
// between the commits finds no data left to write.
TEST_F(ImageDriveTest, Staged_DataOnTheDiskBeforeAnyEntrySwitches)
{
    const std::string config = std::string(1300, 'c') + "[menu]", autoexec = std::string(700, 'x') + "GOTO";
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE(budget);
        formatted();
        put("CONFIG.SYS", "old config");
        put("AUTOEXEC.BAT", "old autoexec");
        auto a = drive();
        std::unique_ptr<platform::StagedFile> first, second;
        ASSERT_EQ(a->stage_file({ "CONFIG.SYS" }, config, first), DosError::none);
        ASSERT_EQ(a->stage_file({ "AUTOEXEC.BAT" }, autoexec, second), DosError::none);
        std::string disk = bytes();
        EXPECT_NE(disk.find(config), std::string::npos);
        EXPECT_NE(disk.find(autoexec), std::string::npos);
        EXPECT_EQ(type("CONFIG.SYS"), "old config");
        platform::fat::set_write_budget_for_tests(budget);
        DosError error = first->commit();
        if (error == DosError::none)
            error = second->commit();
        platform::fat::set_write_budget_for_tests(-1);
        std::string now_config = type("CONFIG.SYS"), now_autoexec = type("AUTOEXEC.BAT");
        EXPECT_TRUE(now_config == "old config" || now_config == config);
        EXPECT_TRUE(now_autoexec == "old autoexec" || now_autoexec == autoexec);
        auto checked = disk_tools::fsck(image_);
        EXPECT_TRUE(at_worst_lost_clusters(checked)) << checked.out;
        if (error == DosError::none) {
            EXPECT_EQ(now_config, config);
            EXPECT_EQ(now_autoexec, autoexec);
            break;
        }
    }
    // Dropped uncommitted: the old file, and its clusters free again.
    formatted(360 * 1024);
    put("CONFIG.SYS", "old config");
    auto a = drive();
    std::unique_ptr<platform::StagedFile> staged, other;
    ASSERT_EQ(a->stage_file({ "CONFIG.SYS" }, std::string(200000, 's'), staged), DosError::none);
    EXPECT_EQ(a->stage_file({ "BIG.DAT" }, std::string(200000, 'b'), other), DosError::access_denied)
        << "the first staged file's clusters are taken";
    staged.reset();
    EXPECT_EQ(a->write_file({ "BIG.DAT" }, std::string(300000, 'b')), DosError::none);
    EXPECT_EQ(type("CONFIG.SYS"), "old config");
    expect_clean();
}

struct CorruptCase {
    const char* name;
    std::function<void(ImageDriveTest&, const platform::fat::Bpb&)> damage;
};

TEST_F(ImageDriveTest, Corrupt_ImagesGiveDosErrorsAndAreNotWritten)
{
    auto fat_at = [](const platform::fat::Bpb& b) { return std::uint64_t(b.reserved_sectors) * 512; };
    const CorruptCase cases[] = {
        { "chain that loops",
            [&](ImageDriveTest& t, const platform::fat::Bpb& b) {
                // Entry 3 (the second cluster of A.TXT) points back at cluster 2.
                std::string fat = t.bytes(fat_at(b), 6);
                fat[4] = '\x02';
                fat[5] = static_cast<char>((fat[5] & 0xF0));
                t.poke(fat_at(b), fat);
            } },
        { "chain that leaves the disk",
            [&](ImageDriveTest& t, const platform::fat::Bpb& b) {
                std::string entry = t.root_slot(0);
                platform::fat::put16(entry, 26, 4000);
                t.poke(std::uint64_t(b.root_start()) * 512, entry);
            } },
        { "cross-linked files",
            [&](ImageDriveTest& t, const platform::fat::Bpb& b) {
                std::string entry = t.root_slot(1);
                platform::fat::put16(entry, 26, 2);
                t.poke(std::uint64_t(b.root_start()) * 512 + 32, entry);
            } },
        { "size beyond the chain",
            [&](ImageDriveTest& t, const platform::fat::Bpb& b) {
                std::string entry = t.root_slot(1);
                platform::fat::put32(entry, 28, 100000);
                t.poke(std::uint64_t(b.root_start()) * 512 + 32, entry);
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        formatted();
        put("A.TXT", std::string(1000, 'a'));
        put("B.TXT", "b");
        c.damage(*this, bpb());
        std::string before = bytes();
        auto a = drive();
        std::string data;
        DosError read_a = a->read_file({ "A.TXT" }, data);
        DosError read_b = a->read_file({ "B.TXT" }, data);
        EXPECT_TRUE(read_a == DosError::general_failure || read_b == DosError::general_failure
            || std::string(c.name) == "cross-linked files");
        EXPECT_EQ(a->write_file({ "NEW.TXT" }, "x"), DosError::general_failure);
        EXPECT_EQ(a->check_create({ "NEW.TXT" }), DosError::general_failure);
        EXPECT_EQ(a->remove_file({ "B.TXT" }), DosError::general_failure);
        EXPECT_EQ(bytes(), before) << "never made worse";
    }
    // A BPB out of range is no formatted disk at all.
    formatted();
    poke(11, std::string("\x03\x00", 2));
    EXPECT_EQ(drive()->status(), DosError::general_failure);
}

TEST_F(ImageDriveTest, BootCode_WrittenAroundTheDisksOwnBpb)
{
    formatted(360 * 1024);
    std::string old = bytes(0, 512);
    std::string code(512, '\x90');
    code[0] = '\xEB';
    code[1] = '\x3C';
    code[36] = '\x80';
    code[510] = '\x55';
    code[511] = '\xAA';
    auto a = drive();
    EXPECT_EQ(a->write_boot_code(std::string(512, '\0')), DosError::invalid_format);
    ASSERT_EQ(a->write_boot_code(code), DosError::none);
    std::string now = bytes(0, 512);
    EXPECT_EQ(now.substr(11, 25), old.substr(11, 25));
    EXPECT_EQ(now.substr(62), code.substr(62));
    std::string sector;
    ASSERT_EQ(a->read_boot_sector(sector), DosError::none);
    EXPECT_EQ(sector, now);
    expect_clean();
}

// --- SYS ---

TEST_F(ImageDriveTest, Sys_KernelsTakeSlotsZeroAndOneAndClusterTwoMovingWhatWasThere)
{
    formatted(platform::floppy_1440_bytes, "FILES");
    put("FIRST.TXT", std::string(3000, '1'));
    ASSERT_TRUE(tool("mmd", { "::GAMES" }).ok());
    put("GAMES/SAVE.DAT", std::string(5000, 's'));
    put("Long Name Here.doc", std::string(700, 'l'));
    put("IO.SYS", "an old kernel");
    auto a = drive();
    auto files = system_files();
    ASSERT_EQ(a->transfer_system(files, 2), DosError::none);

    expect_clean();
    EXPECT_EQ(root_slot(0).substr(0, 11), "IO      SYS");
    EXPECT_EQ(root_slot(1).substr(0, 11), "MSDOS   SYS");
    EXPECT_EQ(platform::fat::get16(root_slot(0), 26), 2u) << "IO.SYS at the first data cluster";
    EXPECT_EQ(platform::fat::get16(root_slot(1), 26), 2u + 79) << "contiguous, MSDOS.SYS right after";
    EXPECT_EQ(static_cast<unsigned char>(root_slot(0)[11]) & 7, 7);
    // The file data of IO.SYS lies whole from cluster 2 on.
    auto b = bpb();
    EXPECT_EQ(bytes(std::uint64_t(b.data_start()) * 512, 40000), files[0].data);
    EXPECT_EQ(type("IO.SYS"), files[0].data);
    EXPECT_EQ(type("COMMAND.COM"), files[2].data);
    EXPECT_EQ(type("DRVSPACE.BIN"), files[3].data);
    // Nothing that was there is lost.
    EXPECT_EQ(type("FIRST.TXT"), std::string(3000, '1'));
    EXPECT_EQ(type("GAMES/SAVE.DAT"), std::string(5000, 's'));
    EXPECT_EQ(type("Long Name Here.doc"), std::string(700, 'l'));
    EXPECT_NE(tool("mdir", { "::" }).out.find("FILES"), std::string::npos) << "the label moved, not lost";
    std::string attributes = tool("mattrib", { "::DRVSPACE.BIN" }).out;
    EXPECT_NE(attributes.find("H"), std::string::npos) << attributes;
}

TEST_F(ImageDriveTest, Sys_NoRoomChangesNothing)
{
    // No clusters for the system, then no root slots for what is in the first two.
    formatted(360 * 1024);
    put("BIG.DAT", std::string(300 * 1024, 'b'));
    std::string before = bytes();
    EXPECT_EQ(drive()->transfer_system(system_files(), 2), DosError::access_denied);
    EXPECT_TRUE(bytes() == before);

    formatted(160 * 1024);
    auto a = drive();
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(a->write_file({ "F" + std::to_string(i) }, ""), DosError::none);
    before = bytes();
    EXPECT_EQ(a->transfer_system(system_files(2000), 2), DosError::access_denied);
    EXPECT_TRUE(bytes() == before);
    a.reset(); // one drive writes an image at a time: the next holds it now

    // A cluster marked bad where the kernels go: they cannot be contiguous.
    formatted();
    std::string fat = bytes(512, 9 * 512);
    fat[7] = static_cast<char>((fat[7] & 0x0F) | 0x70); // cluster 5: FF7
    fat[8] = '\xFF';
    poke(512, fat);
    poke(512 + 9 * 512, fat);
    expect_clean();
    before = bytes();
    EXPECT_EQ(drive()->transfer_system(system_files(), 2), DosError::access_denied);
    EXPECT_TRUE(bytes() == before);
}

// A root whose entries end within its last sector (220 of 224 places; given
// back the 224 afterwards, for fsck.fat, which takes only whole sectors).
TEST_F(ImageDriveTest, Sys_RootEndingWithinItsLastSector)
{
    formatted();
    put("FIRST.TXT", std::string(3000, '1'));
    put("SECOND.TXT", std::string(700, '2'));
    std::string sector = bytes(0, 512);
    platform::fat::put16(sector, 17, 220);
    poke(0, sector);
    ASSERT_EQ(drive()->transfer_system(system_files(), 2), DosError::none);
    sector = bytes(0, 512);
    platform::fat::put16(sector, 17, 224);
    poke(0, sector);
    expect_clean();
    EXPECT_EQ(root_slot(0).substr(0, 11), "IO      SYS");
    EXPECT_TRUE(type("FIRST.TXT") == std::string(3000, '1'));
    EXPECT_TRUE(type("SECOND.TXT") == std::string(700, '2'));
}

TEST_F(ImageDriveTest, Sys_AgainOnASystemDiskAndWithKernelSys)
{
    formatted();
    auto a = drive();
    auto files = system_files();
    ASSERT_EQ(a->transfer_system(files, 2), DosError::none);
    files[0].data = std::string(50000, 'J'); // a newer, larger kernel
    ASSERT_EQ(a->transfer_system(files, 2), DosError::none);
    expect_clean();
    EXPECT_EQ(platform::fat::get16(root_slot(0), 26), 2u);
    EXPECT_TRUE(type("IO.SYS") == files[0].data);
    EXPECT_TRUE(type("MSDOS.SYS") == files[1].data);
    a.reset(); // one drive writes an image at a time: the next holds it now

    formatted(720 * 1024);
    put("GAME.SAV", std::string(3000, 'g'));
    std::vector<SystemFile> kernel { { "KERNEL.SYS", std::string(45000, 'k'),
                                         attr::readonly | attr::hidden | attr::sysfile },
        { "COMMAND.COM", "shell", attr::archive } };
    ASSERT_EQ(drive()->transfer_system(kernel, 1), DosError::none);
    expect_clean();
    EXPECT_EQ(root_slot(0).substr(0, 11), "KERNEL  SYS");
    EXPECT_EQ(platform::fat::get16(root_slot(0), 26), 2u);
    EXPECT_TRUE(type("KERNEL.SYS") == kernel[0].data);
    EXPECT_TRUE(type("GAME.SAV") == std::string(3000, 'g'));
}

// --- hard-disk images ---

class HardDiskTest : public ImageDriveTest {
protected:
    static constexpr std::uint64_t start_sector = 2048;
    static constexpr std::uint64_t volume_sectors = 40 * 2048; // 40 MB: FAT16

    void SetUp() override
    {
        ImageDriveTest::SetUp();
        if (!IsSkipped() && !disk_tools::installed("mkfs.fat"))
            GTEST_SKIP() << "mkfs.fat is not installed";
    }

    // An MBR with one FAT16 partition, formatted by mkfs.fat.
    void partitioned(bool vhd = false)
    {
        sized((start_sector + volume_sectors) * 512);
        std::string mbr(512, '\0');
        std::size_t entry = 446;
        mbr[entry] = '\x80';
        mbr[entry + 4] = '\x06';
        platform::fat::put32(mbr, entry + 8, start_sector);
        platform::fat::put32(mbr, entry + 12, volume_sectors);
        mbr[510] = '\x55';
        mbr[511] = '\xAA';
        poke(0, mbr);
        auto made = disk_tools::run("mkfs.fat",
            { "-F", "16", "--offset", std::to_string(start_sector), image_,
                std::to_string(volume_sectors / 2) });
        ASSERT_TRUE(made.ok()) << made.err;
        if (vhd) {
            std::string footer(512, '\0');
            footer.replace(0, 8, "conectix");
            std::uint64_t size = (start_sector + volume_sectors) * 512;
            for (int i = 0; i < 8; ++i)
                footer[48 + i] = static_cast<char>(size >> (56 - 8 * i));
            footer[63] = '\x02';
            std::uint32_t sum = 0;
            for (unsigned char c : footer)
                sum += c;
            for (int i = 0; i < 4; ++i)
                footer[64 + i] = static_cast<char>(~sum >> (24 - 8 * i));
            std::ofstream(image_, std::ios::binary | std::ios::app) << footer;
        }
    }

    std::string partition() const { return image_ + "@@" + std::to_string(start_sector * 512); }

    // The partition alone, for fsck.fat.
    void expect_partition_clean()
    {
        std::string copy = (root_ / "part.img").string();
        std::ofstream(copy, std::ios::binary) << bytes(start_sector * 512, volume_sectors * 512);
        expect_clean(copy);
    }
};

TEST_F(HardDiskTest, Classify_EveryKindOfImage)
{
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::missing);
    EXPECT_EQ(platform::classify_image(root_.string()), platform::ImageKind::directory);
    sized(0);
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::empty);
    sized(1200 * 1024);
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::unformatted_floppy);
    formatted(720 * 1024);
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::floppy);
    sized(1000);
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::not_an_image);
    std::ofstream(image_, std::ios::trunc) << "REM a batch file, no disk\r\n";
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::not_an_image);
    partitioned();
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::partitioned);
    partitioned(true);
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::partitioned) << "in a fixed VHD";
    sized(20 * 1024 * 1024);
    ASSERT_TRUE(disk_tools::run("mkfs.fat", { image_ }).ok());
    EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::bare_volume);
}

TEST_F(HardDiskTest, Partitioned_FilesReachThePartitionAndFormatKeepsTheMbr)
{
    for (bool vhd : { false, true }) {
        SCOPED_TRACE(vhd ? "vhd" : "raw");
        partitioned(vhd);
        std::string footer = vhd ? bytes(fs::file_size(image_) - 512) : std::string();
        auto c = drive();
        ASSERT_EQ(c->status(), DosError::none);
        ASSERT_EQ(c->write_file({ "CONFIG.SYS" }, "DEVICE=HIMEM.SYS\r\n"), DosError::none);
        EXPECT_EQ(disk_tools::mtool("mtype", partition(), { "::CONFIG.SYS" }).out, "DEVICE=HIMEM.SYS\r\n");
        expect_partition_clean();
        std::string mbr = bytes(0, 512);
        ASSERT_EQ(c->format("HARDDISK"), DosError::none);
        EXPECT_EQ(bytes(0, 512), mbr);
        std::string boot = bytes(start_sector * 512, 512);
        EXPECT_EQ(static_cast<unsigned char>(boot[36]), 0x80);
        EXPECT_EQ(boot.substr(54, 8), "FAT16   ");
        EXPECT_EQ(platform::fat::get32(boot, 28), start_sector) << "hidden sectors";
        if (vhd) {
            EXPECT_EQ(bytes(fs::file_size(image_) - 512), footer) << "no byte outside the volume";
        }
        expect_partition_clean();
        ASSERT_EQ(c->write_file({ "AUTOEXEC.BAT" }, "PATH C:\\DOS\r\n"), DosError::none);
        EXPECT_EQ(disk_tools::mtool("mtype", partition(), { "::AUTOEXEC.BAT" }).out, "PATH C:\\DOS\r\n");
        EXPECT_NE(disk_tools::mtool("mdir", partition(), { "::" }).out.find("HARDDISK"), std::string::npos);
    }
}

TEST_F(HardDiskTest, BareVolume_ReadAndWritten)
{
    sized(20 * 1024 * 1024);
    ASSERT_TRUE(disk_tools::run("mkfs.fat", { "-n", "BARE", image_ }).ok());
    put("README.TXT", "hello");
    auto d = drive();
    std::string data;
    ASSERT_EQ(d->read_file({ "README.TXT" }, data), DosError::none);
    EXPECT_EQ(data, "hello");
    ASSERT_EQ(d->transfer_system(system_files(), 2), DosError::none);
    expect_clean();
    EXPECT_EQ(type("README.TXT"), "hello");
    EXPECT_EQ(root_slot(0).substr(0, 11), "IO      SYS");

    // Formatted again, a volume of 2048-byte sectors keeps its size in DOS's
    // 512-byte sectors.
    sized(20 * 1024 * 1024);
    d.reset(); // one drive writes an image at a time: the next holds it now
    ASSERT_TRUE(disk_tools::run("mkfs.fat", { "-S", "2048", "-n", "BIG", image_ }).ok());
    ASSERT_EQ(bpb().bytes_per_sector, 2048u);
    ASSERT_EQ(drive()->format("AGAIN"), DosError::none);
    expect_clean();
    EXPECT_EQ(bpb().bytes_per_sector, 512u);
    EXPECT_EQ(bpb().volume_bytes(), 20u * 1024 * 1024);
}

} // namespace

namespace {

// A damaged root that holds entries named "." or with control characters in
// their names lists neither: no DOS name reaches them, and their sizes say
// nothing of what reading them gives.
TEST_F(ImageDriveTest, DamagedRoot_DotBlankControlCharacterAndRepeatedNamesAreNotListed)
{
    formatted();
    put("A.TXT", "a");
    std::string entry = root_slot(0);
    ASSERT_EQ(entry.substr(0, 11), "A       TXT");
    for (std::string name :
        { std::string(".       ", 8) + std::string(3, '\0'), std::string("B\x01      TXT", 11),
            std::string(11, ' '), std::string("        TXT"), std::string("A       TXT") }) {
        std::string damaged = entry;
        damaged.replace(0, 11, name);
        poke(19 * 512 + 32, damaged);
        poke(19 * 512 + 64, damaged); // twice: two such entries must not collide
        std::vector<DirEntry> entries;
        ASSERT_EQ(drive()->list({}, entries), DosError::none);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "A.TXT");
    }
}

} // namespace

namespace {

// The slot after the first never-used one is no entry, whatever it holds: an
// entry there stays out of listings and lookups, and a new file that takes the
// never-used slot clears what lies behind it, so that no reader finds it then.
TEST_F(ImageDriveTest, EndMark_WhatLiesBehindItIsNoEntryAndANewFileClearsIt)
{
    formatted();
    put("OLD.TXT", "");
    std::uint64_t root = std::uint64_t(bpb().root_start()) * 512;
    poke(root + 32, root_slot(0));
    poke(root, std::string(32, '\0'));
    {
        auto a = drive();
        std::vector<DirEntry> entries;
        ASSERT_EQ(a->list({}, entries), DosError::none);
        EXPECT_TRUE(entries.empty()) << entries.front().name;
        std::string data;
        EXPECT_EQ(a->read_file({ "OLD.TXT" }, data), DosError::file_not_found);
        EXPECT_EQ(a->remove_file({ "OLD.TXT" }), DosError::file_not_found);

        ASSERT_EQ(a->write_file({ "NEW.TXT" }, "new"), DosError::none);
        ASSERT_EQ(a->list({}, entries), DosError::none);
        EXPECT_EQ(names(entries), Names { "NEW.TXT" });
    }
    EXPECT_EQ(root_slot(0).substr(0, 11), "NEW     TXT");
    EXPECT_EQ(root_slot(1), std::string(32, '\0'));
    EXPECT_EQ(tool("mdir", { "-a", "::OLD.TXT" }).status, 1) << "mtools finds OLD.TXT";
    expect_clean();
}

// A root whose every slot once held a file, deleted since: a new file takes
// the first deleted slot, as on DOS, though no slot was ever left unused.
TEST_F(ImageDriveTest, DeletedSlots_TakeNewFilesInARootOfNothingElse)
{
    formatted(160 * 1024);
    auto b = bpb();
    ASSERT_EQ(b.root_entries, 64u);
    std::string deleted = root_slot(0);
    deleted.replace(0, 12, "\xE5OLD    TXT\x20");
    std::string slots;
    for (std::uint32_t i = 0; i < b.root_entries; ++i)
        slots += deleted;
    poke(std::uint64_t(b.root_start()) * 512, slots);
    auto a = drive();
    EXPECT_EQ(a->check_create({ "NEW.TXT" }), DosError::none);
    ASSERT_EQ(a->write_file({ "NEW.TXT" }, "new"), DosError::none);
    EXPECT_EQ(root_slot(0).substr(0, 11), "NEW     TXT");
    EXPECT_EQ(type("NEW.TXT"), "new");
    expect_clean();
}

// A file with a long name deleted through DOS takes its long-name slots with
// it: left behind, they would be long names of no file.
TEST_F(ImageDriveTest, LongNames_GoWithTheirEntryWhenItIsDeleted)
{
    formatted();
    put("A Long File Name.txt", "gone");
    auto a = drive();
    std::vector<DirEntry> entries;
    ASSERT_EQ(a->list({}, entries), DosError::none);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(a->remove_file({ entries[0].name }), DosError::none);
    for (std::size_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(static_cast<unsigned char>(root_slot(slot)[0]), 0xE5) << slot;
    expect_clean();
    EXPECT_EQ(tool("mdir", { "-a", "::" }).out.find("Long"), std::string::npos);
}

// Volumes of 4,084 and 4,085 clusters, the last FAT12 and the first FAT16
// count, each with the BPB of its kind: files written over the whole volume
// read back by mtools, and fsck.fat finds each FAT of the width it expects.
TEST_F(ImageDriveTest, Fat12Fat16Boundary_ByTheClusterCountAsEveryReaderDecidesIt)
{
    struct Case {
        std::uint32_t clusters, sectors_per_fat;
        int bits;
    };
    const Case cases[] = { { 4084, 12, 12 }, { 4085, 16, 16 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clusters);
        constexpr std::uint32_t root_entries = 512, root_sectors = root_entries * 32 / 512;
        std::uint32_t total = 1 + 2 * c.sectors_per_fat + root_sectors + c.clusters;
        sized(std::uint64_t(total) * 512);
        std::string boot(512, '\0');
        boot.replace(0, 11, "\xEB\x3C\x90MSDOS5.0");
        platform::fat::put16(boot, 11, 512);
        boot[13] = 1;
        platform::fat::put16(boot, 14, 1);
        boot[16] = 2;
        platform::fat::put16(boot, 17, root_entries);
        platform::fat::put16(boot, 19, total);
        boot[21] = '\xF8';
        platform::fat::put16(boot, 22, c.sectors_per_fat);
        platform::fat::put16(boot, 24, 32);
        platform::fat::put16(boot, 26, 2);
        boot[36] = '\x80';
        boot[38] = 0x29;
        boot.replace(43, 19, c.bits == 12 ? "NO NAME    FAT12   " : "NO NAME    FAT16   ");
        boot.replace(510, 2, "\x55\xAA");
        poke(0, boot);
        std::string media = c.bits == 12 ? "\xF8\xFF\xFF" : "\xF8\xFF\xFF\xFF";
        for (std::uint32_t copy = 0; copy < 2; ++copy)
            poke((1 + std::uint64_t(copy) * c.sectors_per_fat) * 512, media);
        ASSERT_EQ(bpb().fat_bits(), c.bits);

        std::string big;
        for (std::uint32_t i = 0; big.size() < std::size_t(c.clusters - 1) * 512; ++i)
            big += std::to_string(i) + ",";
        big.resize(std::size_t(c.clusters - 1) * 512);
        {
            auto d = drive();
            ASSERT_EQ(d->status(), DosError::none);
            ASSERT_EQ(d->write_file({ "BIG.DAT" }, big), DosError::none);
            ASSERT_EQ(d->write_file({ "LAST.TXT" }, "the last cluster"), DosError::none);
            EXPECT_EQ(d->write_file({ "FULL.TXT" }, "x"), DosError::access_denied);
        }
        expect_clean();
        EXPECT_TRUE(type("BIG.DAT") == big);
        EXPECT_EQ(type("LAST.TXT"), "the last cluster");
    }
}

} // namespace
