// Hard-disk images as emulators make them: the containers Kestrine does not
// read are refused at start by name, with the way to convert them; an image
// a running emulator holds is refused; no refusal changes a byte of the file.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using testhost::find_program;
using testhost::read_file;

void put32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

void put_be(std::string& bytes, std::size_t at, int count, std::uint64_t value)
{
    for (int i = count - 1; i >= 0; --i, value >>= 8)
        bytes[at + i] = static_cast<char>(value & 0xFF);
}

// A VHD footer of this disk type, with its checksum.
std::string vhd_footer(std::uint64_t size, int type)
{
    std::string footer(512, '\0');
    footer.replace(0, 8, "conectix");
    put_be(footer, 16, 8, type == 2 ? ~0ull : 512);
    put_be(footer, 48, 8, size);
    put_be(footer, 60, 4, type);
    std::uint32_t sum = 0;
    for (unsigned char c : footer)
        sum += c;
    put_be(footer, 64, 4, ~sum);
    return footer;
}

class Containers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (find_program("qemu-img").empty() || find_program("mkfs.fat").empty())
            GTEST_SKIP() << "qemu-img or mkfs.fat is not installed";
    }

    e2e::Run run_with_c(const fs::path& image)
    {
        pc.map('C', image);
        return pc.run({}, "<enter>");
    }

    // Refused at start: exit 2, one line on stderr that says each of parts,
    // and the file as it was.
    void expect_refused(const fs::path& image, const std::vector<std::string>& parts)
    {
        std::string before = read_file(image);
        auto run = run_with_c(image);
        EXPECT_EQ(run.status, 2) << image.filename() << ": " << run.err;
        for (const auto& part : parts)
            EXPECT_NE(run.err.find(part), std::string::npos) << image.filename() << ": " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_TRUE(read_file(image) == before) << image.filename() << " was changed";
    }

    fs::path qemu_image(const std::string& name, const std::string& format,
        std::vector<std::string> options = {}, const std::string& size = "4M")
    {
        fs::path image = pc.root() / name;
        std::vector<std::string> argv { find_program("qemu-img"), "create", "-q", "-f", format };
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(image.string());
        argv.push_back(size);
        auto made = e2e::run_program(argv);
        EXPECT_EQ(made.status, 0) << made.err;
        return image;
    }

    fs::path file_of(const std::string& name, const std::string& bytes)
    {
        fs::path image = pc.root() / name;
        std::ofstream(image, std::ios::binary | std::ios::trunc) << bytes;
        return image;
    }

    e2e::TempPc pc;
};

TEST_F(Containers, OtherFormats_RefusedByNameWithTheWayToConvert)
{
    struct Case {
        std::string format, name, says;
    };
    const Case cases[] = {
        { "vmdk", "pc.vmdk", "is a VMDK image" },
        { "vdi", "pc.vdi", "is a VDI image" },
        { "vhdx", "pc.vhdx", "is a VHDX image" },
        { "qed", "pc.qed", "is a QED image" },
        { "parallels", "pc.hds", "is a Parallels image" },
    };
    for (const auto& c : cases) {
        fs::path image = qemu_image(c.name, c.format);
        expect_refused(image,
            { c.name + " " + c.says, "Kestrine reads raw, VHD and qcow2 images",
                "qemu-img convert -f " + c.format + " -O qcow2 " + c.name });
    }
    // A VMDK given by its text descriptor.
    expect_refused(file_of("desc.vmdk", "# Disk DescriptorFile\nversion=1\n"), { "is a VMDK descriptor" });
}

TEST_F(Containers, HandMadeContainers_RefusedByName)
{
    // A differencing VHD: footer copy at 0 and at the end, disk type 4.
    std::string differencing = vhd_footer(1 << 20, 4) + std::string(2048, '\0') + vhd_footer(1 << 20, 4);
    expect_refused(file_of("child.vhd", differencing),
        { "child.vhd is a differencing VHD image",
            "qemu-img convert -f vpc -O qcow2 child.vhd child.qcow2" });

    // Anex86's HDI, which 86Box reads: a 4096-byte header before the sectors.
    std::string hdi(4096, '\0');
    put32(hdi, 4, 0);
    put32(hdi, 8, 4096);
    put32(hdi, 12, 512 * 17 * 4 * 20);
    put32(hdi, 16, 512);
    put32(hdi, 20, 17);
    put32(hdi, 24, 4);
    put32(hdi, 28, 20);
    hdi.resize(4096 + 512 * 17 * 4 * 20, '\0');
    expect_refused(file_of("pc.hdi", hdi), { "pc.hdi is an HDI image", "tail -c +4097 pc.hdi > pc.img" });

    std::string hdx("YTDD \xa8\x78\xd7", 8);
    hdx.resize(8192, '\0');
    expect_refused(file_of("pc.hdx", hdx), { "pc.hdx is an 86Box HDX image" });
}

TEST_F(Containers, OtherFileSystems_RefusedByName)
{
    auto boot_sector = [](const std::string& oem) {
        std::string sector(512, '\0');
        sector.replace(0, 3, "\xEB\x52\x90");
        sector.replace(3, 8, oem);
        sector[510] = '\x55';
        sector[511] = '\xAA';
        return sector;
    };
    std::string ntfs = boot_sector("NTFS    ");
    ntfs.resize(8 << 20, '\0');
    expect_refused(file_of("ntfs.img", ntfs), { "ntfs.img is an NTFS volume", "FAT12, FAT16 and FAT32" });

    // An MBR whose only partition is exFAT.
    std::string disk(512, '\0');
    disk[446 + 4] = 0x07;
    put32(disk, 446 + 8, 2048);
    put32(disk, 446 + 12, 8192);
    disk[510] = '\x55';
    disk[511] = '\xAA';
    disk.resize(2048 * 512, '\0');
    disk += boot_sector("EXFAT   ");
    disk.resize((2048 + 8192) * 512, '\0');
    expect_refused(file_of("exfat.img", disk), { "exfat.img holds an exFAT partition and no FAT one" });

    if (!find_program("mkfs.ext2").empty()) {
        fs::path ext = file_of("linux.img", std::string());
        fs::resize_file(ext, 8 << 20);
        ASSERT_EQ(e2e::run_program({ find_program("mkfs.ext2"), "-q", "-F", ext.string() }).status, 0);
        expect_refused(ext, { "linux.img is a Linux (ext2/3/4) volume" });
    }
}

// A pseudo file system's file, a device or a FIFO is no disk, for any drive.
TEST_F(Containers, PseudoFilesDevicesAndFifos_AreNoDiskImages)
{
    fs::path fifo = pc.root() / "fifo.img";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bootpc::put_hard_disk(pc);
    for (const std::string& path :
        { std::string("/proc/self/mem"), std::string("/dev/zero"), fifo.string() }) {
        pc.map('A', path);
        auto run = pc.run({ bootpc::game_cd }, "<enter>");
        EXPECT_EQ(run.status, 2) << path << ": " << run.err;
        EXPECT_NE(run.err.find("is not a disk image"), std::string::npos) << path << ": " << run.err;
    }
}

// QEMU marks the images it runs from with open file description locks; the
// test holds them as QEMU does (bytes 100, 101, 103 and 201, 203).
TEST_F(Containers, ImageHeldByAnEmulator_RefusedAndUntouched)
{
    fs::path image = pc.root() / "pc.img";
    file_of("pc.img", std::string());
    fs::resize_file(image, 8 << 20);
    ASSERT_EQ(e2e::run_program({ find_program("mkfs.fat"), image.string() }).status, 0);
    int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (off_t at : { 100, 101, 103, 201, 203 }) {
        struct flock lock { };
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = at;
        lock.l_len = 1;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    }
    expect_refused(image, { "pc.img is in use by a running emulator: shut the emulated PC down first" });
    ::close(fd);
    auto run = run_with_c(image);
    EXPECT_NE(run.status, 2) << "the locks went with QEMU: " << run.err;
}

// The same with QEMU itself, paused, running from a qcow2 image.
TEST_F(Containers, ImageOfAPausedQemu_Refused)
{
    std::string qemu = find_program("qemu-system-i386");
    if (qemu.empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed";
    fs::path image = qemu_image("pc.qcow2", "qcow2");
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::string drive = "file=" + image.string() + ",format=qcow2";
        ::execl(qemu.c_str(), qemu.c_str(), "-S", "-display", "none", "-nodefaults", "-drive", drive.c_str(),
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Until QEMU holds its locks (or has gone).
    bool held = false;
    for (int i = 0; i < 200 && !held; ++i) {
        int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock probe { };
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 201;
        probe.l_len = 1;
        held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        if (!held)
            ::usleep(50000);
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            break;
    }
    if (held)
        expect_refused(image, { "pc.qcow2 is in use by a running emulator" });
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!held)
        GTEST_SKIP() << "QEMU did not start here";
}

} // namespace
