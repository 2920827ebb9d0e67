// Dynamic VHD images through the block device, with QEMU as the reader no one
// here wrote: images it made (and small ones of other block sizes made here
// and checked by it) read back as it reads them, and after writes, or a stop
// after any host write, it reads the disk a raw twin holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/fat/bytes.h"
#include "platform/fat/dynamic_vhd.h"
#include "platform/fat/host_file.h"
#include "platform/fat/vhd_footer.h"
#include "platform/image_drive.h"
#include "unit/disk_tools.h"

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using platform::fat::BlockDevice;
using platform::fat::get_be;
using platform::fat::HostFile;
using platform::fat::put_be;
using platform::fat::vhd_checksum;

constexpr std::uint64_t kb = 1024, mb = 1024 * 1024;

std::string contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void store(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Data that differs from byte to byte and block to block, with runs of zeros
// between, so that a converted image has allocated and unallocated blocks.
std::string patterned(std::uint64_t size, std::uint64_t zero_run, unsigned seed)
{
    std::string data(static_cast<std::size_t>(size), '\0');
    std::mt19937 random(seed);
    for (std::uint64_t at = 0; at < size; at += 2 * zero_run) {
        for (std::uint64_t i = at; i < std::min(size, at + zero_run); ++i)
            data[i] = static_cast<char>(random() % 255 + 1);
    }
    return data;
}

// A dynamic VHD made here: the footer's copy, the header at 512, the table at
// 1536, a block for every block of disk that holds anything but zeros, and the
// footer. Creator "qem2", so that QEMU takes the size from the footer. (QEMU
// 7.2 reads blocks under 4 KB without their one-sector bitmap: no such block
// size here.)
std::string hand_made_vhd(const std::string& disk, std::uint64_t block_size)
{
    std::uint64_t size = disk.size();
    std::uint64_t entries = (size + block_size - 1) / block_size;
    std::uint64_t table_bytes = (entries * 4 + 511) / 512 * 512;
    std::uint64_t bitmap = ((block_size / 512 + 7) / 8 + 511) / 512 * 512;

    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    put_be(footer, 8, 4, 2);
    put_be(footer, 12, 4, 0x00010000);
    put_be(footer, 16, 8, 512);
    footer.replace(28, 4, "qem2");
    put_be(footer, 40, 8, size);
    put_be(footer, 48, 8, size);
    put_be(footer, 56, 4, 0xFFFF10FF); // the largest geometry: the size is the footer's
    put_be(footer, 60, 4, 3);
    footer.replace(68, 16, "kestrine-test-id");
    put_be(footer, 64, 4, vhd_checksum(footer, 64));

    std::string header(1024, '\0');
    header.replace(0, 8, "cxsparse");
    put_be(header, 8, 8, ~std::uint64_t(0));
    put_be(header, 16, 8, 1536);
    put_be(header, 24, 4, 0x00010000);
    put_be(header, 28, 4, entries);
    put_be(header, 32, 4, block_size);
    put_be(header, 36, 4, vhd_checksum(header, 36));

    std::string table(static_cast<std::size_t>(table_bytes), '\xFF');
    std::string blocks;
    std::uint64_t next = 1536 + table_bytes;
    for (std::uint64_t index = 0; index < entries; ++index) {
        std::string data
            = disk.substr(static_cast<std::size_t>(index * block_size), static_cast<std::size_t>(block_size));
        if (data.find_first_not_of('\0') == std::string::npos)
            continue;
        data.resize(static_cast<std::size_t>(block_size), '\0');
        put_be(table, static_cast<std::size_t>(index * 4), 4, next / 512);
        blocks += std::string(static_cast<std::size_t>(bitmap), '\xFF') + data;
        next += bitmap + block_size;
    }
    return footer + header + table + blocks + footer;
}

class DynamicVhdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!disk_tools::installed("qemu-img"))
            GTEST_SKIP() << "qemu-img is not installed";
        std::string pattern = (fs::temp_directory_path() / "kestrine-vhd-test-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        vhd_ = path("disk.vhd");
        raw_ = path("disk.raw");
    }
    void TearDown() override
    {
        platform::fat::set_write_budget_for_tests(-1);
        platform::fat::record_host_steps_for_tests(nullptr);
        std::error_code error;
        if (!root_.empty())
            fs::remove_all(root_, error);
    }

    std::string path(const std::string& name) const { return (root_ / name).string(); }

    static disk_tools::ToolResult qemu(const std::vector<std::string>& arguments)
    {
        return disk_tools::run("qemu-img", arguments);
    }

    // The disk as QEMU reads it.
    std::string qemu_disk(const std::string& vhd)
    {
        std::string out = path("qemu-out.raw");
        auto converted = qemu({ "convert", "-f", "vpc", "-O", "raw", vhd, out });
        EXPECT_TRUE(converted.ok()) << converted.err;
        return contents(out);
    }

    // Whether QEMU reads in the VHD what the raw file holds.
    void expect_qemu_reads(const std::string& disk)
    {
        store(raw_, disk);
        auto compared = qemu({ "compare", "-f", "vpc", "-F", "raw", vhd_, raw_ });
        EXPECT_TRUE(compared.ok()) << compared.out << compared.err;
        auto info = qemu({ "info", "-f", "vpc", vhd_ });
        EXPECT_TRUE(info.ok()) << info.err;
    }

    // The device over the VHD, refusal set when there is none.
    std::unique_ptr<BlockDevice> open(bool writable = true)
    {
        file_ = std::make_unique<HostFile>();
        EXPECT_TRUE(file_->open(vhd_, writable));
        refusal_.clear();
        return platform::fat::open_dynamic_vhd(*file_, "disk.vhd", refusal_);
    }

    // qemu-img's own VHD of this disk: 2 MB blocks, the size rounded up to its
    // geometry; the disk as QEMU reads it back.
    std::string qemu_made(const std::string& disk)
    {
        store(raw_, disk);
        auto converted = qemu({ "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", raw_, vhd_ });
        EXPECT_TRUE(converted.ok()) << converted.err;
        return qemu_disk(vhd_);
    }

    std::string made_here(const std::string& disk, std::uint64_t block_size)
    {
        store(vhd_, hand_made_vhd(disk, block_size));
        expect_qemu_reads(disk);
        return disk;
    }

    fs::path root_;
    std::string vhd_, raw_;
    std::unique_ptr<HostFile> file_;
    std::string refusal_;
};

struct Image {
    const char* name;
    std::uint64_t size;
    std::uint64_t block_size; // 0: made by qemu-img (2 MB)
    std::uint64_t zero_run; // 0: an empty disk
};

constexpr Image images[] = {
    { "qemu-img create, 10 MB", 10 * mb, 0, 0 },
    { "qemu-img create, 1 MB", 1 * mb, 0, 0 },
    { "qemu-img convert, 7 MB", 7 * mb, 0, 3 * mb },
    { "512 KB blocks", 3 * mb + 4 * kb, 512 * kb, 300 * kb },
    { "4 KB blocks", 256 * kb, 4 * kb, 9 * kb },
    { "16 KB blocks", 200 * kb + 1536, 16 * kb, 1500 },
};

class ImagesTest : public DynamicVhdTest, public ::testing::WithParamInterface<Image> {
protected:
    // The image made, and the disk QEMU reads in it.
    std::string make(const Image& image)
    {
        std::string disk = image.zero_run ? patterned(image.size, image.zero_run, 7)
                                          : std::string(static_cast<std::size_t>(image.size), '\0');
        if (image.block_size)
            return made_here(disk, image.block_size);
        if (!image.zero_run) {
            auto created = qemu(
                { "create", "-f", "vpc", "-o", "subformat=dynamic", vhd_, std::to_string(image.size) });
            EXPECT_TRUE(created.ok()) << created.err;
            return qemu_disk(vhd_);
        }
        return qemu_made(disk);
    }
};

INSTANTIATE_TEST_SUITE_P(DynamicVhd, ImagesTest, ::testing::ValuesIn(images), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST_P(ImagesTest, Read_TheDiskQemuReads)
{
    std::string disk = make(GetParam());
    auto device = open();
    ASSERT_TRUE(device) << refusal_;
    ASSERT_EQ(device->size(), disk.size());
    std::string whole, part;
    ASSERT_TRUE(device->read(0, disk.size(), whole));
    EXPECT_TRUE(whole == disk);
    // Reads that start and end inside blocks, across several.
    std::mt19937 random(1);
    for (int i = 0; i < 20; ++i) {
        std::uint64_t at = random() % disk.size();
        std::size_t length
            = static_cast<std::size_t>(random() % std::min<std::uint64_t>(disk.size() - at, 5 * mb));
        ASSERT_TRUE(device->read(at, length, part));
        EXPECT_TRUE(part == disk.substr(at, length)) << at << "+" << length;
    }
    EXPECT_FALSE(device->read(disk.size() - 1, 2, part)) << "past the end";
}

// The same random writes (across blocks, into allocated and unallocated ones,
// of zeros, and zero()) to the VHD and to a raw twin: QEMU reads the twin.
TEST_P(ImagesTest, Write_RandomWritesLeaveWhatARawTwinHolds)
{
    std::string disk = make(GetParam());
    {
        auto device = open();
        ASSERT_TRUE(device) << refusal_;
        std::mt19937 random(GetParam().size);
        std::uint64_t block = GetParam().block_size ? GetParam().block_size : 2 * mb;
        for (int i = 0; i < 40; ++i) {
            std::uint64_t at = random() % disk.size();
            std::size_t length = static_cast<std::size_t>(
                1 + random() % std::min<std::uint64_t>(disk.size() - at, 2 * block + 700));
            int kind = static_cast<int>(random() % 8);
            if (kind == 0) {
                ASSERT_EQ(device->zero(at, length), DosError::none);
                disk.replace(at, length, length, '\0');
                continue;
            }
            std::string data(length, '\0');
            if (kind != 1) {
                for (char& c : data)
                    c = static_cast<char>(random());
            }
            ASSERT_EQ(device->write(at, data), DosError::none) << at << "+" << length;
            disk.replace(at, length, data);
        }
        ASSERT_EQ(device->flush(), DosError::none);
        std::string back;
        ASSERT_TRUE(device->read(0, disk.size(), back));
        EXPECT_TRUE(back == disk);
    }
    expect_qemu_reads(disk);
    auto again = open();
    ASSERT_TRUE(again) << refusal_;
    std::string back;
    ASSERT_TRUE(again->read(0, disk.size(), back));
    EXPECT_TRUE(back == disk) << "opened again";
}

// A new block: bitmap and block where the footer stood, the footer after it,
// a flush, then the one table sector; nothing for zeros where nothing is
// allocated; data in place where a block is.
TEST_F(DynamicVhdTest, Allocate_BlockThenFooterThenFlushThenTableSector)
{
    std::string disk = made_here(patterned(600 * kb, 64 * kb, 3), 64 * kb); // blocks 0, 2, 4 … allocated
    std::uint64_t old_size = fs::file_size(vhd_);
    auto device = open();
    ASSERT_TRUE(device) << refusal_;
    std::vector<platform::fat::HostStep> steps;
    platform::fat::record_host_steps_for_tests(&steps);

    ASSERT_EQ(device->write(64 * kb + 10, std::string(100, '\0')), DosError::none);
    ASSERT_EQ(device->zero(64 * kb, 64 * kb), DosError::none);
    EXPECT_TRUE(steps.empty()) << "zeros in an unallocated block";

    ASSERT_EQ(device->write(9 * 64 * kb + 10, "new data"), DosError::none); // block 9
    disk.replace(9 * 64 * kb + 10, 8, "new data");
    std::uint64_t block_with_bitmap = 512 + 64 * kb;
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_FALSE(steps[0].flush);
    EXPECT_EQ(steps[0].at, old_size - 512);
    EXPECT_EQ(steps[0].length, block_with_bitmap);
    EXPECT_EQ(steps[1].at, old_size - 512 + block_with_bitmap);
    EXPECT_EQ(steps[1].length, 512u);
    EXPECT_TRUE(steps[2].flush);
    EXPECT_FALSE(steps[3].flush);
    EXPECT_EQ(steps[3].at, 1536u) << "the table's first sector holds entry 9";
    EXPECT_EQ(steps[3].length, 512u);
    EXPECT_EQ(fs::file_size(vhd_), old_size + block_with_bitmap);
    std::string file = contents(vhd_);
    EXPECT_EQ(file.substr(old_size - 512, 512), std::string(512, '\xFF')) << "every sector present";
    EXPECT_EQ(file.substr(file.size() - 512), file.substr(0, 512)) << "the footer at the end again";

    steps.clear();
    ASSERT_EQ(device->write(2 * 64 * kb + 5, "in place"), DosError::none);
    disk.replace(2 * 64 * kb + 5, 8, "in place");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].length, 8u);
    EXPECT_EQ(fs::file_size(vhd_), old_size + block_with_bitmap);
    platform::fat::record_host_steps_for_tests(nullptr);
    device.reset();
    expect_qemu_reads(disk);
}

TEST_F(DynamicVhdTest, WriteProtected_NothingWrittenEvenWhereNothingWouldBe)
{
    std::string disk = made_here(patterned(256 * kb, 32 * kb, 4), 32 * kb);
    auto device = open(false);
    ASSERT_TRUE(device) << refusal_;
    std::string back;
    ASSERT_TRUE(device->read(0, disk.size(), back));
    EXPECT_TRUE(back == disk);
    EXPECT_EQ(device->write(0, "x"), DosError::write_protected);
    EXPECT_EQ(device->write(32 * kb, std::string(10, '\0')), DosError::write_protected);
    EXPECT_EQ(device->zero(0, 100), DosError::write_protected);
    EXPECT_EQ(device->write(disk.size(), "x"), DosError::write_protected);
}

TEST_F(DynamicVhdTest, Range_WritesLeavingTheDiskFailWithoutWriting)
{
    std::string disk = made_here(patterned(128 * kb, 16 * kb, 5), 16 * kb);
    std::string before = contents(vhd_);
    auto device = open();
    ASSERT_TRUE(device) << refusal_;
    EXPECT_EQ(device->write(disk.size() - 1, "xy"), DosError::general_failure);
    EXPECT_EQ(device->write(~std::uint64_t(0), "x"), DosError::general_failure);
    EXPECT_EQ(device->zero(1, disk.size()), DosError::general_failure);
    std::string back;
    EXPECT_FALSE(device->read(~std::uint64_t(0) - 1, 4, back));
    EXPECT_TRUE(contents(vhd_) == before);
}

// Stopped after each host write in turn, the image holds for QEMU the disk
// before or after each block's part of a write (a write over several blocks
// changes block by block), never anything else; a later run opens it (the
// footer at the end may be gone) and finishes the writes.
TEST_F(DynamicVhdTest, Killed_AfterEveryHostWriteQemuReadsTheOldOrTheNewDisk)
{
    constexpr std::uint64_t block = 64 * kb;
    std::string disk = made_here(patterned(1 * mb, 100 * kb, 6), block);
    std::string original = contents(vhd_);
    struct Write {
        std::uint64_t at;
        std::string data; // empty: zero() over length
        std::uint64_t length;
    };
    const std::vector<Write> writes {
        { 5, "into the allocated block 0", 0 },
        { 2 * block + 100, std::string(3000, 'n'), 0 }, // unallocated
        { 5 * block - 10, std::string(block + 20, 'x'), 0 }, // across three blocks, one new
        { 8 * block, std::string(block, '\0'), 0 }, // zeros into an unallocated block: nothing
        { 14 * block + 7, "", 2 * block - 7 }, // zero(): in place where allocated
        { 15 * block + 1, "last", 0 },
    };
    // The disk after each block's part of each write, in order.
    std::vector<std::string> states { disk };
    for (const auto& write : writes) {
        std::uint64_t length = write.data.empty() ? write.length : write.data.size();
        for (std::uint64_t at = write.at; at < write.at + length;) {
            std::uint64_t end = std::min(write.at + length, (at / block + 1) * block);
            std::string& next = states.emplace_back(states.back());
            if (write.data.empty())
                next.replace(at, end - at, end - at, '\0');
            else
                next.replace(at, end - at, write.data.substr(at - write.at, end - at));
            at = end;
        }
    }
    auto apply = [&](BlockDevice& device) {
        for (const auto& write : writes) {
            DosError error = write.data.empty() ? device.zero(write.at, write.length)
                                                : device.write(write.at, write.data);
            if (error != DosError::none)
                return false;
        }
        return true;
    };

    std::size_t reached = 0;
    for (int budget = 0;; ++budget) {
        SCOPED_TRACE("stopped after host write " + std::to_string(budget));
        store(vhd_, original);
        bool completed;
        {
            auto device = open();
            ASSERT_TRUE(device) << refusal_;
            platform::fat::set_write_budget_for_tests(budget);
            completed = apply(*device);
            platform::fat::set_write_budget_for_tests(-1);
        }
        std::string seen = qemu_disk(vhd_);
        std::size_t state = reached;
        while (state < states.size() && states[state] != seen)
            ++state;
        ASSERT_LT(state, states.size()) << "QEMU reads a disk that is neither before nor after a write";
        reached = state;
        {
            auto device = open();
            ASSERT_TRUE(device) << refusal_;
            std::string ours;
            ASSERT_TRUE(device->read(0, disk.size(), ours));
            EXPECT_TRUE(ours == seen) << "read here as QEMU reads it";
            ASSERT_TRUE(apply(*device)) << "the next run writes again";
        }
        std::string file = contents(vhd_);
        EXPECT_EQ(file.substr(file.size() - 512), file.substr(0, 512)) << "a footer at the end again";
        expect_qemu_reads(states.back());
        if (completed) {
            EXPECT_EQ(reached, states.size() - 1);
            EXPECT_GT(budget, 5);
            break;
        }
    }
}

// A damaged image is refused with what is wrong and left as it is.
TEST_F(DynamicVhdTest, Corrupt_RefusedWithWhatIsWrongAndNotWritten)
{
    const std::string good = hand_made_vhd(patterned(256 * kb, 32 * kb, 8), 32 * kb);
    auto header_field = [](std::size_t at, int count, std::uint64_t value) {
        return [=](std::string& image) {
            std::string header = image.substr(512, 1024);
            put_be(header, at, count, value);
            put_be(header, 36, 4, vhd_checksum(header, 36));
            image.replace(512, 1024, header);
        };
    };
    auto table_entry = [&](std::size_t index, std::uint64_t value) {
        return [=](std::string& image) { put_be(image, 1536 + 4 * index, 4, value); };
    };
    auto both_footers = [](std::string& image) {
        image[0] = 'X';
        image[image.size() - 512] = 'X';
    };
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* refusal;
    } cases[] = {
        { "header checksum", [](std::string& image) { image[512 + 40] ^= 1; }, "header's checksum is wrong" },
        { "header cookie", [](std::string& image) { image[512] = 'X'; }, "header is missing" },
        { "header version", header_field(24, 4, 0x00020000), "unknown version" },
        { "header past the end",
            [](std::string& image) {
                put_be(image, 16, 8, image.size());
                put_be(image, 64, 4, vhd_checksum(image.substr(0, 512), 64));
                image.replace(image.size() - 512, 512, image.substr(0, 512));
            },
            "its dynamic disk header lies past the end of the file" },
        { "table past the end", header_field(16, 8, good.size() - 256), "its block table lies past the end" },
        { "table over the footer", header_field(16, 8, good.size() - 600),
            "table overlaps the footer at the end" },
        { "table over the header", header_field(16, 8, 1024), "its block table overlaps its header" },
        { "block size 0", header_field(32, 4, 0), "block size (0 bytes)" },
        { "block size not a power of two", header_field(32, 4, 3 * 512), "not a power of two" },
        { "block size under a sector", header_field(32, 4, 256), "not a power of two multiple of 512" },
        { "too few entries", header_field(28, 4, 7), "too few entries" },
        { "block past the end", table_entry(1, good.size() / 512), "block 1 lies past the end of the file" },
        { "block over the footer", table_entry(1, (good.size() - 512 - 32 * kb) / 512),
            "block 1 overlaps the footer at the end" },
        { "block over the table", table_entry(2, 3), "block 2 overlaps the block table" },
        { "block over the footer's copy", table_entry(2, 0), "block 2 overlaps the footer's copy" },
        { "no valid footer", both_footers, "no valid footer" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = good;
        c.damage(image);
        store(vhd_, image);
        EXPECT_FALSE(open());
        EXPECT_EQ(refusal_.rfind("is a damaged VHD image: ", 0), 0u) << refusal_;
        EXPECT_NE(refusal_.find(c.refusal), std::string::npos) << refusal_;
        file_.reset();
        EXPECT_TRUE(contents(vhd_) == image) << "not written";
    }
    // Either footer alone is enough.
    for (std::size_t at : { std::size_t(0), good.size() - 512 }) {
        std::string image = good;
        image[at] = 'X';
        store(vhd_, image);
        EXPECT_TRUE(open()) << refusal_;
    }
}

// A FAT16 volume that mkfs.fat made, in a VHD that qemu-img made, written
// through the image drive: fsck.fat and mtools read the disk QEMU reads.
TEST_F(DynamicVhdTest, Fat16_FileWrittenThroughTheImageDrive)
{
    if (!disk_tools::installed("mkfs.fat") || !disk_tools::installed("mtype")
        || !disk_tools::installed("fsck.fat"))
        GTEST_SKIP() << "mtools or dosfstools is not installed";
    store(raw_, std::string(32 * mb, '\0'));
    ASSERT_TRUE(disk_tools::run("mkfs.fat", { "-F", "16", "-n", "VHDDISK", raw_ }).ok());
    qemu_made(contents(raw_));
    std::string file = "DEVICE=HIMEM.SYS\r\n" + patterned(70 * kb, 5 * kb, 9);
    {
        auto drive = platform::make_image_drive(vhd_);
        ASSERT_EQ(drive->status(), DosError::none);
        ASSERT_EQ(drive->write_file({ "CONFIG.SYS" }, file), DosError::none);
    }
    std::string out = path("out.raw");
    ASSERT_TRUE(qemu({ "convert", "-f", "vpc", "-O", "raw", vhd_, out }).ok());
    auto checked = disk_tools::fsck(out);
    EXPECT_TRUE(checked.ok()) << checked.out << checked.err;
    EXPECT_TRUE(disk_tools::mtool("mtype", out, { "::CONFIG.SYS" }).out == file);
}

} // namespace
