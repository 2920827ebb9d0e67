// A PC starts the floppies: QEMU, headless, boots them with a test boot sector
// that loads IO.SYS as DOS 5 and 6 boot code does, and a stand-in IO.SYS that
// reports on the serial port (tests/fixtures/boot); on a FreeDOS PC, with boot
// code that finds KERNEL.SYS by name and follows its FAT chain, and a stand-in
// KERNEL.SYS. The platform's own non-system boot code is watched on QEMU's
// text screen through its monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/freedospc.h"
#include "e2e/harness.h"

namespace {

namespace fs = e2e::fs;
using bootpc::game_cd;
using testhost::find_program;
using testhost::read_file;

constexpr std::uintmax_t floppy_bytes = 1474560;

// What the fixtures say on COM1.
const std::string boot_sector_runs = "TESTBOOT: boot sector runs";
const std::string non_system = "Non-System disk";
const std::string stand_in_runs = "IO.SYS: stand-in runs";
const std::string from_drive_a = "IO.SYS: boot drive 00";
const std::string start_whole = "IO.SYS: start arrived whole";
const std::string fdboot_runs = "FDBOOT: boot sector runs";
// What each line of the FreeDOS boot code begins with: once, it only said it runs.
const std::string fdboot_line = "FDBOOT: ";
const std::string kernel_runs = "KERNEL.SYS: stand-in runs";
const std::string kernel_whole = "KERNEL.SYS: end arrived whole";
// The line a run ends with when its floppy has no DOS boot code.
const std::string no_boot_code_notice = "has no DOS boot code and will not start a PC";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// QEMU with its monitor on a Unix socket: the test types monitor commands and
// reads the text screen, as a person at the PC would read it.
class MonitoredQemu {
public:
    MonitoredQemu(const std::vector<std::string>& argv, const fs::path& socket_path, const fs::path& log)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_RDONLY);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> args = testhost::exec_arguments(argv);
            execv(args[0], args.data());
            _exit(127);
        }
        setpgid(pid_, pid_);
        for (int i = 0; i < 100 && socket_ < 0 && running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                socket_ = fd;
            else
                close(fd);
        }
    }
    ~MonitoredQemu()
    {
        if (socket_ >= 0)
            close(socket_);
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    MonitoredQemu(const MonitoredQemu&) = delete;
    MonitoredQemu& operator=(const MonitoredQemu&) = delete;

    bool connected() const { return socket_ >= 0; }
    bool running()
    {
        if (pid_ <= 0)
            return false;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            pid_ = -1;
        return pid_ > 0;
    }

    // Types a command and waits for the monitor's next prompt.
    std::string command(const std::string& text)
    {
        std::string line = text + "\n";
        if (socket_ < 0 || write(socket_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return {};
        std::string reply;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            pollfd fd { socket_, POLLIN, 0 };
            if (poll(&fd, 1, 100) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = read(socket_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            reply.append(buffer, static_cast<std::size_t>(n));
            auto echoed = reply.find(text);
            if (echoed != std::string::npos && reply.find("(qemu)", echoed) != std::string::npos)
                break;
        }
        return reply;
    }

    // The 80 x 25 text screen, a row a line, from the video memory at B800:0000.
    std::string screen(const fs::path& dump)
    {
        fs::remove(dump);
        command("pmemsave 0xb8000 4000 \"" + dump.string() + "\"");
        std::string memory = read_file(dump);
        std::string text;
        for (std::size_t i = 0; i + 1 < memory.size(); i += 2) {
            text += memory[i];
            if ((i / 2) % 80 == 79)
                text += '\n';
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    int socket_ = -1;
};

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// Polls until the condition holds or the seconds have passed.
template <typename Condition> bool within(int seconds, Condition condition)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

class QemuBoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        qemu = find_program("qemu-system-i386");
        nasm = find_program("nasm");
        timeout = find_program("timeout");
        if (qemu.empty() || nasm.empty())
            GTEST_SKIP() << "qemu-system-i386 or nasm is not installed: the floppies are not booted";
        if (find_program("mformat").empty() || timeout.empty())
            GTEST_SKIP() << "mtools or timeout is not installed";
        test_boot = assemble(fixtures() / "testboot.asm", "testboot.bin");
        io_sys = assemble(fixtures() / "iosys.asm", "iosys.bin");
        ASSERT_EQ(fs::file_size(test_boot), 512u);
        ASSERT_GT(fs::file_size(io_sys), 3u * 512u)
            << "the stand-in must be longer than what boot code loads";
        fd_boot = assemble(fixtures() / "fdboot.asm", "fdboot.bin");
        kernel_sys = assemble(fixtures() / "kernelsys.asm", "kernelsys.bin");
        ASSERT_EQ(fs::file_size(fd_boot), 512u);
        ASSERT_GT(fs::file_size(kernel_sys), 4u * 512u)
            << "the stand-in must take clusters enough for a chain";
    }

    static fs::path fixtures() { return fs::path(e2e::source_dir()) / "tests/fixtures/boot"; }

    fs::path assemble(const fs::path& source, const std::string& name)
    {
        fs::path output = pc.root() / name;
        auto run = e2e::run_program({ nasm, "-f", "bin", "-I", source.parent_path().string() + "/", "-o",
            output.string(), source.string() });
        EXPECT_EQ(run.status, 0) << run.err;
        return output;
    }

    e2e::Run mtool(const std::string& command, const fs::path& image, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), { find_program(command), "-i", image.string() });
        auto run = e2e::run_program(arguments);
        EXPECT_EQ(run.status, 0) << command << ": " << run.err;
        return run;
    }

    fs::path host_file(const std::string& name, const std::string& content)
    {
        fs::path file = pc.root() / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }

    // A 1.44 MB floppy formatted by mtools with this boot sector (mtools' own
    // when none is given), holding these files in this order (a file name
    // with its host file).
    fs::path mtools_floppy(const std::string& name, const fs::path& boot_sector,
        const std::vector<std::pair<std::string, fs::path>>& files)
    {
        fs::path image = pc.root() / name;
        std::ofstream(image, std::ios::binary | std::ios::trunc);
        fs::resize_file(image, floppy_bytes);
        std::vector<std::string> format { "-f", "1440", "::" };
        if (!boot_sector.empty())
            format.insert(format.begin(), { "-B", boot_sector.string() });
        mtool("mformat", image, format);
        for (const auto& [dos_name, host] : files)
            mtool("mcopy", image, { host.string(), "::" + dos_name });
        return image;
    }

    // Boots the floppy (a hard disk too when given; the hard disk alone, raw,
    // when the floppy is empty) until the PC stops, and returns what reached COM1.
    std::string boot(const fs::path& floppy, const fs::path& hard_disk = {})
    {
        fs::path serial = pc.root() / ("serial-" + std::to_string(++boots) + ".txt");
        std::vector<std::string> argv { timeout, "30", qemu, "-display", "none", "-serial",
            "file:" + serial.string(), "-boot", floppy.empty() ? "c" : "a", "-no-reboot", "-nic", "none",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04" };
        if (!floppy.empty()) {
            argv.push_back("-drive");
            argv.push_back("file=" + floppy.string() + ",if=floppy,format=raw");
        }
        if (!hard_disk.empty()) {
            argv.push_back("-drive");
            argv.push_back("file=" + hard_disk.string() + ",if=ide,format=raw");
        }
        auto run = e2e::run_program(argv);
        EXPECT_NE(run.status, 124) << "QEMU ran until the timeout; COM1 had:\n" << read_file(serial);
        return read_file(serial);
    }

    void expect_dos_start(const std::string& serial)
    {
        EXPECT_TRUE(contains(serial, boot_sector_runs)) << serial;
        EXPECT_FALSE(contains(serial, non_system)) << serial;
        EXPECT_TRUE(contains(serial, stand_in_runs)) << serial;
        EXPECT_TRUE(contains(serial, from_drive_a)) << serial;
        EXPECT_TRUE(contains(serial, start_whole)) << serial;
    }

    // The FreeDOS boot code found and loaded all of KERNEL.SYS from this drive.
    void expect_freedos_start(const std::string& serial, const std::string& drive = "00")
    {
        EXPECT_TRUE(contains(serial, fdboot_runs)) << serial;
        EXPECT_EQ(count(serial, fdboot_line), 1u) << serial;
        EXPECT_TRUE(contains(serial, kernel_runs)) << serial;
        EXPECT_TRUE(contains(serial, "KERNEL.SYS: boot drive " + drive)) << serial;
        EXPECT_TRUE(contains(serial, kernel_whole)) << serial;
    }

    // Every image a test makes is a sound FAT file system to dosfstools.
    void expect_fsck_clean(const fs::path& image)
    {
        std::string fsck = find_program("fsck.fat");
        if (fsck.empty())
            return;
        auto run = e2e::run_program({ fsck, "-n", image.string() });
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }

    // C:'s folder as an MBR disk with a FAT16 partition whose boot sector
    // holds boot_code (the test code when empty); the MBR's own code is
    // mbr_code's first 446 bytes (none when empty).
    fs::path partitioned_hard_disk(
        const std::string& name, const fs::path& mbr_code, const fs::path& boot_code = {})
    {
        constexpr std::uintmax_t partition_start = 2048, partition_sectors = 32768;
        fs::path disk = pc.root() / name;
        // FAT16 below 32 MB.
        std::string mbr = bootpc::mbr_sector(
            0x04, partition_start, partition_sectors, mbr_code.empty() ? std::string() : read_file(mbr_code));
        std::ofstream(disk, std::ios::binary) << mbr;
        fs::resize_file(disk, (partition_start + partition_sectors) * 512);
        std::string volume = disk.string() + "@@" + std::to_string(partition_start * 512);
        auto run_mtool = [&](const std::string& command, std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), { find_program(command), "-i", volume });
            auto run = e2e::run_program(arguments);
            EXPECT_EQ(run.status, 0) << command << ": " << run.err;
            return run;
        };
        run_mtool("mformat",
            { "-T", std::to_string(partition_sectors), "-h", "16", "-s", "63", "-H",
                std::to_string(partition_start), "-c", "4", "-B",
                (boot_code.empty() ? test_boot : boot_code).string(), "::" });
        EXPECT_EQ(read_file(disk).substr(partition_start * 512 + 54, 5), "FAT16");
        std::vector<std::string> copy { "-s" };
        for (const auto& entry : fs::directory_iterator(pc.drive('C')))
            copy.push_back(entry.path().string());
        copy.push_back("::");
        run_mtool("mcopy", copy);
        return disk;
    }

    // C: for a run: DOS with the stand-in as IO.SYS.
    void put_hard_disk()
    {
        bootpc::put_hard_disk(pc);
        pc.put('C', "IO.SYS", read_file(io_sys));
    }

    std::vector<std::string> boot_sector_option() const { return { "--boot-sector=" + test_boot.string() }; }

    // Boots a floppy holding the platform's non-system code with a hard disk
    // beside it: the message, a key, the message again from the same floppy;
    // then the system floppy put in and a key start DOS. The hard disk never.
    void watch_nonsystem_code(const fs::path& floppy, const fs::path& hard_disk, const fs::path& system)
    {
        const std::string message = "Non-System disk or disk error";
        const std::string prompt = "Replace and press any key when ready";
        fs::path serial = pc.root() / "serial-monitored.txt";
        fs::path socket_path = pc.root() / "monitor.sock";
        fs::path dump = pc.root() / "screen.bin";
        ASSERT_LT(socket_path.string().size(), sizeof(sockaddr_un::sun_path))
            << "the temp folder's path is too long for the monitor's Unix socket: set a shorter TMPDIR";
        MonitoredQemu machine(
            { timeout, "60", qemu, "-display", "none", "-serial", "file:" + serial.string(), "-drive",
                "file=" + floppy.string() + ",if=floppy,format=raw", "-drive",
                "file=" + hard_disk.string() + ",if=ide,format=raw", "-boot", "a", "-no-reboot", "-nic",
                "none", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04", "-monitor",
                "unix:" + socket_path.string() + ",server=on,wait=off" },
            socket_path, pc.root() / "qemu.log");
        ASSERT_TRUE(machine.connected()) << read_file(pc.root() / "qemu.log");
        std::string screen;
        ASSERT_TRUE(within(20,
            [&] {
                screen = machine.screen(dump);
                return count(screen, message) == 1 && count(screen, prompt) == 1;
            }))
            << "the screen shows:\n"
            << screen;

        machine.command("sendkey ret");
        EXPECT_TRUE(within(20,
            [&] {
                screen = machine.screen(dump);
                return count(screen, message) == 2 && count(screen, prompt) == 2;
            }))
            << "after a key the floppy's code starts again; the screen shows:\n"
            << screen;
        EXPECT_TRUE(machine.running()) << read_file(serial);

        machine.command("change floppy0 \"" + system.string() + "\" raw");
        machine.command("sendkey ret");
        EXPECT_TRUE(within(20, [&] { return !machine.running(); })) << "the system floppy did not end the PC";
        std::string output = read_file(serial);
        expect_dos_start(output);
        EXPECT_FALSE(contains(output, "HARD DISK")) << output;
    }

    e2e::TempPc pc;
    std::string qemu, nasm, timeout;
    fs::path test_boot, io_sys, fd_boot, kernel_sys;
    int boots = 0;
};

// The fixtures themselves, on floppies made by mtools: they start DOS where DOS
// would start, refuse where DOS refuses, and see a start that did not arrive whole.
TEST_F(QemuBoot, Fixtures_OnMtoolsFloppies_BootAsDosBootCodeDoes)
{
    fs::path msdos = host_file("msdos.bin", "msdos");
    fs::path saves = host_file("game.sav", "saved");

    fs::path system
        = mtools_floppy("system.img", test_boot, { { "IO.SYS", io_sys }, { "MSDOS.SYS", msdos } });
    expect_dos_start(boot(system));

    fs::path others_first = mtools_floppy(
        "others.img", test_boot, { { "GAME.SAV", saves }, { "IO.SYS", io_sys }, { "MSDOS.SYS", msdos } });
    std::string refused = boot(others_first);
    EXPECT_TRUE(contains(refused, non_system)) << refused;
    EXPECT_FALSE(contains(refused, stand_in_runs)) << refused;

    fs::path swapped
        = mtools_floppy("swapped.img", test_boot, { { "MSDOS.SYS", msdos }, { "IO.SYS", io_sys } });
    EXPECT_TRUE(contains(boot(swapped), non_system));

    // A byte of IO.SYS's second sector changed: the stand-in says so.
    fs::path torn = pc.root() / "torn.img";
    fs::copy_file(system, torn);
    {
        std::fstream image(torn, std::ios::binary | std::ios::in | std::ios::out);
        image.seekp((33 + 1) * 512 + 100); // 1.44 MB: data from sector 33, IO.SYS in cluster 2
        image.put('X');
    }
    std::string damaged = boot(torn);
    EXPECT_TRUE(contains(damaged, stand_in_runs)) << damaged;
    EXPECT_FALSE(contains(damaged, start_whole)) << damaged;
}

// The platform's own boot code, on a floppy without DOS: it says so on the
// screen, waits for a key, reads the floppy again (never the hard disk,
// which here would say so on COM1), and starts the system disk put in.
TEST_F(QemuBoot, NonsystemBootCode_WaitsForAKeyAndStartsTheNextFloppyNeverTheHardDisk)
{
    fs::path nonsystem
        = assemble(fs::path(e2e::source_dir()) / "src/platform/boot/nonsystem.asm", "nonsystem.bin");
    fs::path msdos = host_file("msdos.bin", "msdos");
    fs::path floppy
        = mtools_floppy("nonsystem.img", nonsystem, { { "IO.SYS", io_sys }, { "MSDOS.SYS", msdos } });
    fs::path system
        = mtools_floppy("system.img", test_boot, { { "IO.SYS", io_sys }, { "MSDOS.SYS", msdos } });
    fs::path hard_disk = pc.root() / "hd.img";
    {
        fs::path code = assemble(fixtures() / "harddisk.asm", "harddisk.bin");
        fs::copy_file(code, hard_disk);
        fs::resize_file(hard_disk, 1 << 20);
    }
    expect_fsck_clean(floppy);
    watch_nonsystem_code(floppy, hard_disk, system);
}

// The floppies Kestrine makes, with the test boot sector given on the command line.

// The opening key, the confirmation of FORMAT, and the space bar at the report.
const std::string format_run_keys = "<enter><enter><space>";

TEST_F(QemuBoot, KestrineFloppy_FreshImage_Boots)
{
    put_hard_disk();
    fs::path floppy = pc.root() / "a.img";
    std::ofstream(floppy, std::ios::binary);
    pc.map('A', floppy);
    auto run = pc.run({ game_cd, boot_sector_option()[0] }, format_run_keys);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");
    EXPECT_FALSE(contains(run.err, no_boot_code_notice)) << run.err;
    expect_fsck_clean(floppy);
    expect_dos_start(boot(floppy));
}

TEST_F(QemuBoot, KestrineFloppy_EraseThisDisk_Boots)
{
    put_hard_disk();
    fs::path saves = host_file("game.sav", "saved");
    // mtools' boot code at first, so that only the run can have put DOS boot code there
    fs::path floppy = mtools_floppy("a.img", {}, { { "GAME.SAV", saves }, { "NOTES.TXT", saves } });
    pc.map('A', floppy);
    // Opening; the erase menu's first entry, "Erase this disk"; the confirmation; the report.
    auto run = pc.run({ game_cd, boot_sector_option()[0] }, "<enter><enter><enter><space>");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");
    expect_fsck_clean(floppy);
    expect_dos_start(boot(floppy));
}

// F on a disk whose first root slots and first clusters hold other files: SYS
// moves them out of the way, and keeps them.
TEST_F(QemuBoot, KestrineFloppy_FOnADiskWithFilesInTheWay_BootsAndKeepsTheFiles)
{
    put_hard_disk();
    std::string large(3000, 'L');
    fs::path saves = host_file("game.sav", "saved");
    fs::path big = host_file("big.dat", large);
    fs::path floppy = mtools_floppy("a.img", {}, { { "GAME.SAV", saves }, { "BIG.DAT", big } });
    pc.map('A', floppy);
    auto run = pc.run({ game_cd, "F", boot_sector_option()[0] }, e2e::keys::standard_run(true));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");
    expect_fsck_clean(floppy);
    expect_dos_start(boot(floppy));
    EXPECT_EQ(mtool("mtype", floppy, { "::GAME.SAV" }).out, "saved");
    EXPECT_EQ(mtool("mtype", floppy, { "::BIG.DAT" }).out, large);
}

// Without --boot-sector, C: as the hard-disk image of the PC's DOS gives its
// boot code: an MBR, a FAT16 partition whose boot sector holds the test code.
TEST_F(QemuBoot, KestrineFloppy_BootCodeFromTheHardDiskImage_Boots)
{
    put_hard_disk();
    fs::path disk = partitioned_hard_disk("c.img", {});
    pc.map('C', disk);

    fs::path floppy = pc.root() / "a.img";
    std::ofstream(floppy, std::ios::binary);
    pc.map('A', floppy);
    auto run = pc.run({ game_cd }, format_run_keys);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");
    EXPECT_FALSE(contains(run.err, no_boot_code_notice)) << run.err;
    expect_fsck_clean(floppy);
    expect_dos_start(boot(floppy));
}

// Without any DOS boot code the floppy gets the platform's own: the run says
// on stderr, before the warm-boot line, that it will not start a PC, and a PC
// started from it shows the message and waits for the system disk.
TEST_F(QemuBoot, KestrineFloppy_WithoutDosBootCode_SaysSoAndWaitsForASystemDisk)
{
    put_hard_disk();
    fs::path floppy = pc.root() / "a.img";
    std::ofstream(floppy, std::ios::binary);
    pc.map('A', floppy);
    auto run = pc.run({ game_cd }, format_run_keys);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");
    auto notice = run.err.find(no_boot_code_notice);
    ASSERT_NE(notice, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--boot-sector"), std::string::npos) << run.err;
    EXPECT_LT(notice, run.err.find("restarts")) << run.err;
    expect_fsck_clean(floppy);

    fs::path msdos = host_file("msdos.bin", "msdos");
    fs::path system
        = mtools_floppy("system.img", test_boot, { { "IO.SYS", io_sys }, { "MSDOS.SYS", msdos } });
    fs::path hard_disk = pc.root() / "hd.img";
    fs::copy_file(assemble(fixtures() / "harddisk.asm", "harddisk.bin"), hard_disk);
    fs::resize_file(hard_disk, 1 << 20);
    watch_nonsystem_code(floppy, hard_disk, system);
}

// C: as the PC's hard disk in a dynamic VHD and in a qcow2 image: its boot
// code makes the floppy start DOS, and QEMU still starts the hard disk itself
// from the container after Kestrine wrote its backups there.
TEST_F(QemuBoot, HardDiskInAContainer_GivesItsBootCodeAndStillBoots)
{
    if (find_program("qemu-img").empty())
        GTEST_SKIP() << "qemu-img is not installed";
    put_hard_disk();
    fs::path raw = partitioned_hard_disk("c.raw", assemble(fixtures() / "harddisk.asm", "harddisk.bin"));
    for (const auto& [format, options] : { std::pair<std::string, std::string> { "vpc", "subformat=dynamic" },
             { "qcow2", "cluster_size=4096" } }) {
        SCOPED_TRACE(format);
        fs::path disk = pc.root() / ("c." + format);
        fs::remove(disk);
        ASSERT_EQ(e2e::run_program({ find_program("qemu-img"), "convert", "-f", "raw", "-O", format, "-o",
                                       options, raw.string(), disk.string() })
                      .status,
            0);
        pc.map('C', disk);
        fs::path floppy = pc.root() / ("a-" + format + ".img");
        std::ofstream(floppy, std::ios::binary | std::ios::trunc);
        pc.map('A', floppy);
        auto run = pc.run({ game_cd }, format_run_keys);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(run.last().event, "warm boot");
        EXPECT_FALSE(contains(run.err, no_boot_code_notice)) << run.err;
        expect_fsck_clean(floppy);
        expect_dos_start(boot(floppy));

        fs::path serial = pc.root() / ("serial-hd-" + format + ".txt");
        auto booted = e2e::run_program(
            { timeout, "30", qemu, "-display", "none", "-serial", "file:" + serial.string(), "-drive",
                "file=" + disk.string() + ",if=ide,format=" + format, "-boot", "c", "-no-reboot", "-nic",
                "none", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04" });
        EXPECT_NE(booted.status, 124) << read_file(serial);
        EXPECT_TRUE(contains(read_file(serial), "HARD DISK: booted")) << read_file(serial);
    }
}

// F on a floppy mtools formatted, without DOS boot code at hand: mtools' stub,
// which would start nothing and say nothing, gives way to the platform's own
// code, and the run says why the floppy will not start DOS.
TEST_F(QemuBoot, KestrineFloppy_FOnAnMtoolsFloppyWithoutDosBootCode_GetsTheNonSystemCode)
{
    put_hard_disk();
    fs::path saves = host_file("game.sav", "saved");
    fs::path floppy = mtools_floppy("a.img", {}, { { "GAME.SAV", saves } });
    pc.map('A', floppy);
    auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");
    auto notice = run.err.find(no_boot_code_notice);
    ASSERT_NE(notice, std::string::npos) << run.err;
    EXPECT_NE(run.err.find("C: is a folder", notice), std::string::npos) << run.err;
    EXPECT_EQ(count(run.err, no_boot_code_notice), 1u) << run.err;
    expect_fsck_clean(floppy);
    EXPECT_EQ(mtool("mtype", floppy, { "::GAME.SAV" }).out, "saved");

    fs::path msdos = host_file("msdos.bin", "msdos");
    fs::path system
        = mtools_floppy("system.img", test_boot, { { "IO.SYS", io_sys }, { "MSDOS.SYS", msdos } });
    fs::path hard_disk = pc.root() / "hd.img";
    fs::copy_file(assemble(fixtures() / "harddisk.asm", "harddisk.bin"), hard_disk);
    fs::resize_file(hard_disk, 1 << 20);
    watch_nonsystem_code(floppy, hard_disk, system);
}

// The FreeDOS boot code on disks made by mtools: it finds KERNEL.SYS by name
// past the root's first sector and loads it through a chain with gaps; it
// says so where there is none (a deleted one is none); the stand-in sees a
// cluster changed; and it starts a FAT16 hard disk as well as a FAT12 floppy.
TEST_F(QemuBoot, FreeDosFixtures_FindKernelByNameAndFollowItsFatChain)
{
    fs::path small = host_file("small.txt", "x");
    // Twenty files fill the root's first sector; between the first of them,
    // files in a folder whose clusters are given back before KERNEL.SYS comes.
    fs::path floppy = mtools_floppy("fragmented.img", fd_boot, {});
    mtool("mmd", floppy, { "::SUB" });
    for (int i = 0; i < 20; ++i) {
        if (i < 4)
            mtool("mcopy", floppy, { small.string(), "::SUB/GAP" + std::to_string(i) });
        mtool("mcopy", floppy, { small.string(), "::FILE" + std::to_string(i) });
    }
    mtool("mdel", floppy, { "::SUB/GAP*" });
    mtool("mcopy", floppy, { kernel_sys.string(), "::KERNEL.SYS" });
    std::string chain = mtool("mshowfat", floppy, { "::KERNEL.SYS" }).out;
    ASSERT_GE(count(chain, "<"), 3u) << "KERNEL.SYS is not in pieces: " << chain;
    std::string image = read_file(floppy);
    constexpr std::size_t root_at = 19 * 512; // 1.44 MB: a reserved sector, two FATs of 9
    std::size_t entry = image.find("KERNEL  SYS", root_at);
    ASSERT_NE(entry, std::string::npos);
    EXPECT_GE((entry - root_at) / 32, 16u) << "KERNEL.SYS is not past the root's first sector";
    expect_fsck_clean(floppy);
    expect_freedos_start(boot(floppy));

    // A byte changed in the second piece of the chain.
    fs::path torn = pc.root() / "torn.img";
    fs::copy_file(floppy, torn);
    {
        std::size_t second = std::stoul(chain.substr(chain.find('<', chain.find('<') + 1) + 1));
        std::fstream file(torn, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(static_cast<std::streamoff>((33 + second - 2) * 512 + 100)); // data from sector 33
        file.put('X');
    }
    std::string damaged = boot(torn);
    EXPECT_TRUE(contains(damaged, kernel_runs)) << damaged;
    EXPECT_FALSE(contains(damaged, kernel_whole)) << damaged;

    fs::path command = host_file("command.com", "command");
    fs::path deleted = mtools_floppy("deleted.img", fd_boot, { { "KERNEL.SYS", kernel_sys } });
    mtool("mdel", deleted, { "::KERNEL.SYS" });
    mtool("mcopy", deleted, { command.string(), "::COMMAND.COM" });
    for (const auto& disk : { mtools_floppy("none.img", fd_boot, { { "COMMAND.COM", command } }), deleted }) {
        std::string refused = boot(disk);
        EXPECT_TRUE(contains(refused, "FDBOOT: no KERNEL.SYS")) << refused;
        EXPECT_FALSE(contains(refused, kernel_runs)) << refused;
    }

    // A FAT16 hard disk without partitions, QEMU's first: drive 80.
    fs::path hard_disk = pc.root() / "fat16.img";
    std::ofstream(hard_disk, std::ios::binary);
    fs::resize_file(hard_disk, 32768 * 512);
    mtool("mformat", hard_disk,
        { "-T", "32768", "-h", "16", "-s", "63", "-c", "4", "-B", fd_boot.string(), "::" });
    ASSERT_EQ(read_file(hard_disk).substr(54, 5), "FAT16");
    mtool("mcopy", hard_disk, { command.string(), "::COMMAND.COM" });
    mtool("mcopy", hard_disk, { kernel_sys.string(), "::KERNEL.SYS" });
    expect_freedos_start(boot({}, hard_disk), "80");
}

// A FreeDOS PC whose C: is a hard-disk image with FreeDOS boot code: the
// floppy gets KERNEL.SYS, COMMAND.COM and that code, and starts the kernel.
TEST_F(QemuBoot, KestrineFloppy_FreeDosHardDiskImage_Boots)
{
    freedospc::put_freedos(pc, read_file(kernel_sys));
    pc.map('C', partitioned_hard_disk("c.img", {}, fd_boot));
    fs::path floppy = pc.root() / "a.img";
    std::ofstream(floppy, std::ios::binary);
    pc.map('A', floppy);
    auto run = pc.run({ game_cd }, format_run_keys);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");
    EXPECT_FALSE(contains(run.err, no_boot_code_notice)) << run.err;
    expect_fsck_clean(floppy);
    EXPECT_EQ(mtool("mtype", floppy, { "::KERNEL.SYS" }).out, read_file(kernel_sys));
    EXPECT_EQ(mtool("mtype", floppy, { "::COMMAND.COM" }).out, "command");
    expect_freedos_start(boot(floppy));
}

// F on a FreeDOS PC, on a floppy whose first clusters hold files with gaps
// between them: the floppy starts the kernel and keeps the files.
TEST_F(QemuBoot, KestrineFloppy_FreeDosFOnADiskWithFilesInTheWay_BootsAndKeepsTheFiles)
{
    freedospc::put_freedos(pc, read_file(kernel_sys));
    pc.map('C', partitioned_hard_disk("c.img", {}, fd_boot));
    std::string large(3000, 'L');
    fs::path saves = host_file("game.sav", "saved");
    fs::path big = host_file("big.dat", large);
    fs::path floppy = mtools_floppy("a.img", {},
        { { "GAME.SAV", saves }, { "GAP1.TMP", saves }, { "BIG.DAT", big }, { "GAP2.TMP", big },
            { "NOTES.TXT", saves } });
    mtool("mdel", floppy, { "::GAP1.TMP", "::GAP2.TMP" });
    pc.map('A', floppy);
    auto run = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");
    EXPECT_FALSE(contains(run.err, no_boot_code_notice)) << run.err;
    expect_fsck_clean(floppy);
    expect_freedos_start(boot(floppy));
    EXPECT_EQ(mtool("mtype", floppy, { "::GAME.SAV" }).out, "saved");
    EXPECT_EQ(mtool("mtype", floppy, { "::BIG.DAT" }).out, large);
    EXPECT_EQ(mtool("mtype", floppy, { "::NOTES.TXT" }).out, "saved");
}

} // namespace
