// FAT32 volumes made by mkfs.fat, filled by mtools, then read and changed
// through the image drive: fsck.fat -n must find them clean (FSInfo's free
// count included), and mtools must read every file back as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/drive.h"
#include "platform/fat/bpb.h"
#include "platform/fat/bytes.h"
#include "platform/fat/file_system.h"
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
using platform::fat::get32;
namespace attr = dos::attr;

// Text that shows misplaced pieces: the letter changes every 97 bytes, which is out of step with
// sectors of 512. Seed 1 begins with 97 times H, then I. The pattern comes round after 26 * 97 =
// 2522 bytes, and seeds 26 apart give the same text.
std::string content(int seed, std::size_t size)
{
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('A' + (seed * 7 + i / 97) % 26);
    return data;
}

// "GAMES/DOOM.CFG" becomes the parts GAMES and DOOM.CFG. An empty string gives one empty part and
// not the root, which the tests write as an empty list.
DosPath path_of(const std::string& dos_path)
{
    DosPath path;
    for (std::size_t start = 0; start <= dos_path.size();) {
        std::size_t end = std::min(dos_path.find('/', start), dos_path.size());
        path.push_back(dos_path.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

// The members are public because the damage functions of the corruption test reach them through a
// Fat32Test reference, which protected access would refuse inside the class made by TEST_F. The
// tests keep files_ in step with the image, so expect_files() can compare the two at any time.
class Fat32Test : public ::testing::Test {
public:
    void SetUp() override
    {
        for (const char* tool : { "mkfs.fat", "fsck.fat", "mcopy" }) {
            if (!disk_tools::installed(tool))
                GTEST_SKIP() << tool << " is not installed";
        }
        std::string pattern = (fs::temp_directory_path() / "kestrine-fat32-test-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        image_ = (root_ / "c.img").string();
    }
    void TearDown() override
    {
        // A skipped test never got as far as making its folder, so there may be nothing to remove.
        if (!root_.empty())
            fs::remove_all(root_);
    }

    // mkfs.fat -F 32 with these options over a new file of this many KB.
    void made(const std::vector<std::string>& options, std::uint64_t kilobytes, const std::string& path = {})
    {
        std::string target = path.empty() ? image_ : path;
        // With -C mkfs.fat makes the file itself and refuses one that is already there, and some
        // tests call made() several times on the same path.
        fs::remove(target);
        std::vector<std::string> arguments { "-F", "32" };
        arguments.insert(arguments.end(), options.begin(), options.end());
        arguments.insert(arguments.end(), { "-C", target, std::to_string(kilobytes) });
        auto result = disk_tools::run("mkfs.fat", arguments);
        ASSERT_TRUE(result.ok()) << result.err;
        // The new volume is empty, so nothing is expected on it until put() or a test adds a file.
        files_.clear();
    }

    disk_tools::ToolResult tool(const std::string& command, std::vector<std::string> arguments)
    {
        return disk_tools::mtool(command, image_, std::move(arguments));
    }
    void put(const std::string& dos_path, const std::string& data)
    {
        std::string host = (root_ / "put.tmp").string();
        // The temporary stream is closed at the end of this statement, so the data is on disk
        // before mcopy reads it.
        std::ofstream(host, std::ios::binary | std::ios::trunc) << data;
        ASSERT_TRUE(tool("mcopy", { "-o", host, "::" + dos_path }).ok()) << dos_path;
        files_[dos_path] = data;
    }
    void mkdir(const std::string& dos_path)
    {
        ASSERT_TRUE(tool("mmd", { "::" + dos_path }).ok()) << dos_path;
    }
    void del(const std::string& dos_path)
    {
        ASSERT_TRUE(tool("mdel", { "::" + dos_path }).ok()) << dos_path;
        files_.erase(dos_path);
    }
    // Gives an empty string for a missing file as well as for an empty one, since only the tool's
    // output is returned. The test of killed writes relies on this.
    std::string type(const std::string& dos_path) { return tool("mtype", { "::" + dos_path }).out; }

    std::string bytes(std::uint64_t offset, std::size_t count)
    {
        std::ifstream file(image_, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(offset));
        std::string data(count, '\0');
        file.read(data.data(), static_cast<std::streamsize>(count));
        // Near the end of the image fewer bytes may come back than were asked for, and the string
        // is cut to what was read.
        data.resize(static_cast<std::size_t>(file.gcount()));
        return data;
    }
    void poke(std::uint64_t offset, const std::string& data)
    {
        // Opened for reading and writing so that the rest of the image stays; an output stream
        // alone would empty the file.
        std::fstream file(image_, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    platform::fat::Bpb bpb()
    {
        // Parsed afresh at each call, so a test sees what it has poked into the boot sector. The
        // first 512 bytes are enough for volumes with larger sectors too.
        auto parsed = platform::fat::parse_bpb(bytes(0, 512));
        EXPECT_TRUE(parsed && parsed->fat32);
        return parsed.value_or(platform::fat::Bpb {});
    }
    std::uint64_t fat_offset(int copy)
    {
        // The FATs follow the reserved sectors one after the other. With 32 reserved sectors of
        // 512 bytes, FAT 0 starts at byte 16384 and FAT 1 sectors_per_fat * 512 bytes after it.
        auto b = bpb();
        return (std::uint64_t(b.reserved_sectors) + std::uint64_t(copy) * b.sectors_per_fat)
            * b.bytes_per_sector;
    }
    // The root's clusters, as FAT 0 links them.
    std::vector<std::uint32_t> root_chain()
    {
        auto b = bpb();
        // Two more entries than clusters, because entries 0 and 1 belong to no cluster and the
        // numbering starts at 2.
        std::string fat = bytes(fat_offset(0), std::size_t(b.cluster_count() + 2) * 4);
        std::vector<std::uint32_t> chain;
        // The link is masked to its 28 bits before use, and values from 0FFFFFF8h up end the
        // chain. The limit of 1000 ends the walk on a chain that loops.
        for (std::uint32_t c = b.root_cluster; c >= 2 && c < 0x0FFFFFF8 && chain.size() < 1000;
             c = get32(fat, c * 4) & 0x0FFFFFFF)
            chain.push_back(c);
        return chain;
    }
    std::uint32_t fsinfo_free()
    {
        auto b = bpb();
        // The free-cluster count is the 32-bit number at byte 488 of the FSInfo sector.
        return get32(bytes(std::uint64_t(b.fsinfo_sector) * b.bytes_per_sector + 488, 4), 0);
    }

    // A volume with the shapes a C: of some years has: folders five deep,
    // long names, a root of more than one cluster, and files in pieces
    // (written into the gaps that deleted ones left).
    void populate()
    {
        mkdir("GAMES");
        mkdir("GAMES/DOOM");
        mkdir("GAMES/DOOM/SAVES");
        mkdir("GAMES/DOOM/SAVES/OLD");
        mkdir("GAMES/DOOM/SAVES/OLD/DEEP");
        put("GAMES/DOOM/SAVES/OLD/DEEP/BOTTOM.DAT", content(1, 2500));
        put("GAMES/DOOM/DOOM.CFG", content(2, 900));
        put("A long file name.text", content(3, 1300));
        put("GAMES/Another Long Name.sav", content(4, 5000));
        // Sizes run from 3000 to 3500 bytes. Deleting numbers 1 and 3 leaves gaps of about 3 KB
        // between files that stay, too small for the 40000 bytes of SPREAD.DAT to fit in one.
        for (int i = 0; i < 6; ++i)
            put("PIECE" + std::to_string(i) + ".DAT", content(10 + i, 3000 + 100 * i));
        del("PIECE1.DAT");
        del("PIECE3.DAT");
        put("GAMES/SPREAD.DAT", content(20, 40000));
        // The root now needs 40 slots of 32 bytes: GAMES, three for the long name, four PIECE
        // files, these thirty and two start-up files. That is three clusters of 512 bytes.
        for (int i = 0; i < 30; ++i)
            put("ROOT" + std::to_string(i) + ".TXT", content(30 + i, 10 + 37 * i));
        put("CONFIG.SYS", "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\n");
        put("AUTOEXEC.BAT", "@ECHO OFF\r\n");
    }

    // Every file the volume should hold, as mtools reads it; every file the
    // engine lists, as mtools reads it under the same name.
    void expect_files(platform::Drive& drive)
    {
        for (const auto& [path, data] : files_)
            EXPECT_EQ(type(path), data) << path;
        std::size_t seen = walk(drive, {});
        // At least, not exactly: after SYS the drive also lists the system files, which files_
        // does not hold.
        EXPECT_GE(seen, files_.size());
    }
    // Reads every file below a directory through the drive, compares it with mtools and returns
    // their number. It goes down into each directory that list() gives, with no check for "." or
    // "..", so it ends only because list() leaves those out.
    std::size_t walk(platform::Drive& drive, const DosPath& directory)
    {
        std::vector<DirEntry> entries;
        EXPECT_EQ(drive.list(directory, entries), DosError::none);
        std::size_t files = 0;
        for (const auto& entry : entries) {
            if (entry.attribute & attr::volumeid)
                continue;
            DosPath path = directory;
            path.push_back(entry.name);
            if (entry.attribute & attr::directory) {
                files += walk(drive, path);
                continue;
            }
            std::string dos_path, data;
            for (const auto& part : path)
                dos_path += (dos_path.empty() ? "" : "/") + part;
            EXPECT_EQ(drive.read_file(path, data), DosError::none) << dos_path;
            EXPECT_EQ(data.size(), entry.size) << dos_path;
            EXPECT_EQ(data, type(dos_path)) << dos_path;
            ++files;
        }
        return files;
    }

    // fsck.fat -n clean, and FSInfo's free count the one it counts.
    void expect_clean(const std::string& path = {})
    {
        auto checked = disk_tools::fsck(path.empty() ? image_ : path);
        EXPECT_TRUE(checked.ok()) << checked.out << checked.err;
        EXPECT_EQ(checked.out.find("Free cluster summary"), std::string::npos) << checked.out;
        // The closing summary ends in "used/total clusters", so the last slash lies between the
        // two numbers. For "3 files, 120/78000 clusters" this gives 120 and 78000, and FSInfo must
        // then say 77880.
        std::size_t slash = checked.out.rfind('/'), space = checked.out.rfind(' ', slash);
        ASSERT_NE(slash, std::string::npos);
        std::uint32_t used = std::stoul(checked.out.substr(space + 1));
        std::uint32_t total = std::stoul(checked.out.substr(slash + 1));
        // fsinfo_free() reads image_, so with another path the count would belong to a different
        // volume.
        if (path.empty()) {
            EXPECT_EQ(fsinfo_free(), total - used);
        }
    }

    // Changes of every kind, in the root and in folders; the root grows.
    void change_through(platform::Drive& c)
    {
        // A failed ASSERT leaves only this lambda, and files_ then keeps the old text for that
        // path.
        auto write = [&](const std::string& dos_path, const std::string& data) {
            ASSERT_EQ(c.write_file(path_of(dos_path), data), DosError::none) << dos_path;
            files_[dos_path] = data;
        };
        write("CONFIG.SYS", "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\nDOS=HIGH\r\n");
        // The sizes are chosen for both directions: BOTTOM.DAT grows from 2500 to 9000 bytes, and
        // SPREAD.DAT shrinks from 40000 to 100, which has to give clusters back.
        write("GAMES/DOOM/SAVES/OLD/DEEP/BOTTOM.DAT", content(40, 9000));
        write("GAMES/DOOM/SAVES/OLD/DEEP/NEW.DAT", content(41, 700));
        write("GAMES/SPREAD.DAT", content(42, 100));
        // NEW0.ATS has no bytes at all, the case of a file without clusters. The hundred new
        // entries and the 40 from populate() also pass the 128 that one 4 KB cluster holds, so the
        // root grows on that volume too.
        for (int i = 0; i < 100; ++i)
            write("NEW" + std::to_string(i) + ".ATS", content(50 + i, 300 * i));
        ASSERT_EQ(c.rename_file({ "AUTOEXEC.BAT" }, "AUTOEXEC.ATS"), DosError::none);
        files_["AUTOEXEC.ATS"] = files_["AUTOEXEC.BAT"];
        files_.erase("AUTOEXEC.BAT");
        ASSERT_EQ(c.remove_file({ "PIECE2.DAT" }), DosError::none);
        files_.erase("PIECE2.DAT");
        ASSERT_EQ(c.remove_file({ "GAMES", "DOOM", "DOOM.CFG" }), DosError::none);
        files_.erase("GAMES/DOOM/DOOM.CFG");
        ASSERT_EQ(c.set_attribute({ "PIECE0.DAT" }, attr::readonly), DosError::none);
        // The read-only file must survive the attempt, so it stays in files_ and is compared again
        // later.
        EXPECT_EQ(c.remove_file({ "PIECE0.DAT" }), DosError::access_denied);
    }

    fs::path root_;
    std::string image_;
    std::map<std::string, std::string> files_;
};

// In clusters of 512 bytes the two kernels take 79 and 3 clusters; the SYS test counts with these
// numbers. COMMAND.COM is an ordinary file with the archive attribute.
std::vector<SystemFile> system_files()
{
    std::string io(40000, 'I');
    io.replace(0, 4, "IOIO");
    return { { "IO.SYS", io, attr::readonly | attr::hidden | attr::sysfile },
        { "MSDOS.SYS", std::string(1500, 'M'), attr::readonly | attr::hidden | attr::sysfile },
        { "COMMAND.COM", std::string(94000, 'C'), attr::archive } };
}

// fsck.fat finds nothing worse than clusters no file uses, a second FAT one
// step behind the first, or FSInfo's counts given up as unknown. (It compares
// the free count with the FAT after reclaiming the lost clusters: a count
// true of the FAT as it is differs by exactly those.)
bool at_worst_lost_clusters(const disk_tools::ToolResult& checked)
{
    std::string text = checked.out + checked.err;
    long reclaimed = 0;
    std::size_t lines = 0, fine = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // The number is taken as the line goes by, so it is there for a free-cluster summary only
        // if that summary comes later in the output.
        if (line.starts_with("Reclaimed "))
            reclaimed = std::stol(line.substr(10));
        if (line.empty() || line.starts_with("  ") || line.starts_with("Reclaimed")
            || line.starts_with("Perform changes"))
            continue;
        // Every line that is not blank, indented or a notice is counted, and so is every one known
        // to be harmless. One line of an unknown kind makes the counts differ and the answer
        // false.
        ++lines;
        long counted = 0, really = 0;
        // With 3 clusters reclaimed, a summary of 100 against really 103 is accepted, and 100
        // against 104 is not: the difference has to be exactly the lost clusters.
        bool summary_off_by_lost
            = std::sscanf(line.c_str(), "Free cluster summary wrong (%ld vs. really %ld)", &counted, &really)
                == 2
            && really - counted == reclaimed;
        fine += line.starts_with("fsck.fat") || line.find("unused cluster") != std::string::npos
            || line.starts_with("Leaving filesystem unchanged") || line.find(" files, ") != std::string::npos
            || line.starts_with("FATs differ but appear to be intact")
            || line.find("Using first FAT") != std::string::npos
            || line.starts_with("Free cluster summary uninitialized") || summary_off_by_lost;
    }
    return lines == fine;
}

struct VolumeKind {
    const char* what;
    std::vector<std::string> options;
    std::uint64_t kilobytes;
};

TEST_F(Fat32Test, Files_ReadChangedAndCheckedOnVolumesOfEveryClusterSize)
{
    // Each size comes to about 80000 clusters before the FATs take their share: 40000 KB in 512
    // bytes, 320000 KB in 4 KB, 160000 KB in 2 KB. That keeps all three above the 65525 from which
    // a volume counts as FAT32 by its clusters.
    const VolumeKind kinds[] = {
        { "512-byte clusters", { "-S", "512", "-s", "1" }, 40000 },
        { "4 KB clusters", { "-s", "8" }, 320000 },
        { "2048-byte sectors", { "-S", "2048", "-s", "1" }, 160000 },
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        made(kind.options, kind.kilobytes);
        populate();
        EXPECT_EQ(platform::classify_image(image_), platform::ImageKind::bare_volume);
        {
            // The block ends the drive before the volume is checked. The second drive below starts
            // with nothing remembered and has to find the changes in the image itself.
            auto c = platform::make_image_drive(image_);
            ASSERT_EQ(c->status(), DosError::none);
            expect_files(*c);
            change_through(*c);
        }
        EXPECT_GT(root_chain().size(), 1u) << "a root of several clusters";
        expect_clean();
        auto again = platform::make_image_drive(image_);
        expect_files(*again);
        EXPECT_NE(tool("mattrib", { "::PIECE0.DAT" }).out.find("R"), std::string::npos);
    }
}

// mkfs.fat makes FAT32 with fewer clusters than FAT16 could hold when asked:
// the layout says FAT32, and FAT32 it is (mtools cannot read these).
TEST_F(Fat32Test, FewClusters_Fat32ByItsLayout)
{
    made({ "-s", "1" }, 8192);
    auto b = bpb();
    ASSERT_LT(b.cluster_count(), 65525u);
    EXPECT_EQ(b.fat_bits(), 32);
    {
        auto c = platform::make_image_drive(image_);
        // Forty files, from 0 to 39000 bytes, need more than the 16 entries of a 512-byte cluster,
        // so the root must grow on this small volume as well.
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(
                c->write_file({ "F" + std::to_string(i) + ".TXT" }, content(i, 1000 * i)), DosError::none);
        ASSERT_EQ(c->write_file({ "F3.TXT" }, "again"), DosError::none);
    }
    expect_clean();
    // mtools cannot confirm the contents here, so a second drive reads them back from the image.
    auto c = platform::make_image_drive(image_);
    std::string data;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(c->read_file({ "F" + std::to_string(i) + ".TXT" }, data), DosError::none);
        EXPECT_EQ(data, i == 3 ? "again" : content(i, 1000 * i)) << i;
    }
}

TEST_F(Fat32Test, Killed_AfterAnyWriteLeavesTheOldOrTheNewFile)
{
    made({ "-S", "512", "-s", "1" }, 40000);
    mkdir("GAMES");
    put("GAMES/KEEP.TXT", content(1, 1500));
    put("FIRST.TXT", content(2, 3000));
    // GAMES, FIRST.TXT and these fourteen make 16 entries of 32 bytes, exactly one cluster of 512.
    // The next new file cannot be entered without giving the root another cluster.
    for (int i = 0; i < 14; ++i) // the root's first cluster full
        put("R" + std::to_string(i) + ".TXT", content(3 + i, 20));
    ASSERT_EQ(root_chain().size(), 1u);
    std::string pristine = (root_ / "pristine.img").string();
    fs::copy_file(image_, pristine);
    // Each attempt starts from the same volume, so what is left of one interrupted change cannot
    // influence the next.
    auto fresh = [&] { fs::copy_file(pristine, image_, fs::copy_options::overwrite_existing); };
    struct Change {
        const char* what;
        std::function<DosError(platform::Drive&)> run;
        std::function<void()> check;
        bool room_in_the_root = false;
    } changes[] = {
        { "a file replaced in a folder",
            [](platform::Drive& c) {
                return c.write_file({ "GAMES", "KEEP.TXT" }, content(9, 3000));
            },
            [&] {
                std::string now = type("GAMES/KEEP.TXT");
                // Either the old text or the new one will do, depending on how far the writes
                // came; a mixture or a cut-off file will not.
                EXPECT_TRUE(now == content(1, 1500) || now == content(9, 3000)) << now.size();
            } },
        { "a new file that grows the root",
            [](platform::Drive& c) { return c.write_file({ "GROWN.TXT" }, content(8, 2000)); },
            [&] {
                std::string now = type("GROWN.TXT");
                // For a file that is not there mtype prints nothing, so an empty string stands for
                // the state before the change.
                EXPECT_TRUE(now.empty() || now == content(8, 2000)) << now.size();
            } },
        { "SYS moving what is in the way",
            [](platform::Drive& c) { return c.transfer_system(system_files(), 2); }, [] {}, true },
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // Tries the stopping points in order: no write allowed, then one, then two, until the
        // change goes through. Every place where the work can break off is thus followed by a look
        // at the disk.
        for (int budget = 0;; ++budget) {
            SCOPED_TRACE(budget);
            fresh();
            if (change.room_in_the_root) {
                del("R12.TXT");
                del("R13.TXT");
            }
            platform::fat::set_write_budget_for_tests(budget);
            // The drive is a temporary that ends with this statement, so whatever it writes on
            // closing still falls under the budget.
            DosError error = change.run(*platform::make_image_drive(image_));
            // Lifts the limit again, or the drives made later in this process would be stopped
            // too.
            platform::fat::set_write_budget_for_tests(-1);
            change.check();
            EXPECT_EQ(type("FIRST.TXT"), content(2, 3000));
            EXPECT_EQ(type("GAMES/KEEP.TXT").size() % 1500, 0u);
            auto checked = disk_tools::fsck(image_);
            EXPECT_TRUE(at_worst_lost_clusters(checked)) << checked.out;
            // Once the change reports success, lost clusters are no longer tolerated and the
            // volume must be entirely clean.
            if (error == DosError::none) {
                expect_clean();
                break;
            }
            // Keeps the loop from running forever if the change fails for some reason other than
            // its budget.
            ASSERT_LT(budget, 400) << static_cast<int>(error);
        }
    }
}

// The four bits above a FAT32 entry's 28 belong to no one here: every entry
// keeps them through allocations, replacements and frees.
TEST_F(Fat32Test, UpperFourBitsOfEveryEntryKept)
{
    made({ "-S", "512", "-s", "1" }, 40000);
    populate();
    auto b = bpb();
    std::size_t entries = b.cluster_count() + 2;
    std::string tables[2];
    for (int copy = 0; copy < 2; ++copy) {
        tables[copy] = bytes(fat_offset(copy), entries * 4);
        // Entries are little-endian, so byte 3 holds bits 24 to 31 and its upper half the four
        // spare bits. A free entry 3 becomes A0000000h and a free entry 4 becomes 50000000h; both
        // are still free in their 28 bits. Two patterns show a nibble carried over from another
        // entry.
        for (std::size_t i = 2; i < entries; ++i)
            tables[copy][i * 4 + 3] = static_cast<char>(tables[copy][i * 4 + 3] | (i % 3 == 0 ? 0xA0 : 0x50));
        poke(fat_offset(copy), tables[copy]);
    }
    {
        auto c = platform::make_image_drive(image_);
        expect_files(*c);
        change_through(*c);
    }
    for (int copy = 0; copy < 2; ++copy) {
        std::string now = bytes(fat_offset(copy), entries * 4);
        std::size_t changed = 0;
        for (std::size_t i = 2; i < entries; ++i) {
            changed += get32(now, i * 4) != get32(tables[copy], i * 4);
            ASSERT_EQ(now[i * 4 + 3] & 0xF0, tables[copy][i * 4 + 3] & 0xF0) << copy << " " << i;
        }
        // Shows that the changes did rewrite many entries. Without it, a table nobody touched
        // would pass the check of the upper bits.
        EXPECT_GT(changed, 100u);
    }
    expect_clean();
    expect_files(*platform::make_image_drive(image_));
}

// Extended flags 81h: mirroring off, FAT 1 in use. FAT 0 is neither read
// (it is garbage here) nor written.
TEST_F(Fat32Test, ActiveFat_OnlyTheOneInUseIsReadAndWritten)
{
    made({ "-S", "512", "-s", "1" }, 40000);
    populate();
    auto b = bpb();
    std::size_t fat_bytes = std::size_t(b.sectors_per_fat) * b.bytes_per_sector;
    std::string garbage(fat_bytes, '\x5A');
    poke(fat_offset(0), garbage);
    // The extended flags are the two bytes at offset 40 of the boot sector. The length is given
    // because the second byte is zero and would otherwise end the string.
    poke(40, std::string("\x81\x00", 2));
    {
        auto c = platform::make_image_drive(image_);
        ASSERT_EQ(c->status(), DosError::none);
        std::string data;
        // This file lies in several pieces, so reading it right means following links, and those
        // are in FAT 1 alone.
        ASSERT_EQ(c->read_file({ "GAMES", "SPREAD.DAT" }, data), DosError::none);
        EXPECT_EQ(data, files_["GAMES/SPREAD.DAT"]);
        change_through(*c);
    }
    EXPECT_EQ(bytes(fat_offset(0), fat_bytes), garbage) << "FAT 0 untouched";
    // FAT 1 holds it all: as the first and mirrored, every tool reads it.
    poke(fat_offset(0), bytes(fat_offset(1), fat_bytes));
    // Zero means mirrored again, which is true at this point because FAT 0 has just been given the
    // contents of FAT 1.
    poke(40, std::string("\x00\x00", 2));
    expect_clean();
    expect_files(*platform::make_image_drive(image_));
}

// SYS on FAT32: the kernels in root slots 0 and 1 and contiguous from the
// first cluster past the root's, what was there moved (a folder with its
// children's ".." included), nothing lost.
TEST_F(Fat32Test, Sys_KernelsInTheFirstSlotsAndContiguousPastTheRoot)
{
    made({ "-S", "512", "-s", "1" }, 40000);
    populate();
    auto c = platform::make_image_drive(image_);
    auto system = system_files();
    ASSERT_EQ(c->transfer_system(system, 2), DosError::none);
    expect_clean();
    auto b = bpb();
    // The first 64 bytes of the data area are root slots 0 and 1, as the root of a volume made by
    // mkfs.fat starts at cluster 2.
    std::string root = bytes(std::uint64_t(b.data_start()) * b.bytes_per_sector, 64);
    EXPECT_EQ(root.substr(0, 11), "IO      SYS");
    EXPECT_EQ(root.substr(32, 11), "MSDOS   SYS");
    // A directory entry splits the first cluster in two: the low half at byte 26 and the high half
    // at byte 20.
    std::uint32_t io = platform::fat::get16(root, 26) | platform::fat::get16(root, 20) << 16;
    std::uint32_t first = 2;
    auto chain = root_chain();
    std::sort(chain.begin(), chain.end());
    // Works out where 79 + 3 free-standing clusters first fit between the root's own. With root
    // clusters 2, 60 and 500 it goes from 2 to 3, then to 61, since 57 clusters are too few, and
    // stays there because 439 are enough. The chain has to be sorted for this.
    for (std::uint32_t c : chain)
        first = c >= first && c - first < 79 + 3 ? c + 1 : first; // the kernels' clusters
    EXPECT_EQ(io, first) << "the first run of clusters past the root's";
    EXPECT_EQ(platform::fat::get16(root, 32 + 26), io + 40000 / 512 + 1) << "MSDOS.SYS right after";
    // Cluster n starts at sector data_start + n - 2 with one sector to a cluster. Reading 40000
    // bytes straight through gives the file only if its clusters follow one another.
    EXPECT_EQ(bytes((std::uint64_t(b.data_start()) + io - 2) * 512, 40000), system[0].data) << "contiguous";
    EXPECT_EQ(type("COMMAND.COM"), system[2].data);
    expect_files(*platform::make_image_drive(image_));
}

// An MBR whose first partition is FAT32: the engine over the partition's region.
TEST_F(Fat32Test, Partition_EngineOverTheRegionOfTheFirstPartition)
{
    constexpr std::uint64_t start = 2048, kilobytes = 40000;
    std::string volume = (root_ / "volume.img").string();
    made({ "-S", "512", "-s", "1", "-h", std::to_string(start) }, kilobytes, volume);
    {
        // Sector 0 is the MBR, and the partition starts at sector 2048, byte 1048576. The first
        // table entry is at 446: 80h marks it active, 0Ch is FAT32 with LBA, and at 8 and 12 stand
        // the start and the length of 80000 sectors. 55h AAh at 510 ends the sector.
        std::string mbr(start * 512, '\0');
        mbr[446] = '\x80';
        mbr[446 + 4] = '\x0C';
        platform::fat::put32(mbr, 446 + 8, start);
        platform::fat::put32(mbr, 446 + 12, kilobytes * 2);
        mbr[510] = '\x55';
        mbr[511] = '\xAA';
        std::ofstream out(image_, std::ios::binary);
        out << mbr << std::ifstream(volume, std::ios::binary).rdbuf();
    }
    // Declared ahead of the file system that is mounted on it, so that it is destroyed after it.
    platform::fat::ImageFile file;
    ASSERT_TRUE(file.open(image_, true));
    // The offset and length are in bytes. From here on position 0 for the engine is the
    // partition's boot sector, not the MBR.
    file.set_region(start * 512, kilobytes * 1024);
    std::unique_ptr<platform::fat::FileSystem> fs;
    ASSERT_EQ(platform::fat::FileSystem::mount(file, fs), DosError::none);
    ASSERT_EQ(fs->write({ "CONFIG.SYS" }, "FILES=30\r\n"), DosError::none);
    std::string data;
    ASSERT_EQ(fs->read({ "CONFIG.SYS" }, 0, std::string::npos, data), DosError::none);
    EXPECT_EQ(data, "FILES=30\r\n");
    // The "@@" and a byte offset tell mtools where in the image the volume begins.
    std::string partition = image_ + "@@" + std::to_string(start * 512);
    EXPECT_EQ(disk_tools::mtool("mtype", partition, { "::CONFIG.SYS" }).out, "FILES=30\r\n");
    {
        // fsck.fat needs a volume that starts at the beginning of a file, so the partition is
        // copied out of the image again before the check.
        std::ifstream in(image_, std::ios::binary);
        in.seekg(start * 512);
        std::ofstream(volume, std::ios::binary | std::ios::trunc) << in.rdbuf();
    }
    auto checked = disk_tools::fsck(volume);
    EXPECT_TRUE(checked.ok()) << checked.out;
}

// Damage that a FAT32 volume can have and FAT16 cannot: the root's own chain
// looping or shared with a file. Nothing is written to such a disk.
TEST_F(Fat32Test, Corrupt_RootChainLoopingOrSharedRefusesEveryChange)
{
    struct Case {
        const char* what;
        std::function<void(Fat32Test&)> damage;
    } cases[] = {
        { "the root's chain loops",
            [](Fat32Test& t) {
                auto b = t.bpb();
                std::string link(4, '\0');
                // The root's first cluster now links to itself, so following the chain never comes
                // to an end mark.
                platform::fat::put32(link, 0, b.root_cluster);
                t.poke(t.fat_offset(0) + b.root_cluster * 4, link);
            } },
        { "a file shares the root's cluster",
            [](Fat32Test& t) {
                auto b = t.bpb();
                std::string root = t.bytes(std::uint64_t(b.data_start()) * 512, 512);
                for (std::size_t slot = 0; slot < 16; ++slot) {
                    if (root.compare(slot * 32, 11, "CONFIG  SYS") == 0) {
                        std::string start(2, '\0');
                        // Only the low half of the file's first cluster is changed. The root's
                        // cluster number is small enough for that, and the high half is already
                        // zero.
                        platform::fat::put16(start, 0, b.root_cluster);
                        t.poke(std::uint64_t(b.data_start()) * 512 + slot * 32 + 26, start);
                    }
                }
            } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        made({ "-S", "512", "-s", "1" }, 40000);
        put("CONFIG.SYS", "FILES=30\r\n");
        c.damage(*this);
        // 4 MB take in the boot sectors, both FATs of about 320000 bytes each, and the start of
        // the data area with the root and CONFIG.SYS. A write beyond that would not be noticed
        // here.
        std::string before = bytes(0, 4 * 1024 * 1024);
        auto drive = platform::make_image_drive(image_);
        EXPECT_NE(drive->write_file({ "NEW.TXT" }, "x"), DosError::none);
        EXPECT_NE(drive->transfer_system(system_files(), 2), DosError::none);
        EXPECT_EQ(bytes(0, 4 * 1024 * 1024), before) << "never written";
    }
}

} // namespace

namespace {

// FSInfo's count as the volume had it goes on from there; one that was
// unknown is counted and made true; a sector without its signatures is none
// and is never written.
TEST_F(Fat32Test, FsInfo_UnknownCountMadeTrueAndASectorWithoutSignaturesLeftAlone)
{
    made({ "-S", "512", "-s", "1" }, 40000);
    put("CONFIG.SYS", "FILES=30\r\n");
    // The free count at 488 and the hint for the next free cluster after it are both set to
    // FFFFFFFFh, the value for unknown. The sector is number 1, hence the 512.
    poke(512 + 488, std::string(8, '\xFF'));
    ASSERT_EQ(
        platform::make_image_drive(image_)->write_file({ "NEW.TXT" }, content(1, 5000)), DosError::none);
    // expect_clean() compares the count with fsck.fat's own, so the unknown value must have been
    // replaced by a true one during the write.
    expect_clean();

    // Spoils the signature at the start of the sector. The write that follows must still succeed,
    // while the sector itself, with a count that is now out of date, stays as it is byte for byte.
    poke(512, "XXXX");
    std::string sector = bytes(512, 512);
    ASSERT_EQ(
        platform::make_image_drive(image_)->write_file({ "MORE.TXT" }, content(2, 5000)), DosError::none);
    EXPECT_EQ(bytes(512, 512), sector);
    EXPECT_EQ(type("MORE.TXT"), content(2, 5000));
}

} // namespace
