// qcow2 images against QEMU's own tool: images made by qemu-img, written here
// beside a raw twin held in memory, then qemu-img check must find no error
// (and, after a completed write, no leak either) and qemu-img convert must
// give back the twin; images that use what Kestrine does not read are refused
// by name and left byte for byte as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/fat/block_device.h"
#include "platform/fat/bytes.h"
#include "platform/fat/host_file.h"
#include "platform/fat/qcow2.h"
#include "platform/image_drive.h"
#include "unit/disk_tools.h"

namespace {

namespace fs = std::filesystem;
using platform::DosError;
using platform::fat::BlockDevice;
using platform::fat::HostFile;

// Every random change and most images here are built for this size. The Killed cases and the FAT
// volume set sizes of their own.
constexpr std::uint64_t disk_size = 4 * 1024 * 1024;

// What open() hands back. It lives on the heap so that file keeps its address for as long as the
// device works through it. A refused image leaves device null and the reason in refusal, so tests
// print refusal when they expected a device.
struct Opened {
    HostFile file;
    std::unique_ptr<BlockDevice> device; // after file: destroyed before it
    std::string refusal;
};

class Qcow2Test : public ::testing::Test {
public:
    void SetUp() override
    {
        // A skip here leaves root_ empty and the test body unrun, but gtest still calls TearDown,
        // which therefore looks at root_ first.
        if (!disk_tools::installed("qemu-img"))
            GTEST_SKIP() << "qemu-img is not installed";
        std::string pattern = (fs::temp_directory_path() / "kestrine-qcow2-test-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, so it needs a buffer it may
        // change; a temporary's c_str() would not do.
        root_ = mkdtemp(pattern.data());
        image_ = path("pc.qcow2");
    }
    void TearDown() override
    {
        // Taking an error code keeps remove_all from throwing out of the teardown.
        std::error_code error;
        if (!root_.empty())
            fs::remove_all(root_, error);
    }

    std::string path(const std::string& name) const { return (root_ / name).string(); }

    static disk_tools::ToolResult qemu_img(const std::vector<std::string>& arguments)
    {
        return disk_tools::run("qemu-img", arguments);
    }

    // Reads the file as it lies on the host, container bytes and not disk contents. A file that
    // cannot be opened gives an empty string.
    static std::string bytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static void store(const std::string& file, const std::string& content)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }

    static void poke(const std::string& file, std::uint64_t at, const std::string& data)
    {
        // Opening for input and output keeps the rest of the file; output alone would truncate it.
        // The file must exist already, since this mode does not create one.
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }

    // A disk with something in most sectors, and runs of zeros long enough
    // that a converted image has unallocated clusters and missing L2 tables.
    static std::string patterned(std::uint64_t size = disk_size)
    {
        std::string disk(static_cast<std::size_t>(size), '\0');
        for (std::size_t sector = 0; sector < disk.size() / 512; ++sector) {
            // Of every 384 sectors the last 128 stay zero: sectors 256 to 383, bytes 131072 to
            // 196607, are the first such run. At 64 KB clusters that is exactly cluster 2, which
            // HostWrites counts on being unallocated.
            if (sector / 128 % 3 == 2)
                continue;
            for (std::size_t i = 0; i < 512; ++i)
                disk[sector * 512 + i] = static_cast<char>((sector * 7 + i) % 251 + 1);
        }
        return disk;
    }

    // "compat=1.1,cluster_size=512,refcount_bits=64"
    void create(const std::string& options, std::uint64_t size = disk_size)
    {
        auto made = qemu_img({ "create", "-q", "-f", "qcow2", "-o", options, image_, std::to_string(size) });
        // A fatal failure leaves this helper and not the test that called it; a caller that must
        // stop has to ask HasFatalFailure(), as the refusal test does.
        ASSERT_TRUE(made.ok()) << made.err;
    }
    // Builds the image from a raw disk, leaving twin.raw beside it. The extra arguments go in
    // before the two file names, such as "-c" for compressed clusters.
    void convert(const std::string& options, const std::string& disk, std::vector<std::string> extra = {})
    {
        store(path("twin.raw"), disk);
        std::vector<std::string> arguments { "convert", "-q", "-f", "raw", "-O", "qcow2", "-o", options };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.insert(arguments.end(), { path("twin.raw"), image_ });
        auto made = qemu_img(arguments);
        ASSERT_TRUE(made.ok()) << made.err;
    }

    // Opens image_ unless another file is named. The device is told the name "pc.qcow2" and not
    // the full path, which is why the refusals expected below quote commands with that short name.
    std::unique_ptr<Opened> open(bool writable = true, const std::string& file = {})
    {
        auto opened = std::make_unique<Opened>();
        EXPECT_TRUE(opened->file.open(file.empty() ? image_ : file, writable));
        opened->device = platform::fat::open_qcow2(opened->file, "pc.qcow2", opened->refusal);
        return opened;
    }

    // qemu-img check's exit: 0 clean, 3 leaks only, 2 corruptions.
    int check() const
    {
        auto checked = qemu_img({ "check", "-q", image_ });
        if (checked.status != 0)
            ADD_FAILURE_AT(__FILE__, __LINE__) << "qemu-img check: " << checked.status << "\n" << checked.out;
        return checked.status;
    }
    int check_status() const { return qemu_img({ "check", image_ }).status; }

    // The disk as QEMU reads it (of a snapshot, when named).
    std::string disk(const std::string& snapshot = {}) const
    {
        std::string out = path("out.raw");
        std::vector<std::string> arguments { "convert", "-q", "-f", "qcow2" };
        if (!snapshot.empty())
            arguments.insert(arguments.end(), { "-l", "snapshot.name=" + snapshot });
        arguments.insert(arguments.end(), { "-O", "raw", image_, out });
        auto converted = qemu_img(arguments);
        EXPECT_TRUE(converted.ok()) << converted.err;
        return bytes(out);
    }

    // Reads a big-endian header field afresh from the host file at each call, so it shows what has
    // reached the file even while a device is open. The field must lie within the first 128 bytes.
    std::uint64_t header_field(std::size_t at, int count) const
    {
        return platform::fat::get_be(bytes(image_).substr(0, 128), at, count);
    }

    fs::path root_;
    std::string image_;
};

// One step to run on both the device and the twin. For a zeroing the bytes in data are ignored and
// its size alone counts.
struct Change {
    bool zero;
    std::uint64_t at;
    std::string data; // zero: its size is the length
};

// Writes and zeroings of random places and sizes, up to a few clusters long.
std::vector<Change> random_changes(std::uint64_t cluster, int count, unsigned seed)
{
    // The seed fixes the whole sequence and count just cuts it off, so a shorter list with the
    // same cluster and seed is the start of the longer one. The snapshot test relies on this to
    // hit the same clusters twice.
    std::mt19937_64 random(seed);
    std::vector<Change> changes;
    for (int i = 0; i < count; ++i) {
        // From 1 byte to three clusters, capped at 96 KB: up to 1536 bytes at 512-byte clusters,
        // but 98304 rather than 196608 at 64 KB ones.
        std::uint64_t length = 1 + random() % std::min<std::uint64_t>(3 * cluster, 96 * 1024);
        // Staying below disk_size - length keeps the whole change inside the disk. The rounding
        // below can only lower the offset, 1300 to 1024 for example, so it cannot push the end
        // out.
        std::uint64_t at = random() % (disk_size - length);
        if (random() % 4 == 0)
            at = at / 512 * 512; // sector-aligned, as the FAT engine writes
        Change change { random() % 8 == 0, at, std::string(static_cast<std::size_t>(length), '\0') };
        // Bytes from 1 to 255, so that a written byte differs from a hole or a zeroed cluster.
        for (char& c : change.data)
            c = static_cast<char>(random() % 255 + 1);
        changes.push_back(std::move(change));
    }
    return changes;
}

// Runs a change on the image; the overload below does the same to the twin. Tests call both with
// the same change, in the same order, or the comparison means nothing.
DosError apply(BlockDevice& device, const Change& change)
{
    return change.zero ? device.zero(change.at, change.data.size()) : device.write(change.at, change.data);
}

// The replacement is as long as what it replaces, so the twin keeps its size as long as the change
// lies inside it.
void apply(std::string& twin, const Change& change)
{
    twin.replace(static_cast<std::size_t>(change.at), change.data.size(),
        change.zero ? std::string(change.data.size(), '\0') : change.data);
}

struct Layout {
    std::string options;
    bool converted; // from a patterned raw disk, else created empty
};

// Each layout gets 60 changes, with a read elsewhere after each one to catch damage away from the
// write. Then QEMU checks and reads the image, and a fresh read-only open must give the same disk.
TEST_F(Qcow2Test, RandomWrites_QemuReadsTheTwinAndChecksClean)
{
    // The layouts run from 512-byte clusters, where the tables are small and many, to 2 MB ones,
    // where the whole disk is two clusters. Counts are 1, 8, 16 or 64 bits wide, 16 being the
    // default; counts below a byte need packing, and converted images bring clusters and holes to
    // write over.
    const Layout layouts[] = {
        { "compat=0.10,cluster_size=512", false },
        { "compat=0.10,cluster_size=65536", true },
        { "compat=1.1,cluster_size=512,refcount_bits=64", true },
        { "compat=1.1,cluster_size=4096", false },
        { "compat=1.1,cluster_size=4096,refcount_bits=1", true },
        { "compat=1.1,cluster_size=65536,refcount_bits=8", false },
        { "compat=1.1,cluster_size=2M", true },
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.options + (layout.converted ? " converted" : " created"));
        std::string twin = layout.converted ? patterned() : std::string(disk_size, '\0');
        if (layout.converted)
            convert(layout.options, twin);
        else
            create(layout.options);
        // The header holds the power of two: 16 there means 65536 bytes.
        std::uint64_t cluster = std::uint64_t(1) << header_field(20, 4);
        {
            auto opened = open();
            ASSERT_TRUE(opened->device) << opened->refusal;
            BlockDevice& device = *opened->device;
            ASSERT_EQ(device.size(), disk_size);
            // A generator apart from the one that makes the changes, so the reads fall in places
            // unrelated to the last write.
            std::mt19937 random(7);
            for (const auto& change : random_changes(cluster, 60, 11)) {
                ASSERT_EQ(apply(device, change), DosError::none) << change.at;
                apply(twin, change);
                // 70000 bytes is more than 64 KB, so in all layouts but the 2 MB one each read
                // crosses a cluster border.
                std::uint64_t at = random() % (disk_size - 70000);
                std::string read;
                ASSERT_TRUE(device.read(at, 70000, read));
                // Comparing inside ASSERT_TRUE, here and below, keeps a failure from printing
                // whole disks of binary data as ASSERT_EQ would.
                ASSERT_TRUE(read == twin.substr(static_cast<std::size_t>(at), 70000)) << at;
            }
            ASSERT_EQ(device.flush(), DosError::none);
        }
        EXPECT_EQ(check(), 0);
        EXPECT_TRUE(disk() == twin);
        // Needs the out.raw that disk() has just written. The compare is a second opinion from
        // QEMU on the same image.
        auto compared = qemu_img({ "compare", "-q", "-f", "qcow2", "-F", "raw", image_, path("out.raw") });
        EXPECT_TRUE(compared.ok()) << compared.out;
        // Read again from a fresh open, as a later run would.
        auto again = open(false);
        ASSERT_TRUE(again->device) << again->refusal;
        std::string whole;
        ASSERT_TRUE(again->device->read(0, disk_size, whole));
        EXPECT_TRUE(whole == twin);
    }
}

// Fills the disk from start to end until the file outgrows what its refcount table can count, then
// looks at the header to see that a larger table stands elsewhere.
TEST_F(Qcow2Test, RefcountTable_GrowsToTheEndAndFreesTheOldOne)
{
    // 512-byte clusters of 64-bit counts: one table cluster counts 2 MB of file.
    create("compat=1.1,cluster_size=512,refcount_bits=64");
    // Taken before the first write, to be compared with the offset after the table has moved.
    std::uint64_t old_table = header_field(48, 8);
    std::string twin(disk_size, '\0');
    {
        auto opened = open();
        ASSERT_TRUE(opened->device) << opened->refusal;
        // 86 writes: 85 of 48 KB, then the last 16 KB of the disk. The letter changes with each
        // write, 'a' to 'z' and round again, so a cluster placed wrongly shows.
        for (std::uint64_t at = 0; at < disk_size; at += 48 * 1024) {
            std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(48 * 1024, disk_size - at)),
                static_cast<char>('a' + at / 48 / 1024 % 26));
            ASSERT_EQ(opened->device->write(at, data), DosError::none) << at;
            twin.replace(static_cast<std::size_t>(at), data.size(), data);
        }
    }
    EXPECT_NE(header_field(48, 8), old_table);
    EXPECT_GT(header_field(56, 4), 1u);
    // Exit 0 also means no leak, so the clusters of the old table must have been given back.
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(disk() == twin);
}

// After the snapshot, its clusters are shared with the disk, so a write in place would alter both.
// The test reads both disks back through QEMU: one must show the changes, the other none.
TEST_F(Qcow2Test, Snapshot_WritesGoToCopiesAndTheSnapshotKeepsTheOldDisk)
{
    for (const char* options : { "compat=1.1,cluster_size=4096", "compat=0.10,cluster_size=512" }) {
        SCOPED_TRACE(options);
        std::string old_disk = patterned();
        convert(options, old_disk);
        ASSERT_TRUE(qemu_img({ "snapshot", "-c", "s1", image_ }).ok());
        std::string twin = old_disk;
        {
            auto opened = open();
            ASSERT_TRUE(opened->device) << opened->refusal;
            // The sizes are worked out from 4096 for both images, so at 512-byte clusters one
            // change may span 12288 bytes, some 24 clusters.
            for (const auto& change : random_changes(4096, 40, 5)) {
                ASSERT_EQ(apply(*opened->device, change), DosError::none);
                apply(twin, change);
            }
            // The same clusters again: now the disk's own.
            for (const auto& change : random_changes(4096, 10, 5)) {
                ASSERT_EQ(apply(*opened->device, change), DosError::none);
                apply(twin, change);
            }
        }
        EXPECT_EQ(check(), 0);
        EXPECT_TRUE(disk() == twin);
        EXPECT_TRUE(disk("s1") == old_disk);
    }
}

// Each change in turn, the host stopped after every one of its writes: the
// image checks with no error (leaks are all a stop may leave), the snapshot
// keeps its disk, and every cluster of the disk is as before the change that
// was stopped or as after it.
TEST_F(Qcow2Test, Killed_AfterAnyHostWriteLeavesTheDiskBeforeOrAfter)
{
    // One image and the changes run on it; the whole list is run again for each budget of host
    // writes.
    struct Case {
        std::string options;
        std::uint64_t size;
        bool converted; // from a patterned disk with a zero second half, else created empty
        std::string before; // qemu-io's commands on the image first
        bool snapshot;
        std::vector<Change> changes;
    };
    auto fill = [](std::uint64_t at, std::size_t length, char c) {
        return Change { false, at, std::string(length, c) };
    };
    // In the first case the 160 KB fill needs 320 new clusters, while a 512-byte block of 16-bit
    // counts covers 256. In the second, 1900 KB already written and 200 KB more pass the 2048 KB
    // one table cluster counts. In the third, 5100 lies in the same 4 KB cluster as 5000, copied
    // by then.
    const std::vector<Case> cases = {
        // 512-byte clusters: in place, a new cluster, a missing L2 table, two
        // clusters at once, then enough to need a new refcount block.
        { "compat=0.10,cluster_size=512", 1024 * 1024, true, "", false,
            { fill(1000, 100, 'a'), fill(256 * 512 + 700, 50, 'b'), fill(384 * 512, 512, 'c'),
                fill(127 * 512 + 300, 600, 'd'), fill(600 * 1024, 160 * 1024, 'e'),
                Change { true, 0, std::string(2048, '\0') } } },
        // 64-bit counts: one table cluster counts 2 MB of file, nearly used
        // up first, so that the table moves in the middle of a write.
        { "compat=1.1,cluster_size=512,refcount_bits=64", 2304 * 1024, false, "write -P 0x55 0 1900k", false,
            { fill(2 * 1024 * 1024, 200 * 1024, 'f'), fill(900, 20, 'g') } },
        // A snapshot: the L2 table and the data cluster copied, then a
        // cluster of the copied table, then a zeroed one.
        { "compat=1.1,cluster_size=4096", 1024 * 1024, true, "", true,
            { fill(5000, 300, 'h'), fill(9000, 5000, 'i'), fill(5100, 10, 'j'),
                Change { true, 0, std::string(8192, '\0') } } },
    };
    const std::string base = path("base.qcow2");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.options);
        // Without qemu-io just this case is passed over; the others still run.
        if (!test.before.empty() && !disk_tools::installed("qemu-io"))
            continue;
        if (test.converted) {
            std::string half = patterned(test.size);
            // The zero half is left unallocated by the conversion, which gives the large fill at
            // 600 KB fresh clusters to take.
            half.replace(half.size() / 2, half.size() / 2, std::string(half.size() / 2, '\0'));
            convert(test.options, half);
        } else {
            create(test.options, test.size);
        }
        if (!test.before.empty()) {
            ASSERT_TRUE(disk_tools::run("qemu-io", { "-f", "qcow2", "-c", test.before, image_ }).ok());
        }
        if (test.snapshot) {
            ASSERT_TRUE(qemu_img({ "snapshot", "-c", "s1", image_ }).ok());
        }
        // Taken once the image is fully prepared, snapshot included, so each budget starts from
        // the same bytes.
        fs::copy_file(image_, base, fs::copy_options::overwrite_existing);
        const std::uint64_t table = header_field(48, 8), cluster = std::uint64_t(1) << header_field(20, 4);
        const std::string original = disk();
        // states[i] is the disk before change i and states[i + 1] the disk after it, so n changes
        // give n + 1 states and the last is the finished disk.
        std::vector<std::string> states { original };
        for (const auto& change : test.changes) {
            states.push_back(states.back());
            apply(states.back(), change);
        }
        // Budget 0 stops at the first host write, and each round lets one more through. The loop
        // ends at the first budget that carries all the changes.
        for (int budget = 0; budget < 400; ++budget) {
            SCOPED_TRACE(budget);
            fs::copy_file(base, image_, fs::copy_options::overwrite_existing);
            // The number of changes stands for "none was stopped"; a smaller value is the index of
            // the change that failed, and it also ends the loop over the changes.
            std::size_t stopped = test.changes.size();
            {
                auto opened = open();
                ASSERT_TRUE(opened->device) << opened->refusal;
                // Set after the open and taken back to -1 before the image closes, so that the
                // budget is spent on the changes alone.
                platform::fat::set_write_budget_for_tests(budget);
                for (std::size_t i = 0; i < test.changes.size() && stopped == test.changes.size(); ++i) {
                    if (apply(*opened->device, test.changes[i]) != DosError::none)
                        stopped = i;
                }
                platform::fat::set_write_budget_for_tests(-1);
            }
            int status = check_status();
            // Leaks, exit 3, are accepted from a stopped run and not from a finished one.
            // Corruption, exit 2, is accepted from neither.
            EXPECT_TRUE(status == 0 || (status == 3 && stopped < test.changes.size())) << status;
            std::string now = disk();
            ASSERT_EQ(now.size(), original.size());
            if (test.snapshot) {
                EXPECT_TRUE(disk("s1") == original);
            }
            if (stopped == test.changes.size()) {
                EXPECT_TRUE(now == states.back());
                // The case prepared with qemu-io is the one meant to move the refcount table; an
                // unchanged offset would mean that path had not been tried.
                if (!test.before.empty()) {
                    EXPECT_NE(header_field(48, 8), table) << "the refcount table moved";
                }
                break;
            }
            // Compared by cluster because a change over several may stop between them. The 600
            // bytes at 127 * 512 + 300 cover clusters 127 and 128: one may be new and the other
            // old, but neither may be a mix.
            for (std::size_t at = 0; at < now.size(); at += cluster) {
                std::string_view part = std::string_view(now).substr(at, cluster);
                ASSERT_TRUE(part == std::string_view(states[stopped]).substr(at, cluster)
                    || part == std::string_view(states[stopped + 1]).substr(at, cluster))
                    << "change " << stopped << ", cluster at " << at;
            }
        }
    }
}

// Records the host writes and flushes of a single small write and pins their order and sizes. The
// entry that makes the cluster visible comes last, after a flush, so a stop before it leaves a
// leak and not a pointer to missing data.
TEST_F(Qcow2Test, HostWrites_OnlyTheEntriesThatChangeAndAFlushBeforeTheyPoint)
{
    convert("compat=1.1,cluster_size=65536", patterned());
    // The file's size before the write tells where the new cluster has to be appended.
    std::uint64_t end = fs::file_size(image_);
    auto opened = open();
    ASSERT_TRUE(opened->device) << opened->refusal;
    std::vector<platform::fat::HostStep> steps;
    platform::fat::record_host_steps_for_tests(&steps);
    // A sector in an unallocated cluster: the cluster, its count, its entry.
    ASSERT_EQ(opened->device->write(2 * 65536 + 512, std::string(512, 'x')), DosError::none);
    // Recording ends before the device closes, so that steps taken on closing are not counted
    // among the four.
    platform::fat::record_host_steps_for_tests(nullptr);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_FALSE(steps[0].flush);
    // The end rounded up to a whole cluster: 327681 would give 393216, while an end already on a
    // border stays as it is.
    EXPECT_EQ(steps[0].at, (end + 65535) / 65536 * 65536);
    // The 512 bytes go out with the rest of their cluster in one write, since the new cluster is
    // to be read as a whole from then on.
    EXPECT_EQ(steps[0].length, 65536u);
    EXPECT_EQ(steps[1].length, 2u) << "one 16-bit count";
    EXPECT_TRUE(steps[2].flush);
    EXPECT_EQ(steps[3].length, 8u) << "one L2 entry";
    opened.reset();
    EXPECT_EQ(check(), 0);
}

// A writer stopped after counting a cluster past the end of the file, before
// writing it: the cluster is not taken again.
TEST_F(Qcow2Test, CountedPastTheEnd_NotAppendedOver)
{
    create("compat=1.1,cluster_size=65536");
    // The index of the first cluster wholly past the end of the file, which is where an append
    // would go if the counts were not asked.
    std::uint64_t next = (fs::file_size(image_) + 65535) / 65536;
    // The header gives the refcount table, and the table's first eight bytes give the first block
    // of counts.
    std::uint64_t block = platform::fat::get_be(bytes(image_).substr(header_field(48, 8), 8), 0, 8);
    // Counts are 16 bits and big-endian here, so cluster 3, say, has its count at block + 6. The
    // length is passed because the string starts with a zero byte.
    poke(image_, block + next * 2, std::string("\0\x01", 2));
    ASSERT_EQ(check(), 0) << "QEMU does not look past the end either";
    {
        auto opened = open();
        ASSERT_TRUE(opened->device) << opened->refusal;
        ASSERT_EQ(opened->device->write(70000, "after"), DosError::none);
    }
    EXPECT_EQ(check_status(), 3) << "the counted cluster is inside the file now, leaked as before";
    EXPECT_EQ(disk().substr(70000, 5), "after");
}

// A cluster with the zero flag reads as zeros even where it still has a place in the file with old
// data in it. A small write into one must leave the rest of the cluster zero and not bring that
// data back.
TEST_F(Qcow2Test, ZeroFlag_ReadsAsZerosAndIsWrittenOverWhole)
{
    if (!disk_tools::installed("qemu-io"))
        GTEST_SKIP() << "qemu-io is not installed";
    std::string twin = patterned();
    convert("compat=1.1,cluster_size=4096", twin);
    // Zero flags kept on an allocated cluster and on an unallocated one.
    ASSERT_TRUE(disk_tools::run("qemu-io", { "-f", "qcow2", "-c", "write -z 0 8192", image_ }).ok());
    ASSERT_TRUE(disk_tools::run("qemu-io", { "-f", "qcow2", "-c", "write -z -u 16384 4096", image_ }).ok());
    twin.replace(0, 8192, std::string(8192, '\0'));
    twin.replace(16384, 4096, std::string(4096, '\0'));
    // With the size from before, a zeroing that allocated new clusters would show as growth.
    std::uint64_t size = fs::file_size(image_);
    {
        auto opened = open();
        ASSERT_TRUE(opened->device) << opened->refusal;
        std::string read;
        ASSERT_TRUE(opened->device->read(0, 65536, read));
        EXPECT_TRUE(read == twin.substr(0, 65536));
        ASSERT_EQ(opened->device->zero(0, 8192), DosError::none);
        EXPECT_EQ(fs::file_size(image_), size) << "clusters that read as zeros are left alone";
        // One write into each kind of flagged cluster: 100 and 5000 fall in clusters 0 and 1,
        // which kept their place, and 16394 in cluster 4, which has none.
        for (std::uint64_t at : { 100, 5000, 16384 + 10 }) {
            ASSERT_EQ(opened->device->write(at, "data"), DosError::none);
            twin.replace(at, 4, "data");
        }
        ASSERT_TRUE(opened->device->read(0, 65536, read));
        EXPECT_TRUE(read == twin.substr(0, 65536));
    }
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(disk() == twin);
}

TEST_F(Qcow2Test, ReadOnly_WritesAnswerWriteProtected)
{
    convert("compat=1.1", patterned());
    std::string before = bytes(image_);
    auto opened = open(false);
    ASSERT_TRUE(opened->device) << opened->refusal;
    EXPECT_EQ(opened->device->write(0, "x"), DosError::write_protected);
    EXPECT_EQ(opened->device->zero(0, 512), DosError::write_protected);
    // The write lies past the end as well, so this also pins which answer wins: write protection
    // comes before the range.
    EXPECT_EQ(opened->device->write(disk_size, "x"), DosError::write_protected);
    std::string read;
    // Eleven bytes from ten before the end: one byte too many fails the whole read, with no
    // shortened answer.
    EXPECT_FALSE(opened->device->read(disk_size - 10, 11, read));
    EXPECT_TRUE(bytes(image_) == before);
}

// An autoclear bit vouches for extra data, here a bitmap, that a writer unaware of it would make
// stale. Such a writer has to clear the bit, while a reader must leave it alone.
TEST_F(Qcow2Test, AutoclearBits_ClearedBeforeTheFirstWrite)
{
    if (!qemu_img({ "create", "-q", "-f", "qcow2", image_, "4M" }).ok()
        || !qemu_img({ "bitmap", "--add", image_, "b0" }).ok())
        GTEST_SKIP() << "qemu-img cannot add a bitmap";
    // Bit 0 is the one for bitmaps; without it set the rest of the test would prove nothing.
    ASSERT_EQ(header_field(88, 8), 1u);
    auto opened = open();
    ASSERT_TRUE(opened->device) << opened->refusal;
    std::string read;
    ASSERT_TRUE(opened->device->read(0, 512, read));
    EXPECT_EQ(header_field(88, 8), 1u) << "reading changes nothing";
    ASSERT_EQ(opened->device->write(0, "x"), DosError::none);
    EXPECT_EQ(header_field(88, 8), 0u);
    opened.reset();
    // QEMU then holds the bitmaps stale and their clusters leaked: no error.
    EXPECT_NE(check_status(), 2);
    EXPECT_EQ(disk().substr(0, 2), std::string("x\0", 2));
}

// Each case makes an image that must be refused, opens it for writing, and looks for pieces of the
// message. Opening it writable is what gives the byte comparison its point.
TEST_F(Qcow2Test, Refused_ByNameWithTheWayOutAndNotWritten)
{
    struct Case {
        std::string what;
        std::function<void()> make;
        std::vector<std::string> said;
    };
    // Sets one more incompatible bit and keeps those already there. It needs compat=1.1, as the
    // older header has no such field; bit 9 adds 0x200 to the big-endian value at offset 72.
    auto set_incompatible = [&](unsigned bit) {
        create("compat=1.1");
        std::string field(8, '\0');
        platform::fat::put_be(field, 0, 8, header_field(72, 8) | (std::uint64_t(1) << bit));
        poke(image_, 72, field);
    };
    const std::vector<Case> cases = {
        { "backing file",
            [&] {
                ASSERT_TRUE(qemu_img({ "create", "-q", "-f", "qcow2", path("base.qcow2"), "4M" }).ok());
                ASSERT_TRUE(
                    qemu_img({ "create", "-q", "-f", "qcow2", "-b", "base.qcow2", "-F", "qcow2", image_ })
                        .ok());
            },
            { "is a qcow2 image with a backing file (base.qcow2); Kestrine reads only self-contained images: "
              "qemu-img convert -O qcow2 pc.qcow2 pc-whole.qcow2" } },
        { "encryption",
            [&] {
                // LUKS times its key derivation by the CPU clock, which
                // qemu-img at times cannot read: then the older AES.
                bool made = false;
                for (const char* format : { "luks", "luks", "luks", "aes" }) {
                    // Once one try has worked, the short circuit skips the rest, so the finished
                    // image is not made again.
                    made = made
                        || qemu_img(
                            { "create", "-q", "-f", "qcow2", "--object", "secret,id=sec0,data=pass", "-o",
                                std::string("encrypt.format=") + format + ",encrypt.key-secret=sec0"
                                    + (format[0] == 'l' ? ",encrypt.iter-time=10" : ""),
                                image_, "4M" })
                               .ok();
                }
                ASSERT_TRUE(made);
            },
            { "is an encrypted qcow2 image (",
                "Kestrine reads only unencrypted images: qemu-img convert --object secret",
                "file.filename=pc.qcow2", "pc-whole.qcow2" } },
        { "compressed clusters", [&] { convert("compat=1.1", patterned(), { "-c" }); },
            { "is a qcow2 image with compressed clusters",
                "without -c: qemu-img convert -O qcow2 pc.qcow2" } },
        { "external data file", [&] { create("compat=1.1,data_file=" + path("pc.data")); },
            { "is a qcow2 image whose data lies in an external file (" + path("pc.data") + ")",
                "qemu-img convert -O qcow2 pc.qcow2 pc-whole.qcow2" } },
        { "extended L2 entries", [&] { create("compat=1.1,extended_l2=on"); },
            { "is a qcow2 image with extended L2 entries", "-o extended_l2=off pc.qcow2 pc-whole.qcow2" } },
        { "dirty bit", [&] { set_incompatible(0); },
            { "is a qcow2 image that was not closed cleanly: qemu-img check -r all pc.qcow2" } },
        { "corrupt bit", [&] { set_incompatible(1); }, { "marked corrupt: qemu-img check -r all pc.qcow2" } },
        { "unknown incompatible bit", [&] { set_incompatible(9); },
            { "features Kestrine does not know (incompatible bit 9)" } },
        { "qcow version 1",
            [&] {
                ASSERT_TRUE(qemu_img({ "create", "-q", "-f", "qcow", image_, "4M" }).ok());
            },
            { "is a qcow image (version 1)", "qemu-img convert -f qcow -O qcow2 pc.qcow2 pc-whole.qcow2" } },
        { "L1 table past the end",
            [&] {
                create("compat=1.1");
                // An offset of 0x100000000, 4 GB into a file that is far smaller.
                poke(image_, 40, std::string("\0\0\0\x01\0\0\0\0", 8));
            },
            { "is a damaged qcow2 image: its L1 table lies outside the file; qemu-img check -r all pc.qcow2 "
              "may repair it" } },
        { "tables sharing a cluster",
            [&] {
                create("compat=1.1");
                std::string field(8, '\0');
                platform::fat::put_be(field, 0, 8, header_field(48, 8));
                // The L1 table offset now equals the refcount table's, so both tables claim the
                // same cluster.
                poke(image_, 40, field);
            },
            { "is a damaged qcow2 image: two of its tables share a cluster" } },
        { "cluster bits",
            [&] {
                create("compat=0.10");
                // 0x1f is 31, which would mean clusters of 2 GB.
                poke(image_, 20, std::string("\0\0\0\x1f", 4));
            },
            { "is a damaged qcow2 image: its cluster size" } },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        fs::remove(image_);
        test.make();
        // An ASSERT inside make() leaves just that lambda, so without this the test would go on
        // with an image that was not made.
        if (HasFatalFailure())
            return;
        std::string before = bytes(image_);
        auto opened = open();
        EXPECT_FALSE(opened->device);
        for (const auto& text : test.said)
            EXPECT_NE(opened->refusal.find(text), std::string::npos) << opened->refusal;
        // Closes the image first, so that anything written on closing is caught by the comparison
        // too.
        opened.reset();
        EXPECT_TRUE(bytes(image_) == before);
    }
}

// zstd sets an incompatible bit even when no cluster is compressed. Such an image holds nothing
// unreadable, so it must open and take writes where an unknown bit would refuse it.
TEST_F(Qcow2Test, CompressionTypeBit_HarmlessWithoutCompressedClusters)
{
    if (!qemu_img({ "create", "-q", "-f", "qcow2", "-o", "compression_type=zstd", image_, "4M" }).ok())
        GTEST_SKIP() << "qemu-img has no zstd";
    ASSERT_EQ(header_field(72, 8) & 8, 8u);
    {
        auto opened = open();
        ASSERT_TRUE(opened->device) << opened->refusal;
        ASSERT_EQ(opened->device->write(4096, "zstd"), DosError::none);
    }
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(disk().substr(4096, 4), "zstd");
}

// The whole path at once: the FAT engine on top of the qcow2 device. The result is judged by tools
// that share no code with it, fsck and mtools, on a raw copy made by QEMU.
TEST_F(Qcow2Test, FatVolume_WrittenThroughTheImageDrive)
{
    if (!disk_tools::installed("mkfs.fat") || !disk_tools::installed("mtype"))
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    std::string raw = path("fat.raw");
    store(raw, std::string(40 * 1024 * 1024, '\0'));
    ASSERT_TRUE(disk_tools::run("mkfs.fat", { "-F", "16", "-n", "QCOW", raw }).ok());
    ASSERT_TRUE(qemu_img({ "convert", "-q", "-f", "raw", "-O", "qcow2", raw, image_ }).ok());
    const std::string config = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=30\r\n";
    // Longer than 64 KB, qemu-img's default cluster, so the file cannot fit within one.
    const std::string big(70000, 'b');
    {
        auto drive = platform::make_image_drive(image_);
        ASSERT_EQ(drive->status(), DosError::none);
        ASSERT_EQ(drive->write_file({ "CONFIG.SYS" }, config), DosError::none);
        ASSERT_EQ(drive->write_file({ "BIG.DAT" }, big), DosError::none);
        std::string back;
        ASSERT_EQ(drive->read_file({ "CONFIG.SYS" }, back), DosError::none);
        EXPECT_EQ(back, config);
    }
    EXPECT_EQ(check(), 0);
    // fsck and mtools read raw volumes, so the disk as QEMU sees it replaces the raw file the
    // image was made from.
    store(raw, disk());
    auto checked = disk_tools::fsck(raw);
    EXPECT_TRUE(checked.ok()) << checked.out << checked.err;
    EXPECT_EQ(disk_tools::mtool("mtype", raw, { "::CONFIG.SYS" }).out, config);
    EXPECT_TRUE(disk_tools::mtool("mtype", raw, { "::BIG.DAT" }).out == big);
}

} // namespace
