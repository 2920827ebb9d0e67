// --vm: whole runs on the drives of an 86Box machine and of a DOSBox
// configuration, written here as their users keep them; the images the run
// writes read back with mtools, the configuration never changed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using bootpc::game_cd;
using testhost::find_program;
using testhost::read_file;

// A boot-disk run that ends in the warm boot.
const std::string boot_disk_keys = "<enter><enter><space>";

// Each test gets a fresh fixture: C:'s files are laid out in a plain folder, packed into an image
// or copied under root, and named in a configuration that the test writes. run() then starts
// kestrine on that configuration, and type() or read_file() shows what reached the drives.
class VmRun : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the helpers below can
    // count on all three tools being found.
    void SetUp() override
    {
        for (const char* tool : { "mkfs.fat", "mcopy", "mtype" }) {
            if (find_program(tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        }
        // The PC's C: files, made on a directory drive of a PC never run.
        bootpc::put_hard_disk(files);
        root = files.root();
    }

    // The program's full path goes in front as the first argument. Only tools that SetUp has
    // looked up may be named here, as an empty path would be run otherwise.
    e2e::Run tool(const std::string& command, std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), find_program(command));
        return e2e::run_program(arguments);
    }

    // C:'s files on a bare FAT16 volume at path.
    void hard_disk(const fs::path& path)
    {
        fs::create_directories(path.parent_path());
        // With -C, mkfs.fat makes the image itself and refuses a file that is already there, so
        // path must be new. The size is in blocks of 1 KiB: 16384 gives 16 MiB. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        ASSERT_EQ(tool("mkfs.fat", { "-F", "16", "-C", path.string(), "16384" }).status, 0);
        // The entries of C: are passed one by one, with -s for the folders among them. Passing the
        // drive's folder itself would put everything one level too deep in the image.
        std::vector<std::string> copy { "-i", path.string(), "-s" };
        for (const auto& entry : fs::directory_iterator(files.drive('C')))
            copy.push_back(entry.path().string());
        // mcopy takes its last argument as the target, here the root of the image given with -i.
        copy.push_back("::");
        ASSERT_EQ(tool("mcopy", copy).status, 0);
    }

    // A file that can't be read comes back as a marker such as "<no CONFIG.SYS>", so a failed
    // comparison shows what was absent and a search for text in it finds nothing.
    std::string type(const fs::path& image, const std::string& name)
    {
        auto typed = tool("mtype", { "-i", image.string(), "::" + name });
        return typed.status == 0 ? typed.out : "<no " + name + ">";
    }

    void write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before a run starts. Empty text leaves a file of zero bytes, which the tests use as a
        // blank floppy image.
        std::ofstream(path, std::ios::binary) << text;
    }

    e2e::Run run(std::vector<std::string> arguments, const std::string& keys = boot_disk_keys)
    {
        arguments.insert(arguments.begin(), { e2e::kestrine_binary(), "--keys=" + keys });
        return e2e::run_program(arguments);
    }

    e2e::TempPc files;
    fs::path root;
};

TEST_F(VmRun, BoxMachineFolderWithoutFloppy_NewBootFloppyAndTheLineForIt)
{
    fs::path machine = root / "86Box VMs" / "Dos PC";
    hard_disk(machine / "disks" / "dos.img");
    // The disk's path is relative and has to be resolved against the machine's folder. The first
    // floppy drive has a type but no fdd_01_fn, so there is no image to use as A:.
    const std::string cfg
        = "[General]\nvid_renderer = qt_software\n\n[Machine]\nmachine = award486\n"
          "\n[Hard disks]\nhdd_01_parameters = 63, 16, 16, 0, ide\nhdd_01_fn = disks/dos.img\n"
          "\n[Floppy and CD-ROM drives]\nfdd_01_type = 35_2hd\nfdd_02_type = none\n";
    write(machine / "86box.cfg", cfg);

    auto result = run({ "--vm", machine.string(), game_cd });
    ASSERT_EQ(result.status, 0) << result.err;
    fs::path floppy = machine / "kestrine-boot.img";
    EXPECT_EQ(type(floppy, "CONFIG.SYS").find("HIMEM.SYS") != std::string::npos, true)
        << type(floppy, "CONFIG.SYS");
    EXPECT_EQ(type(machine / "disks/dos.img", "CONFIG.ATS"), bootpc::config_sys) << "the backup on C:";
    // The prefix and the newline are part of the search, so the line must end right after the
    // path, spaces in the folder names included.
    EXPECT_NE(result.err.find("kestrine:   fdd_01_fn = " + floppy.string() + "\n"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find((machine / "86box.cfg").string()), std::string::npos);
    EXPECT_EQ(read_file(machine / "86box.cfg"), cfg) << "the configuration is never written";
}

TEST_F(VmRun, BoxMachineWithTwoFloppies_AbsolutePaths_FirstFloppyIsA)
{
    fs::path machine = root / "m";
    hard_disk(root / "elsewhere/c.img");
    // Both floppies start with zero bytes. mtype can read a.img afterwards only if the run has put
    // a FAT volume on it.
    write(root / "a.img", "");
    write(root / "b.img", "");
    write(machine / "86box.cfg",
        "[Hard disks]\nhdd_01_fn = " + (root / "elsewhere/c.img").string() + "\n[Floppy and CD-ROM drives]\n"
            + "fdd_01_fn = " + (root / "a.img").string() + "\nfdd_02_fn = " + (root / "b.img").string()
            + "\n");

    auto result = run({ "--vm", machine.string(), game_cd });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(type(root / "a.img", "CONFIG.SYS").find("HIMEM.SYS"), std::string::npos);
    EXPECT_EQ(read_file(root / "b.img"), "") << "B: is not the boot floppy";
    EXPECT_FALSE(fs::exists(machine / "kestrine-boot.img"));
    EXPECT_EQ(result.err.find("fdd_01_fn"), std::string::npos) << result.err;
}

TEST_F(VmRun, DosboxFolderMountAndFloppyImage_QuotedPathsAndComments)
{
    fs::path games = root / "DOS Games";
    fs::create_directories(games);
    // A recursive copy makes the target folder but not its parents, hence the create_directories
    // before it.
    fs::copy(files.drive('C'), games / "c drive", fs::copy_options::recursive);
    write(games / "floppies/boot disk.img", "");
    // The commands come in both cases, one path is quoted with a space in it, and an option
    // follows the folder. Both paths are relative to the configuration's folder, not to the test's
    // working directory.
    const std::string conf = "# dosbox-staging.conf\n[sdl]\nfullscreen = false\n\n[autoexec]\n# drives\n"
                             "MOUNT C \"c drive\" -freesize 200\n"
                             "imgmount A \"floppies/boot disk.img\" -t floppy\nc:\n";
    write(games / "dosbox-staging.conf", conf);

    auto result = run({ "--vm", (games / "dosbox-staging.conf").string(), game_cd });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(type(games / "floppies/boot disk.img", "CONFIG.SYS").find("HIMEM.SYS"), std::string::npos);
    EXPECT_EQ(read_file(games / "c drive/CONFIG.ATS"), bootpc::config_sys);
    EXPECT_FALSE(fs::exists(games / "kestrine-boot.img"));
    EXPECT_EQ(read_file(games / "dosbox-staging.conf"), conf);
}

TEST_F(VmRun, DosboxHardDiskImageWithoutFloppy_ImgmountLine)
{
    fs::path dir = root / "x";
    hard_disk(dir / "hdd.img");
    // The same image is mounted twice, first under the number 2 and then under the letter c. The
    // numbered mount must not keep the run from finding C:.
    write(dir / "dosbox-x.conf",
        "[dosbox]\nmemsize = 16\n[autoexec]\nimgmount 2 hdd.img -t hdd -fs none\n"
        "imgmount c hdd.img -t hdd\nboot c:\n");

    auto result = run({ "--vm", (dir / "dosbox-x.conf").string(), game_cd });
    ASSERT_EQ(result.status, 0) << result.err;
    fs::path floppy = dir / "kestrine-boot.img";
    EXPECT_NE(type(floppy, "CONFIG.SYS").find("HIMEM.SYS"), std::string::npos);
    EXPECT_NE(
        result.err.find("kestrine:   imgmount a \"" + floppy.string() + "\" -t floppy\n"), std::string::npos)
        << result.err;
}

TEST_F(VmRun, DriveOptionOverridesTheMachinesFloppy)
{
    fs::path machine = root / "m";
    hard_disk(machine / "c.img");
    // a.img is named here but never created. The run can succeed only by taking A: from --drive,
    // while C: still comes from this configuration.
    write(machine / "86box.cfg",
        "[Hard disks]\nhdd_01_fn = c.img\n[Floppy and CD-ROM drives]\nfdd_01_fn = a.img\n");
    write(root / "mine.img", "");

    auto result = run({ "--vm", machine.string(), game_cd, "--drive", "A=" + (root / "mine.img").string() });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(type(root / "mine.img", "CONFIG.SYS").find("HIMEM.SYS"), std::string::npos);
    EXPECT_FALSE(fs::exists(machine / "a.img"));
}

TEST_F(VmRun, Explain_NamesTheFilesAndMakesNone)
{
    fs::path machine = root / "m";
    hard_disk(machine / "c.img");
    write(machine / "86box.cfg", "[Hard disks]\nhdd_01_fn = c.img\n");

    auto text = run({ "--vm", machine.string(), game_cd, "--explain" }, "");
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Machine: " + (machine / "86box.cfg").string() + " (86Box)\n" + "  A: "
                  + (machine / "kestrine-boot.img").string() + ", a new floppy image: the machine has none\n"
                  + "  C: " + (machine / "c.img").string() + ", line 2\n"),
        std::string::npos)
        << text.out;
    EXPECT_EQ(text.err, "");

    auto json = run({ "--vm", machine.string(), game_cd, "--explain=json" }, "");
    ASSERT_EQ(json.status, 0) << json.err;
    auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document["machine"]["kind"], "86box");
    EXPECT_EQ(document["machine"]["config"], (machine / "86box.cfg").string());
    ASSERT_EQ(document["machine"]["drives"].size(), 2u);
    // The whole object is compared, so an extra member fails the test as well as a wrong value. A:
    // comes first in the list, which puts C: at index 1.
    EXPECT_EQ(document["machine"]["drives"][1],
        nlohmann::json({ { "drive", "C" }, { "path", (machine / "c.img").string() }, { "line", 2 },
            { "source", "configuration" } }));
    EXPECT_EQ(document["machine"]["drives"][0]["source"], "new-floppy");
    EXPECT_FALSE(fs::exists(machine / "kestrine-boot.img")) << "an explanation changes nothing";
}

TEST_F(VmRun, UsageErrors_NameFileAndLine_AndLeaveNoFloppy)
{
    fs::path machine = root / "m";
    // hdd_01_fn is on the third line, after the heading and the parameters, and both refusals
    // below must name that line.
    write(machine / "86box.cfg",
        "[Hard disks]\nhdd_01_parameters = 63, 16, 16, 0, ide\nhdd_01_fn = gone.img\n");
    auto result = run({ "--vm", machine.string(), game_cd });
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
        "kestrine: option --vm: " + (machine / "86box.cfg").string()
            + ", line 3: " + (machine / "gone.img").string() + " does not exist\n");

    // An image an emulator holds is refused at start, as for --drive.
    hard_disk(machine / "gone.img");
    // O_CLOEXEC keeps the descriptor out of the kestrine process, so the locks belong to somebody
    // else from its point of view.
    int fd = ::open((machine / "gone.img").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (off_t at : { 100, 101, 103, 201, 203 }) {
        // The empty braces zero l_pid, which F_OFD_SETLK requires. Such locks belong to the open
        // file description and last until fd is closed, so the descriptor has to stay open across
        // the run.
        struct flock lock { };
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = at;
        lock.l_len = 1;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
    }
    result = run({ "--vm", machine.string(), game_cd });
    ::close(fd);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("is in use by a running emulator"), std::string::npos) << result.err;
    // Position 0 means the message begins with this text, so nothing else may be printed before
    // it.
    EXPECT_EQ(
        result.err.find("kestrine: option --vm: " + (machine / "86box.cfg").string() + ", line 3: "), 0u)
        << "named by the configuration's line: " << result.err;
    EXPECT_FALSE(fs::exists(machine / "kestrine-boot.img")) << "a refused run makes no file";
}

} // namespace
