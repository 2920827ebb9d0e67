// The platform's non-system boot sector, the recognition of DOS boot code, and
// the choice of the boot code FORMAT /S and SYS write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/boot_code.h"
#include "platform/dos.h"
#include "platform/drive.h"
#include "unit/disk_tools.h"

namespace {

namespace fs = std::filesystem;
using platform::DosError;

// Checks the platform's own boot sector, the recognition of DOS boot code and the choice of what
// FORMAT /S and SYS write. The table tests mostly start from the sector dos_sector() builds,
// change fields or code and compare the answer; put16 stores a 16-bit field low byte first, as FAT
// boot sectors do. Functions that take a drive get a FakeDisk holding a chosen sector and root.
// ToolBootSectors has mkfs.fat, mtools and nasm make real images instead, and its tests are
// skipped where the tools they need are not installed.
void put16(std::string& sector, std::size_t at, unsigned value)
{
    sector[at] = static_cast<char>(value & 0xFF);
    sector[at + 1] = static_cast<char>(value >> 8);
}

// A DOS 5-style boot sector of a 1.44 MB floppy: jump to 62, the standard
// parameter block, some code there and the name of the file it loads, 55 AA.
std::string dos_sector()
{
    std::string sector(512, '\0');
    // The short jump goes to 2 + 0x3C = 62, the first byte after the parameter block; the eight
    // bytes behind the jump are the OEM name.
    sector.replace(0, 11, "\xEB\x3C\x90MSDOS5.0");
    // The fields give one reserved sector, two FATs of 9 sectors and a root of 224 entries, 14
    // sectors: data starts at sector 33 and leaves 2847 clusters of one sector, which is FAT12.
    // Rows that change a single field rely on the rest adding up like this.
    put16(sector, 11, 512);
    sector[13] = 1;
    put16(sector, 14, 1);
    sector[16] = 2;
    put16(sector, 17, 224);
    put16(sector, 19, 2880);
    sector[21] = static_cast<char>(0xF0);
    put16(sector, 22, 9);
    put16(sector, 24, 18);
    put16(sector, 26, 2);
    sector[38] = 0x29;
    sector.replace(62, 6, "\xFA\x33\xC0\x8E\xD0\xBC");
    // Names stand as in a FAT directory: eight characters and three, filled with blanks, without a
    // dot. Two of 11 bytes fill 480 to 501, clear of the signature at 510.
    sector.replace(480, 22, "IO      SYSMSDOS   SYS");
    sector[510] = 0x55;
    sector[511] = static_cast<char>(0xAA);
    return sector;
}

TEST(NonsystemBootSector, Layout_JumpOemEmptyParametersMessagesAndSignature)
{
    std::string_view sector = platform::nonsystem_boot_sector();
    // Stops the test on a wrong size, since substr(510) below would throw on a shorter sector.
    ASSERT_EQ(sector.size(), 512u);
    EXPECT_EQ(sector.substr(0, 11), std::string_view("\xEB\x3C\x90MSDOS5.0"));
    EXPECT_EQ(sector.substr(11, 51), std::string(51, '\0')) << "FORMAT fills the parameter block";
    EXPECT_EQ(sector.substr(510), std::string_view("\x55\xAA"));
    EXPECT_NE(sector.find("Non-System disk or disk error\r\nReplace and press any key when ready\r\n"),
        std::string_view::npos);
    EXPECT_FALSE(platform::holds_dos_boot_code(sector));
}

TEST(NonsystemBootSector, Bytes_AreWhatTheSourceAssemblesTo)
{
    if (std::system("nasm -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "nasm is not installed: the kept bytes are not checked against their source";
    std::string pattern = (fs::temp_directory_path() / "kestrine-boot-XXXXXX").string();
    // mkdtemp writes the folder's real name over the six X's, which is why it gets the string's
    // own buffer.
    fs::path folder = mkdtemp(pattern.data());
    fs::path source = fs::path(KESTRINE_SOURCE_DIR) / "src/platform/boot/nonsystem.asm";
    fs::path output = folder / "nonsystem.bin";
    std::string command = "nasm -f bin -o '" + output.string() + "' '" + source.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(output, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    fs::remove_all(folder);
    // Compared as a bool, so that a mismatch prints the hint below and not two binary sectors.
    EXPECT_TRUE(bytes.str() == platform::nonsystem_boot_sector())
        << "nonsystem.inc is out of date: run scripts/assemble-boot.sh";
}

TEST(HoldsDosBootCode, Cases)
{
    struct Case {
        const char* what;
        void (*change)(std::string&);
        bool holds;
    };
    // The jump rows turn on the target: E9 3B 00 lands at 3 + 0x3B = 62 just like EB 3C, EB 30
    // lands at 2 + 0x30 = 50 inside the parameter block, and E9 FF 01 lands at 3 + 511 = 514,
    // beyond the sector. The volume of 20 sectors is refused because reserved sector, FATs and
    // root alone need 33.
    const Case cases[] = {
        { "a DOS 5 floppy boot sector", [](std::string&) {}, true },
        { "a near jump E9 to the code",
            [](std::string& s) { s.replace(0, 3, std::string("\xE9\x3B\x00", 3)); }, true },
        { "2048-byte sectors", [](std::string& s) { put16(s, 11, 2048); }, true },
        { "a FAT16 hard-disk volume",
            [](std::string& s) {
                put16(s, 11, 512);
                s[13] = 4;
                put16(s, 14, 4);
                put16(s, 17, 512);
                put16(s, 19, 0);
                put16(s, 22, 200);
                // With 0 in the 16-bit count at 19, the 32-bit count at 32 applies: 0x1F000 =
                // 126976 sectors. Less 4 reserved, 400 of FATs and 32 of root, that is 126540
                // sectors or 31635 clusters of 4, within FAT16.
                put16(s, 32, 0xF000);
                put16(s, 34, 1);
            },
            true },
        { "no jump", [](std::string& s) { s[0] = 0; }, false },
        { "a short jump without NOP", [](std::string& s) { s[2] = 0; }, false },
        { "a jump into the parameter block", [](std::string& s) { s[1] = 0x30; }, false },
        { "a jump past the code", [](std::string& s) { s.replace(0, 3, "\xE9\xFF\x01"); }, false },
        { "no 55 AA", [](std::string& s) { s[511] = 0; }, false },
        { "256-byte sectors", [](std::string& s) { put16(s, 11, 256); }, false },
        { "768-byte sectors", [](std::string& s) { put16(s, 11, 768); }, false },
        { "3 sectors a cluster", [](std::string& s) { s[13] = 3; }, false },
        { "no reserved sector", [](std::string& s) { put16(s, 14, 0); }, false },
        { "no FAT", [](std::string& s) { s[16] = 0; }, false },
        { "three FATs", [](std::string& s) { s[16] = 3; }, false },
        { "no root entries", [](std::string& s) { put16(s, 17, 0); }, false },
        { "FAT32: no sectors per FAT at 22", [](std::string& s) { put16(s, 22, 0); }, false },
        { "more clusters than FAT16 holds",
            [](std::string& s) {
                put16(s, 19, 0);
                put16(s, 32, 0);
                // 0x200000 sectors at one per cluster make over two million clusters, while FAT16
                // ends at 65524.
                put16(s, 34, 0x20);
            },
            false },
        { "a volume smaller than its FATs and root", [](std::string& s) { put16(s, 19, 20); }, false },
        { "code all zero", [](std::string& s) { s.replace(62, 448, std::string(448, '\0')); }, false },
        { "PC DOS's IBMBIO.COM", [](std::string& s) { s.replace(480, 22, "IBMBIO  COMIBMDOS  COM"); }, true },
        { "FreeDOS's KERNEL.SYS",
            [](std::string& s) { s.replace(480, 22, "KERNEL  SYS" + std::string(11, '\0')); }, true },
        { "code that names no system file", [](std::string& s) { s.replace(480, 11, "CONFIG  SYS"); },
            false },
        { "a name in the label field alone",
            [](std::string& s) {
                // Takes the names out of the code, so the only IO.SYS left is in the label field
                // at 43, inside the parameter block, where it must not count.
                s.replace(480, 22, std::string(22, 'x'));
                s.replace(43, 11, "IO      SYS");
            },
            false },
        { "IO.SYS named in lower case", [](std::string& s) { s.replace(480, 11, "io      sys"); }, false },
        { "FAT32 code that names IO.SYS",
            [](std::string& s) {
                put16(s, 17, 0);
                put16(s, 19, 0);
                put16(s, 22, 0);
                put16(s, 32, 0);
                put16(s, 34, 0x10);
                // FAT32 keeps its sectors per FAT as 32 bits at 36 and has 0 at 17 and 22. The
                // code still names IO.SYS at 480 and the jump goes to 2 + 0x58 = 90, yet the
                // answer is no.
                put16(s, 36, 0x400);
                s[0] = '\xEB';
                s[1] = 0x58; // past FAT32's longer block
            },
            false },
        { "the platform's own code with a parameter block",
            [](std::string& s) {
                std::string_view own = platform::nonsystem_boot_sector();
                // 448 bytes run from 62 to 509, so this swaps the code and the names in it but
                // keeps the jump, the parameter block and the signature.
                s.replace(62, 448, own.substr(62, 448));
            },
            false },
    };
    for (const auto& c : cases) {
        std::string sector = dos_sector();
        c.change(sector);
        EXPECT_EQ(platform::holds_dos_boot_code(sector), c.holds) << c.what;
    }
    EXPECT_FALSE(platform::holds_dos_boot_code(dos_sector().substr(0, 511))) << "a short sector";
    EXPECT_FALSE(platform::holds_dos_boot_code(std::string(512, '\0'))) << "all zero";
}

// A disk that answers only read_boot_sector and the listing of its root.
class FakeDisk : public platform::Drive {
public:
    // The error is what read_boot_sector returns and nothing else; status and list succeed even on
    // a disk whose boot sector cannot be read.
    FakeDisk(bool image, DosError error, std::string sector, std::vector<platform::DirEntry> root = {})
        : image_(image)
        , error_(error)
        , sector_(std::move(sector))
        , root_(std::move(root))
    {
    }
    DosError status() override { return DosError::none; }
    DosError list(const platform::DosPath&, std::vector<platform::DirEntry>& entries) override
    {
        entries = root_;
        return DosError::none;
    }
    DosError read_file(const platform::DosPath&, std::string&) override { return DosError::file_not_found; }
    DosError check_create(const platform::DosPath&) override { return DosError::none; }
    DosError write_file(const platform::DosPath&, std::string_view) override { return DosError::none; }
    DosError remove_file(const platform::DosPath&) override { return DosError::none; }
    DosError rename_file(const platform::DosPath&, const std::string&) override { return DosError::none; }
    DosError set_attribute(const platform::DosPath&, std::uint8_t) override { return DosError::none; }
    DosError format(std::string_view) override { return DosError::none; }
    DosError read_boot_sector(std::string& sector) override
    {
        // The sector is handed over even with an error, so a caller that ignored the error would
        // see usable DOS code; the unreadable disk in the next test depends on that.
        sector = sector_;
        return error_;
    }
    bool is_image() const override { return image_; }

private:
    bool image_;
    DosError error_;
    std::string sector_;
    std::vector<platform::DirEntry> root_;
};

TEST(DosBootSector, Choice_GivenSectorElseTheHardDiskImagesDosCode)
{
    const std::string dos = dos_sector();
    // 3 + 507 + 2 = 512 bytes that name no system file: a given sector comes back as it is,
    // without having to pass for DOS code.
    const std::string given = std::string("\xEB\x3C\x90", 3) + std::string(507, 'g') + "\x55\xAA";
    FakeDisk image(true, DosError::none, dos);
    // Holds the same DOS code as the image above, so only is_image can be what rules it out.
    FakeDisk folder(false, DosError::none, dos);
    FakeDisk unreadable(true, DosError::general_failure, dos);
    FakeDisk nonsystem(true, DosError::none, std::string(platform::nonsystem_boot_sector()));
    // 1024 bytes, as from a drive with larger sectors; the choice must cut this to the first 512,
    // which equal dos.
    FakeDisk longer(true, DosError::none, dos + std::string(512, 'x'));

    EXPECT_EQ(platform::dos_boot_sector(given, &image), given) << "--boot-sector comes first";
    EXPECT_EQ(platform::dos_boot_sector(given, nullptr), given);
    EXPECT_EQ(platform::dos_boot_sector("", &image), dos);
    EXPECT_EQ(platform::dos_boot_sector("", &longer), dos) << "one sector of a drive with larger sectors";
    EXPECT_EQ(platform::dos_boot_sector("", &folder), "") << "a host folder has no boot sector";
    EXPECT_EQ(platform::dos_boot_sector("", &unreadable), "");
    EXPECT_EQ(platform::dos_boot_sector("", &nonsystem), "") << "no DOS there to start";
    EXPECT_EQ(platform::dos_boot_sector("", nullptr), "") << "no C:";
}

} // namespace

namespace {

TEST(LacksDosBootCode, Cases_AFloppyImageWithAKernelAndNoDosBootCode)
{
    namespace attr = dos::attr;
    const std::string dos = dos_sector();
    const std::string own(platform::nonsystem_boot_sector());
    const platform::DirEntry io { "IO.SYS", attr::hidden | attr::sysfile | attr::readonly, 40000 };
    const platform::DirEntry kernel { "KERNEL.SYS", attr::archive, 40000 };
    const platform::DirEntry ibmbio { "IBMBIO.COM", attr::sysfile, 40000 };
    const platform::DirEntry saves { "GAME.SAV", attr::archive, 5 };
    // A kernel's name is not enough, the entry must be a file: this folder and the label below are
    // both called IO.SYS and do not count.
    const platform::DirEntry folder { "IO.SYS", attr::directory, 0 };
    const platform::DirEntry label { "IO.SYS", attr::volumeid, 0 };
    struct Case {
        const char* what;
        FakeDisk floppy;
        bool lacks;
    };
    // Three things have to meet for a yes: an image, a kernel file in its root and a readable boot
    // sector without DOS code. The first three rows have them all, and each later row breaks one.
    // The array is not const because reading a FakeDisk goes through non-const members.
    Case cases[] = {
        { "IO.SYS and the platform's own code", FakeDisk(true, DosError::none, own, { saves, io }), true },
        { "KERNEL.SYS and all-zero code", FakeDisk(true, DosError::none, std::string(512, '\0'), { kernel }),
            true },
        { "IBMBIO.COM", FakeDisk(true, DosError::none, own, { ibmbio }), true },
        { "IO.SYS and DOS boot code", FakeDisk(true, DosError::none, dos, { io }), false },
        { "no kernel: a data disk", FakeDisk(true, DosError::none, own, { saves }), false },
        { "a folder named IO.SYS", FakeDisk(true, DosError::none, own, { folder }), false },
        { "a label IO.SYS", FakeDisk(true, DosError::none, own, { label }), false },
        { "a host folder", FakeDisk(false, DosError::none, own, { io }), false },
        { "a boot sector that cannot be read", FakeDisk(true, DosError::invalid_format, "", { io }), false },
    };
    for (auto& c : cases)
        EXPECT_EQ(platform::lacks_dos_boot_code(&c.floppy), c.lacks) << c.what;
    EXPECT_FALSE(platform::lacks_dos_boot_code(nullptr));
}

} // namespace

namespace {

// The boot sectors that tools write, made by the tools themselves: their stubs
// say "This is not a bootable disk" and start nothing, so they are no DOS boot
// code; the test boot sector, which loads IO.SYS as DOS 5 does, is.
class ToolBootSectors : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kestrine-stubs-XXXXXX").string();
        folder = mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string first_sector(const fs::path& image) const
    {
        std::ifstream file(image, std::ios::binary);
        // Zeros to start with, so a short or unreadable image still gives 512 bytes.
        std::string sector(512, '\0');
        file.read(sector.data(), 512);
        return sector;
    }

    // An image of this many KiB made by the tool with these arguments (the
    // image's path last, then the size when the tool wants it there).
    std::string made_by(
        const std::string& tool, std::vector<std::string> arguments, std::size_t kib, bool size_argument)
    {
        fs::path image = folder / ("image-" + std::to_string(++images) + ".img");
        // resize_file needs an existing file, and it fills the new length with zeros.
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, kib * 1024);
        arguments.push_back(image.string());
        if (size_argument)
            arguments.push_back(std::to_string(kib));
        auto made = disk_tools::run(tool, arguments);
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_TRUE(made.ok()) << tool << ": " << made.err;
        return first_sector(image);
    }

    fs::path folder;
    int images = 0;
};

TEST_F(ToolBootSectors, StubsOfMkfsFatAndMtools_AreNoDosBootCode)
{
    if (!disk_tools::installed("mkfs.fat") || !disk_tools::installed("mformat"))
        GTEST_SKIP() << "mkfs.fat or mtools is not installed";
    using platform::BootCode;
    // The tools run while this array is being built. mkfs.fat goes through made_by, which puts the
    // size in KiB after the path; mformat takes its image with -i before the target ::, so it has
    // its own block.
    const struct {
        const char* what;
        std::string sector;
        BootCode kind;
    } cases[] = {
        { "mkfs.fat, a FAT12 floppy", made_by("mkfs.fat", { "-F", "12" }, 1440, true), BootCode::other },
        { "mkfs.fat, a FAT16 volume", made_by("mkfs.fat", { "-F", "16" }, 16 * 1024, true), BootCode::other },
        { "mkfs.fat, a FAT32 volume", made_by("mkfs.fat", { "-F", "32" }, 40 * 1024, true), BootCode::fat32 },
        { "mtools' mformat, a floppy",
            [&] {
                fs::path image = folder / "mformat.img";
                std::ofstream(image, std::ios::binary).close();
                fs::resize_file(image, 1440 * 1024);
                auto made = disk_tools::run("mformat", { "-i", image.string(), "-f", "1440", "::" });
                EXPECT_TRUE(made.ok()) << made.err;
                return first_sector(image);
            }(),
            BootCode::other },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::classify_boot_code(c.sector), c.kind) << c.what;
        EXPECT_FALSE(platform::holds_dos_boot_code(c.sector)) << c.what;
        // The FAT32 stub is left out because, with no DOS code at hand, boot_code_to_write gives
        // nothing for such a volume, as the BootCodeToWrite cases show.
        if (c.kind == BootCode::other) {
            EXPECT_EQ(platform::boot_code_to_write(c.sector, ""), platform::nonsystem_boot_sector())
                << c.what << ": SYS puts the platform's own code over the stub";
        }
    }
}

TEST_F(ToolBootSectors, TestBootSectorNamingIoSys_IsDosBootCode)
{
    if (!disk_tools::installed("nasm") || !disk_tools::installed("mformat"))
        GTEST_SKIP() << "nasm or mtools is not installed";
    fs::path fixtures = fs::path(KESTRINE_SOURCE_DIR) / "tests/fixtures/boot";
    fs::path code = folder / "testboot.bin";
    auto assembled = disk_tools::run("nasm",
        { "-f", "bin", "-I", fixtures.string() + "/", "-o", code.string(),
            (fixtures / "testboot.asm").string() });
    ASSERT_TRUE(assembled.ok()) << assembled.err;
    // On a floppy mtools formats with it, with that floppy's parameter block.
    fs::path image = folder / "system.img";
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 1440 * 1024);
    ASSERT_TRUE(
        disk_tools::run("mformat", { "-i", image.string(), "-B", code.string(), "-f", "1440", "::" }).ok());
    // Recognition also checks the parameter fields, so the sector is read back from the formatted
    // image and not taken from testboot.bin.
    std::string sector = first_sector(image);
    EXPECT_TRUE(platform::holds_dos_boot_code(sector));
    EXPECT_EQ(platform::boot_code_to_write(sector, ""), "") << "the floppy's DOS boot code stays";
}

TEST(BootCodeToWrite, Cases)
{
    const std::string dos = dos_sector();
    const std::string own(platform::nonsystem_boot_sector());
    std::string stub = dos;
    // Overwrites 62 to 509, names included, but leaves the jump, the fields and the signature
    // valid: the result still counts as a boot sector, which is what allows its code to be
    // replaced.
    stub.replace(62, 448, std::string(448, '\xF4'));
    std::string formatted = dos; // the platform's code around a floppy's parameter block
    formatted.replace(62, 448, own.substr(62, 448));
    std::string fat32 = stub;
    // No root entries, no 16-bit FAT size and a 32-bit one of 0x400 at 36 are the marks of FAT32.
    // The length 4 is spelled out because the bytes hold zeros, at which a plain literal would
    // end.
    put16(fat32, 17, 0);
    put16(fat32, 22, 0);
    fat32.replace(36, 4, std::string("\x00\x04\x00\x00", 4));
    // An empty string in written means that nothing is to be written. With no DOS code at hand the
    // rows replace only the stub: DOS code, the platform's own code, a FAT32 volume and a sector
    // that is no boot sector stay as they are.
    const struct {
        const char* what;
        std::string floppy, at_hand, written;
    } cases[] = {
        { "DOS boot code at hand goes over a stub", stub, dos, dos },
        { "and over other DOS boot code", dos, dos, dos },
        { "none at hand: a stub gets the platform's own code", stub, "", own },
        { "none at hand: the floppy's DOS boot code stays", dos, "", "" },
        { "none at hand: the platform's code stays, as FORMAT wrote it", formatted, "", "" },
        { "none at hand: a FAT32 volume is not written", fat32, "", "" },
        { "none at hand: a sector that is no boot sector is not written", std::string(512, '\0'), "", "" },
        { "a drive without a boot sector", "", "", "" },
    };
    for (const auto& c : cases)
        EXPECT_TRUE(platform::boot_code_to_write(c.floppy, c.at_hand) == c.written) << c.what;
}

TEST(MissingBootCodeReason, Cases)
{
    const std::string dos = dos_sector();
    std::string stub = dos;
    stub.replace(62, 448, std::string(448, '\xF4'));
    std::string fat32 = stub;
    put16(fat32, 17, 0);
    put16(fat32, 22, 0);
    fat32.replace(36, 4, std::string("\x00\x04\x00\x00", 4));
    FakeDisk dos_image(true, DosError::none, dos);
    FakeDisk stub_image(true, DosError::none, stub);
    FakeDisk fat32_image(true, DosError::none, fat32);
    FakeDisk folder(false, DosError::none, "");
    FakeDisk unreadable(true, DosError::general_failure, "");
    // A given sector is judged in place of C:. Given DOS code needs no reason even when C: is a
    // folder, and a given stub yields one even when C: holds DOS code: the reason then speaks of
    // --boot-sector and not of the drive.
    const struct {
        const char* what;
        std::string given;
        platform::Drive* hard_disk;
        std::string reason; // a part of it; empty: none
    } cases[] = {
        { "DOS boot code on C:", "", &dos_image, "" },
        { "given DOS boot code", dos, &folder, "" },
        { "a given sector that names no system file", stub, &dos_image, "--boot-sector" },
        { "C: a folder", "", &folder, "C: is a folder" },
        { "C: an image with a stub", "", &stub_image, "names no system file" },
        { "C: an image with FAT32 code", "", &fat32_image, "FAT32" },
        { "C:'s boot sector unreadable", "", &unreadable, "cannot be read" },
    };
    for (const auto& c : cases) {
        std::string reason = platform::missing_boot_code_reason(c.given, c.hard_disk);
        // An empty part needs its own check, since find succeeds in any string when it looks for
        // nothing and would let an unwanted reason through.
        if (c.reason.empty())
            EXPECT_EQ(reason, "") << c.what;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
}

} // namespace
