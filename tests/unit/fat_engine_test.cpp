// The units of the FAT engine, each on its own: BPBs, serial numbers, FAT
// entries and chains, directory entries, containers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fat/boot_sector.h"
#include "platform/fat/bpb.h"
#include "platform/fat/bytes.h"
#include "platform/fat/container.h"
#include "platform/fat/directory_entry.h"
#include "platform/fat/fat_table.h"
#include "platform/fat/format_layout.h"
#include "platform/fat/image_file.h"

namespace {

using namespace platform::fat;

// Builds boot sectors, FATs, directory entries and disk images by hand or with the engine's own
// writers, passes them to its readers and checks what comes back. The refusal tests start from a
// sector known to parse and overwrite one field at a time in a fresh copy, so that a refusal can
// be laid to that field. The FAT tests change one table step by step, so each expectation there
// depends on the writes before it. Most tests run in memory; the container test writes a temporary
// file, opens it anew for each layout and removes it at the end.
std::string sector_of(const Bpb& bpb) { return formatted_boot_sector({}, bpb, 0, 0x12345678, "LABEL"); }

TEST(FatBpb, EveryStandardFloppyParsesBackAsItWasWritten)
{
    for (std::uint64_t kilobytes : { 160, 180, 320, 360, 720, 1200, 1440, 2880 }) {
        SCOPED_TRACE(kilobytes);
        auto bpb = standard_floppy_bpb(kilobytes * 1024);
        ASSERT_TRUE(bpb);
        EXPECT_EQ(bpb->volume_bytes(), kilobytes * 1024);
        EXPECT_EQ(bpb->fat_bits(), 12);
        auto parsed = parse_bpb(sector_of(*bpb));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->sectors_per_fat, bpb->sectors_per_fat);
        EXPECT_EQ(parsed->cluster_count(), bpb->cluster_count());
    }
    // 1000 KB matches none of the floppy formats, and the result is empty rather than the nearest
    // format.
    EXPECT_FALSE(standard_floppy_bpb(1000 * 1024));
}

TEST(FatBpb, HardDisksGetFat12Below16MegabytesAndDosClusterSizesAbove)
{
    // The cluster size has to keep the count within the FAT's width. 10 MB is 20480 sectors, at 8
    // a cluster 2560 clusters, few enough for FAT12; 20 MB at 4 gives about 10240, which needs
    // FAT16; 2000 MB at 64 gives about 64000, close to the most that FAT16 can number.
    struct Case {
        std::uint32_t megabytes;
        int bits;
        std::uint32_t sectors_per_cluster;
    } cases[] = { { 1, 12, 8 }, { 4, 12, 8 }, { 10, 12, 8 }, { 20, 16, 4 }, { 100, 16, 4 }, { 200, 16, 8 },
        { 400, 16, 16 }, { 1000, 16, 32 }, { 2000, 16, 64 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.megabytes);
        // The size goes in as 512-byte sectors, 2048 to the megabyte; the second argument comes
        // back as the hidden sectors.
        auto bpb = hard_disk_bpb(c.megabytes * 2048, 63);
        ASSERT_TRUE(bpb);
        EXPECT_EQ(bpb->fat_bits(), c.bits);
        EXPECT_EQ(bpb->sectors_per_cluster, c.sectors_per_cluster);
        EXPECT_EQ(bpb->media, 0xF8u);
        EXPECT_EQ(bpb->hidden_sectors, 63u);
        EXPECT_TRUE(parse_bpb(sector_of(*bpb))) << "a BPB the reader takes";
    }
    // 8388608 sectors, even at 64 to a cluster, would make about 131072 clusters, twice what 16
    // bits can number.
    EXPECT_FALSE(hard_disk_bpb(4096u * 2048, 0)) << "4 GB is past FAT16";
}

TEST(FatBpb, FieldsOutOfRangeAreNoVolume)
{
    std::string good = sector_of(*standard_floppy_bpb(1474560));
    // Offsets count from the start of the sector and the values are little-endian, so 00 03 at 11
    // reads as 768 and 00 01 as 256. Values holding a zero byte are given an explicit length,
    // since a plain literal would end at that byte.
    struct Case {
        const char* what;
        std::size_t at;
        std::string bytes;
    } cases[] = {
        { "bytes per sector not a power of two", 11, std::string("\x00\x03", 2) },
        { "bytes per sector too small", 11, std::string("\x00\x01", 2) },
        { "sectors per cluster not a power of two", 13, "\x03" },
        { "no reserved sector", 14, std::string("\x00\x00", 2) },
        { "three FATs", 16, "\x03" },
        { "no root entries beside a 16-bit FAT size", 17, std::string("\x00\x00", 2) },
        { "unknown media byte", 21, "\x12" },
        { "FAT too small for the clusters", 22, std::string("\x01\x00", 2) },
        { "no sectors", 19, std::string("\x00\x00", 2) },
        { "FATs and root past the end", 19, std::string("\x10\x00", 2) },
    };
    // The untouched sector must parse first, or the refusals below would prove nothing.
    ASSERT_TRUE(parse_bpb(good));
    for (const auto& c : cases) {
        std::string sector = good;
        // As many bytes are replaced as are put in, so the sector keeps its length and the later
        // fields their offsets.
        sector.replace(c.at, c.bytes.size(), c.bytes);
        EXPECT_FALSE(parse_bpb(sector)) << c.what;
    }
    // A floppy's BPB fields all lie within these 100 bytes, yet a sector cut short is refused.
    EXPECT_FALSE(parse_bpb(good.substr(0, 100)));
}

// A FAT32 boot sector as mkfs.fat lays one out over 40 MB of 512-byte clusters.
std::string fat32_sector()
{
    // The fields not set below stay zero, and some must: the root entries at 17, the 16-bit sector
    // count at 19 and the 16-bit FAT size at 22 are zero on FAT32, which sends the reader to the
    // 32-bit fields at 32 and 36.
    std::string sector(512, '\0');
    sector.replace(0, 3, "\xEB\x58\x90");
    put16(sector, 11, 512);
    sector[13] = 1;
    put16(sector, 14, 32); // reserved sectors
    sector[16] = 2;
    sector[21] = '\xF8';
    put32(sector, 32, 80000);
    // 80000 - 32 - 2 * 616 leaves 78736 sectors, one to a cluster. With the two reserved entries
    // that is 78738 entries of 4 bytes, or 314952 bytes, just over 615 sectors.
    put32(sector, 36, 616); // sectors per FAT: 78736 clusters need 616
    put32(sector, 44, 2); // root cluster
    put16(sector, 48, 1); // FSInfo
    put16(sector, 50, 6); // backup boot sector
    sector[64] = '\x80';
    sector[66] = '\x29';
    // Both texts are padded with spaces to the full width of their fields, 11 and 8 bytes, so the
    // replacement moves nothing behind them.
    sector.replace(71, 11, "HARD DISK  ");
    sector.replace(82, 8, "FAT32   ");
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

TEST(FatBpb, Fat32ByItsLayoutWithItsFieldsInRange)
{
    auto bpb = parse_bpb(fat32_sector());
    ASSERT_TRUE(bpb);
    EXPECT_TRUE(bpb->fat32);
    EXPECT_EQ(bpb->fat_bits(), 32);
    EXPECT_EQ(bpb->cluster_count(), 78736u);
    EXPECT_EQ(bpb->data_start(), 32u + 2 * 616);
    EXPECT_EQ(bpb->root_cluster, 2u);
    EXPECT_EQ(bpb->fsinfo_sector, 1u);
    EXPECT_TRUE(bpb->mirrored());

    // Clusters are numbered from 2, so the last of 78736 is 78737, or 13391h, stored as 91 33 01
    // 00. The reserved sectors are 0 to 31, which makes 20h the first number out of range. In the
    // flags at 40, bit 7 turns mirroring off and the low bits number the FAT in use from 0, so 81h
    // means the second FAT and 82h a third that is not there. 4E20h is 20000 sectors, leaving
    // 18736 clusters, a count that would otherwise mean FAT16.
    struct Case {
        const char* what;
        std::size_t at;
        std::string bytes;
        bool taken;
    } cases[] = {
        { "root cluster 0", 44, std::string("\x00", 1), false },
        { "root cluster 1", 44, "\x01", false },
        { "root cluster the last one", 44, std::string("\x91\x33\x01\x00", 4), true },
        { "root cluster past the last one", 44, std::string("\x92\x33\x01\x00", 4), false },
        { "FSInfo sector past the reserved ones", 48, std::string("\x20\x00", 2), false },
        { "no FSInfo sector (FFFFh)", 48, "\xFF\xFF", true },
        { "backup boot sector past the reserved ones", 50, std::string("\x40\x00", 2), false },
        { "version 0.1", 42, std::string("\x01\x00", 2), false },
        { "version 1.0", 42, std::string("\x00\x01", 2), false },
        { "FAT 1 alone in use", 40, std::string("\x81\x00", 2), true },
        { "FAT 2 in use of two", 40, std::string("\x82\x00", 2), false },
        { "no sectors per FAT", 36, std::string(4, '\0'), false },
        { "FAT too small for the clusters", 36, std::string("\x00\x02\x00\x00", 4), false },
        { "a fixed root beside no FAT size", 17, std::string("\x00\x02", 2), false },
        { "few clusters: FAT32 all the same", 32, std::string("\x20\x4E\x00\x00", 4), true },
        { "clusters past 28 bits", 32, "\xFF\xFF\xFF\xFF", false },
    };
    for (const auto& c : cases) {
        std::string sector = fat32_sector();
        sector.replace(c.at, c.bytes.size(), c.bytes);
        // With 616 sectors per FAT this case would be refused for a FAT too small. 02000000h
        // sectors hold 2^32 entries, so the cluster count, still far above 2^28, is what remains
        // to refuse.
        if (std::string(c.what) == "clusters past 28 bits")
            put32(sector, 36, 0x02000000); // a FAT big enough for them
        auto parsed = parse_bpb(sector);
        EXPECT_EQ(parsed.has_value(), c.taken) << c.what;
        if (parsed) {
            EXPECT_EQ(parsed->fat_bits(), 32) << c.what;
        }
    }
    // The table above checks only that such a sector is taken; here the flags must also come out
    // as the second FAT, with no mirroring.
    std::string alone = fat32_sector();
    put16(alone, 40, 0x81);
    EXPECT_EQ(parse_bpb(alone)->active_fat(), 1u);
    EXPECT_FALSE(parse_bpb(alone)->mirrored());
}

TEST(FatBootSector, SerialAsDosDerivesIt)
{
    // The first case worked through: 783 + 7720 = 8503, or 2137h, for the upper half and 2580 +
    // 1994 = 4574, or 11DEh, for the lower, which makes 213711DEh.
    struct Case {
        int year, month, day, hour, minute, second, hundredths;
        std::uint32_t serial;
    } cases[] = {
        // (month*256 + day) + (second*256 + hundredths) : (hour*256 + minute) + year
        { 1994, 3, 15, 10, 20, 30, 40, ((3 * 256 + 15 + 30 * 256 + 40) << 16) | (10 * 256 + 20 + 1994) },
        { 2026, 12, 31, 23, 59, 59, 99,
            (((12 * 256 + 31 + 59 * 256 + 99) & 0xFFFF) << 16) | (23 * 256 + 59 + 2026) },
        { 2026, 1, 1, 0, 0, 0, 0, ((1 * 256 + 1) << 16) | 2026 },
    };
    for (const auto& c : cases) {
        std::tm local {};
        // std::tm counts years from 1900 and months from 0. It has no field finer than a second,
        // so the hundredths go in as a separate argument.
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        EXPECT_EQ(volume_serial(local, c.hundredths), c.serial) << c.year << "-" << c.month;
    }
}

TEST(FatBootSector, FormattedSectorAndBootCodeAroundTheBpb)
{
    auto bpb = *hard_disk_bpb(40 * 2048, 2048);
    std::string sector = formatted_boot_sector({}, bpb, 0x80, 0xAABBCCDD, "");
    EXPECT_TRUE(looks_bootable(sector)) << "a jump and 55 AA even without code";
    EXPECT_EQ(sector.substr(3, 8), "MSDOS5.0");
    EXPECT_EQ(get32(sector, 39), 0xAABBCCDDu);
    EXPECT_EQ(sector.substr(43, 11), "NO NAME    ");
    EXPECT_EQ(sector.substr(54, 8), "FAT16   ");
    // The filler differs from what the sector holds in the compared ranges, so each comparison
    // shows which of the two inputs a byte came from. The jump and the 55 AA make it look like
    // real boot code.
    std::string code(512, '\xCC');
    code[0] = '\xE9';
    code[510] = '\x55';
    code[511] = '\xAA';
    std::string merged = with_boot_code(sector, code, 0);
    // Bytes 11 to 35 describe the volume and must survive new boot code, or the disk could no
    // longer be read.
    EXPECT_EQ(merged.substr(11, 25), sector.substr(11, 25));
    // The sector was formatted for drive 80h, so a zero here shows that the argument replaced it.
    EXPECT_EQ(merged[36], '\0') << "the drive number asked for";
    EXPECT_EQ(merged.substr(62), code.substr(62));
    EXPECT_FALSE(looks_bootable(std::string(512, '\0')));

    // FAT32's block runs to byte 89, its drive number at 64.
    std::string fat32 = fat32_sector();
    merged = with_boot_code(fat32, code, 0x81);
    // 53 bytes from 11 end at 63, just before the drive number, and 25 bytes from 65 end at 89,
    // the last of the block. The code's own bytes count only from 90 on.
    EXPECT_EQ(merged.substr(11, 53), fat32.substr(11, 53));
    EXPECT_EQ(static_cast<unsigned char>(merged[64]), 0x81);
    EXPECT_EQ(merged.substr(65, 25), fat32.substr(65, 25)) << "label and file system name kept";
    EXPECT_EQ(merged.substr(90), code.substr(90));
}

TEST(FatTable, Fat12Fat16AndFat32EntriesAndChains)
{
    for (int bits : { 12, 16, 32 }) {
        SCOPED_TRACE(bits);
        // 100 clusters need 102 entries, as entries 0 and 1 belong to no cluster: 153 bytes at 12
        // bits, 204 at 16 and 408 at 32.
        FatTable fat(bits, 100, std::string(bits == 12 ? 153 : bits == 16 ? 204 : 408, '\0'));
        std::uint32_t end = fat.end_mark();
        EXPECT_EQ(fat.free_count(), 100u);
        // The values are arbitrary but never zero, running from 74 to 3737, so every cluster
        // counts as used afterwards. All are written before any is read back, because two
        // neighbouring FAT12 entries share a byte and a careless write would damage the one
        // before.
        for (std::uint32_t i = 2; i < 102; ++i)
            fat.set(i, (i * 37) & end);
        for (std::uint32_t i = 2; i < 102; ++i)
            EXPECT_EQ(fat.get(i), (i * 37) & end) << i;
        EXPECT_EQ(fat.free_count(), 0u) << "kept as entries change";
        // 0 can mean that nothing is free, since no cluster has that number.
        EXPECT_EQ(fat.next_free(2), 0u);
        for (std::uint32_t i = 2; i < 102; ++i)
            fat.set(i, 0);
        fat.set(2, 3);
        fat.set(3, 5);
        fat.set(5, end);
        std::vector<std::uint32_t> chain;
        EXPECT_TRUE(fat.chain(2, chain));
        EXPECT_EQ(chain, (std::vector<std::uint32_t> { 2, 3, 5 }));
        // The chain now runs 2, 3, 5 and back to 2; following it has to stop and fail, not go
        // round for ever.
        fat.set(5, 2);
        EXPECT_FALSE(fat.chain(2, chain)) << "a loop";
        fat.set(5, 200);
        EXPECT_FALSE(fat.chain(2, chain)) << "off the disk";
        fat.set(5, 0);
        EXPECT_FALSE(fat.chain(2, chain)) << "into a free cluster";
        EXPECT_FALSE(fat.chain(0, chain));
        // Clusters 2 and 3 still hold links while 5 was set to 0, so two of the 100 are in use.
        // The search includes the cluster it starts from: from 2 it finds 4, from 5 it finds 5
        // itself.
        EXPECT_EQ(fat.free_count(), 98u);
        EXPECT_EQ(fat.next_free(2), 4u);
        EXPECT_EQ(fat.next_free(5), 5u);
        // Taking the changed sectors also clears them, so a second call with no write between
        // finds nothing.
        EXPECT_FALSE(fat.take_dirty_sectors(512).empty());
        EXPECT_TRUE(fat.take_dirty_sectors(512).empty());
        fat.set(101, 7);
        auto span = fat.take_dirty_sectors(128);
        // Entry 101 starts at byte 151, 202 or 404, which falls in 128-byte sector 1, 1 or 3. At
        // none of the widths does it cross into the next sector, hence the count of 1.
        EXPECT_EQ(span.first, std::uint32_t(101 * bits / 8 / 128));
        EXPECT_EQ(span.count, 1u);
    }
}

// Any of the eight highest values ends a chain, not only the one written.
TEST(FatTable, EveryEndMarkEndsAChain)
{
    for (int bits : { 12, 16, 32 }) {
        FatTable fat(bits, 100, std::string(bits == 12 ? 153 : bits == 16 ? 204 : 408, '\0'));
        const std::uint32_t end = fat.end_mark();
        // Clearing the low three bits gives the lowest end mark, FF8h at 12 bits, and the loop
        // runs up to FFFh.
        for (std::uint32_t mark = (end & ~7u); mark <= end; ++mark) {
            SCOPED_TRACE(std::to_string(bits) + " bits, end mark " + std::to_string(mark));
            fat.set(2, 3);
            fat.set(3, mark);
            std::vector<std::uint32_t> chain;
            EXPECT_TRUE(fat.chain(2, chain));
            EXPECT_EQ(chain, (std::vector<std::uint32_t> { 2, 3 }));
        }
        // One below the lowest end mark, FF7h at 12 bits.
        fat.set(3, (end & ~7u) - 1);
        std::vector<std::uint32_t> chain;
        EXPECT_FALSE(fat.chain(2, chain)) << "the bad-cluster mark ends no chain";
    }
}

TEST(FatTable, Fat32MarksAndTheUpperFourBitsKept)
{
    // Sixteen entries of four bytes, the first two reserved, leave clusters 2 to 15, the 14 passed
    // to the table.
    std::string bytes(16 * 4, '\0');
    put32(bytes, 2 * 4, 0xA0000000); // free, with bits above the 28
    put32(bytes, 3 * 4, 0x5FFFFFF8);
    put32(bytes, 4 * 4, 0x0FFFFFF7);
    FatTable fat(32, 14, bytes);
    EXPECT_TRUE(fat.is_free(fat.get(2))) << "the upper bits are no part of the entry";
    EXPECT_TRUE(fat.is_end(fat.get(3)));
    EXPECT_TRUE(fat.is_bad(fat.get(4)));
    // FFF7h marks a bad cluster only at 16 bits; on FAT32 it is an ordinary cluster number.
    EXPECT_FALSE(fat.is_end(0x0FFFFFF7) || fat.is_bad(0xFFF7));
    // Of the 14 clusters, 3 ends a chain and 4 is bad. Cluster 2 counts as free although its
    // stored word is not zero.
    EXPECT_EQ(fat.free_count(), 12u);
    fat.set(2, 3);
    fat.set(3, 0x0FFFFFFF);
    EXPECT_EQ(get32(fat.bytes(), 2 * 4), 0xA0000003u);
    EXPECT_EQ(get32(fat.bytes(), 3 * 4), 0x5FFFFFFFu);
    fat.set(3, 0);
    EXPECT_EQ(get32(fat.bytes(), 3 * 4), 0x50000000u);
    EXPECT_EQ(fat.free_count(), 12u);
    // With 2 in use and 4 bad, the lowest free cluster was 5 until 3 was freed, so any remembered
    // starting point has to move back.
    EXPECT_EQ(fat.next_free(2), 3u) << "a cluster freed below the lowest free one";
}

TEST(FatDirectoryEntry, NamesKindsAndFields)
{
    std::string entry = make_entry(stored_name("CONFIG.SYS"), 0x21, 7, 1234, 0);
    EXPECT_EQ(entry.substr(0, 11), "CONFIG  SYS");
    EXPECT_EQ(entry_name(entry), "CONFIG.SYS");
    EXPECT_EQ(slot_kind(entry), SlotKind::file);
    EXPECT_EQ(entry_start(entry, 16), 7u);
    // 12345h is split in two: 2345h goes into the low word and 1 into the high word at offset 20.
    set_entry_start(entry, 0x12345, 32);
    EXPECT_EQ(entry_start(entry, 32), 0x12345u);
    EXPECT_EQ(get16(entry, 20), 1u) << "FAT32's high word";
    EXPECT_EQ(entry_start(entry, 16), 0x2345u) << "FAT16 reads no high word";
    // A value planted in the high word shows whether a 16-bit write leaves it alone.
    entry[20] = '\x09';
    set_entry_start(entry, 0x10, 16);
    EXPECT_EQ(get16(entry, 20), 9u) << "nor writes it";
    EXPECT_EQ(entry_size_field(entry), 1234u);
    // A FAT date packs the years since 1980 from bit 9, the month from bit 5 and the day below, so
    // the earliest date is 21h, not zero.
    EXPECT_EQ(get16(entry, 24), (0u << 9) | (1u << 5) | 1u) << "before 1980 is 1 January 1980";

    // Attribute 0Fh contains the label bit 08h, so a long-name slot must be told by the whole
    // combination, or it would pass for a label. The dot entry likewise has the same attribute as
    // a directory and differs only in its name.
    struct Case {
        std::string bytes;
        SlotKind kind;
    } kinds[] = {
        { std::string(32, '\0'), SlotKind::end },
        { "\xE5" + std::string(31, ' '), SlotKind::deleted },
        { make_entry(stored_label("MY DISK"), 0x08, 0, 0, 0), SlotKind::label },
        { make_entry("LONGNAME   ", 0x0F, 0, 0, 0), SlotKind::long_name },
        { make_entry(".          ", 0x10, 0, 0, 0), SlotKind::dot },
        { make_entry("DOS        ", 0x10, 0, 0, 0), SlotKind::directory },
    };
    for (const auto& c : kinds)
        EXPECT_EQ(slot_kind(c.bytes), c.kind) << c.bytes.substr(0, 11);
    EXPECT_EQ(entry_name(kinds[2].bytes), "MY DISK");
    // E5h as first byte marks a deleted slot, so a name that really begins with it needs a
    // substitute on disk, turned back on reading.
    EXPECT_EQ(entry_name(make_entry(stored_name("\xE5X.TXT"), 0x20, 0, 0, 0)), "\xE5X.TXT") << "stored as 05";
    for (const char* bad : { "", ".TXT", "TOOLONGNAME.TXT", "A.TEXT", "A.B.C" })
        EXPECT_EQ(stored_name(bad), "") << bad;
}

TEST(FatContainer, VhdFooterAndPartitionTable)
{
    std::string path = (std::filesystem::temp_directory_path() / "kestrine-container-test.img").string();
    // The stream is a temporary, closed and flushed at the end of the statement, so the data is on
    // disk before the next open. Truncating keeps the tail of a longer earlier image from staying
    // behind.
    auto write
        = [&](const std::string& data) { std::ofstream(path, std::ios::binary | std::ios::trunc) << data; };
    std::string container;
    // Opens the file afresh, as the container is judged from its present contents, and keeps the
    // container's name outside the lambda, where the checks can read it after the file object is
    // gone.
    auto locate = [&] {
        ImageFile file;
        EXPECT_TRUE(file.open(path, false)) << file.refusal();
        container = file.container_name();
        return locate_volume(file);
    };
    std::string disk(64 * 512, '\0');
    disk[510] = '\x55';
    disk[511] = '\xAA';
    // The partition table starts at 446 with 16 bytes an entry, so the second entry is at 462. The
    // type is at 4 within an entry, the first sector at 8 and the sector count at 12.
    disk[446 + 4] = '\x83'; // not FAT: the next entry is taken
    put32(disk, 446 + 8, 1);
    put32(disk, 446 + 12, 10);
    disk[462 + 4] = '\x06';
    put32(disk, 462 + 8, 16);
    // 16 + 48 = 64 ends exactly with the disk, the largest count that fits; 49 below is one sector
    // too many.
    put32(disk, 462 + 12, 48);
    write(disk);
    VolumeLocation location = locate();
    EXPECT_EQ(location.kind, platform::ImageKind::partitioned);
    EXPECT_EQ(location.offset, 16u * 512);
    EXPECT_EQ(location.length, 48u * 512);

    put32(disk, 462 + 12, 49); // past the end of the disk
    write(disk);
    EXPECT_EQ(locate().kind, platform::ImageKind::not_an_image);

    put32(disk, 462 + 12, 48);
    auto footer_for = [](std::uint64_t size, char type) {
        std::string footer(512, '\0');
        footer.replace(0, 8, "conectix");
        // A VHD footer is big-endian, unlike the FAT structures, so the highest byte goes first.
        for (int i = 0; i < 8; ++i)
            footer[48 + i] = static_cast<char>(size >> (56 - 8 * i));
        footer[63] = type;
        // The checksum is the complement of the sum of all footer bytes with its own field taken
        // as zero, so it is summed before that field is filled in.
        std::uint32_t sum = 0;
        for (unsigned char c : footer)
            sum += c;
        for (int i = 0; i < 4; ++i)
            footer[64 + i] = static_cast<char>(~sum >> (24 - 8 * i));
        return footer;
    };
    std::string footer = footer_for(disk.size(), '\x02');
    write(disk + footer);
    location = locate();
    EXPECT_EQ(container, "VHD");
    EXPECT_EQ(location.kind, platform::ImageKind::partitioned);
    // A footer whose checksum or size does not hold is data of the disk.
    std::string bad_sum = footer, bad_size = footer_for(disk.size() - 512, '\x02');
    // Byte 70 lies behind the checksum field at 64 to 67, so the stored sum stays and no longer
    // matches the contents. The other footer has a correct sum and fails on its size alone.
    bad_sum[70] = 'x';
    for (const std::string& other : { bad_sum, bad_size }) {
        write(disk + other);
        locate();
        EXPECT_EQ(container, "raw");
    }

    // A floppy whose last sector looks like a footer: its BPB takes the whole file.
    std::string floppy(1474560, '\0');
    floppy.replace(0, 512,
        platform::fat::formatted_boot_sector(
            std::string(512, '\0'), *platform::fat::standard_floppy_bpb(floppy.size()), 0, 1, ""));
    // This footer's size and checksum both hold, so on its own it would be accepted. Only the BPB,
    // whose 2880 sectors include this last one, shows that it belongs to the floppy.
    floppy.replace(floppy.size() - 512, 512, footer_for(floppy.size() - 512, '\x02'));
    write(floppy);
    location = locate();
    EXPECT_EQ(container, "raw");
    EXPECT_EQ(location.kind, platform::ImageKind::floppy);
    EXPECT_EQ(location.length, floppy.size());
    std::filesystem::remove(path);
}

} // namespace

namespace {

using platform::ImageKind;

// What FORMAT lays out, by what the disk is (the image itself is read only
// for a bare volume's old BPB).
TEST(FatFormatLayout, BpbByTheKindOfDisk)
{
    // Never opened, so it has no old BPB to offer and the layout has to come from the location
    // alone.
    ImageFile none;
    // Total sectors are the length over 512: 20 MB gives 40960. The last case has the same length
    // as the first and is still turned down, so the kind decides before the size does.
    struct Case {
        ImageKind kind;
        std::uint64_t length;
        std::uint32_t partition_start;
        bool formats;
        std::uint32_t media, total_sectors, hidden;
    } cases[] = {
        { ImageKind::empty, 1474560, 0, true, 0xF0, 2880, 0 },
        { ImageKind::unformatted_floppy, 737280, 0, true, 0xF9, 1440, 0 },
        { ImageKind::floppy, 368640, 0, true, 0xFD, 720, 0 },
        { ImageKind::partitioned, 20u << 20, 2048, true, 0xF8, 40960, 2048 },
        { ImageKind::not_an_image, 1000, 0, false, 0, 0, 0 },
        { ImageKind::refused, 1474560, 0, false, 0, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        VolumeLocation location;
        location.kind = c.kind;
        location.length = c.length;
        // The partition's first sector has to come back as the hidden sectors, 2048 in the
        // partitioned case.
        location.partition_start = c.partition_start;
        auto bpb = bpb_to_format(none, location);
        ASSERT_EQ(bpb.has_value(), c.formats);
        // The assertion above has already matched an empty result with a case that expects none,
        // so there are no fields left to compare.
        if (!bpb)
            continue;
        EXPECT_EQ(bpb->media, c.media);
        EXPECT_EQ(bpb->total_sectors, c.total_sectors);
        EXPECT_EQ(bpb->hidden_sectors, c.hidden);
    }
}

} // namespace
