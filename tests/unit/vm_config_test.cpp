// --vm: the drives read from an 86Box machine's 86box.cfg and from the
// [autoexec] of a DOSBox configuration, and how they join the --drive options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/vm_config.h"

namespace {

namespace fs = std::filesystem;
using platform::VmParse;

// The drives of a parse as "A=path|C=path" ('/' after the letter's path for a
// folder), or "error at LINE: message".
std::string shown(const VmParse& parse)
{
    if (!parse.error.empty())
        return "error at " + std::to_string(parse.line) + ": " + parse.error;
    std::string out;
    for (const auto& [letter, drive] : parse.drives) {
        if (!out.empty())
            out += '|';
        // The part after @ is the line that named the drive, counted from 1: hdd_01_fn on the
        // fourth line gives "C=/m/disk.img@4".
        out += std::string(1, letter) + "=" + drive.path + (drive.folder ? "/" : "") + "@"
            + std::to_string(drive.line);
    }
    return out;
}

// One shape serves both parsers. The drives field also takes an expected error, as shown() gives
// either in one string.
struct Case {
    const char* what;
    std::string text;
    std::string drives; // as shown
};

TEST(Vm86Box, Cases)
{
    // Relative paths start at the "/m" passed below and are folded as text, so sub/../c.img
    // becomes /m/c.img with no such folder on disk. Comments, empty values and lines of other
    // sections give no drive but still count as lines, and the lowest disk number wins even when a
    // higher one stands first.
    const Case cases[] = {
        { "relative hard disk, no floppy", "[Machine]\nmachine = ibmat\n[Hard disks]\nhdd_01_fn = disk.img\n",
            "C=/m/disk.img@4" },
        { "absolute path, CR LF lines, two floppies",
            "[Hard disks]\r\nhdd_01_parameters = 63, 16, 1024, 0, ide\r\nhdd_01_fn = /vm/Disk C.img\r\n"
            "[Floppy and CD-ROM drives]\r\nfdd_01_type = 35_2hd\r\nfdd_01_fn = boot.img\r\n"
            "fdd_02_fn = /x/b disk.img\r\n",
            "A=/m/boot.img@6|B=/x/b disk.img@7|C=/vm/Disk C.img@3" },
        { "the lowest numbered disk is C:", "[Hard disks]\nhdd_03_fn = d3.img\nhdd_02_fn = d2.img\n",
            "C=/m/d2.img@3" },
        { "older section name, floppy before disks",
            "[Floppy drives]\nfdd_01_fn = a.img\n[Hard disks]\nhdd_01_fn = c.img\n",
            "A=/m/a.img@2|C=/m/c.img@4" },
        { "keys outside their section, comments and empty values are no drives",
            "[General]\nhdd_01_fn = wrong.img\n[Hard disks]\n# hdd_01_fn = old.img\nhdd_01_fn =\nhdd_02_fn = "
            "c.img\n[Floppy and CD-ROM drives]\nfdd_01_fn =\ncdrom_01_image_path = game.iso\n",
            "C=/m/c.img@6" },
        { "section and key names in any case, blanks around them",
            "  [HARD DISKS]  \n  HDD_01_FN=  sub/../c.img  \n", "C=/m/c.img@2" },
        { "no hard disk", "[Machine]\nmachine = ibmpc\n[Floppy and CD-ROM drives]\nfdd_01_fn = a.img\n",
            "error at 0: the machine has no hard disk (no hdd_01_fn in [Hard disks])" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(platform::parse_86box(c.text, "/m")), c.drives) << c.what;
}

TEST(VmDosbox, Cases)
{
    const std::string sections = "[sdl]\nfullscreen=false\n[dosbox]\nmachine=svga_s3\n";
    const Case cases[] = {
        { "mount and imgmount, comments and other commands",
            sections
                + "[autoexec]\n# the game\n@echo off\nmount c dos\nimgmount a floppy.img -t floppy\nc:\ncd "
                  "game\n",
            "A=/d/floppy.img@9|C=/d/dos/@8" },
        { "quoted paths with blanks, commands in upper case, options before and after",
            "[autoexec]\nMOUNT C \"/home/u/My DOS\" -freesize 1024 -label GAMES\nIMGMOUNT B -t floppy "
            "\"disk two.img\"\n",
            "B=/d/disk two.img@3|C=/home/u/My DOS/@2" },
        { "imgmount of a hard disk: -t hdd and -size, drive letter with a colon",
            "[autoexec]\nimgmount C: hdd.img -t hdd -size 512,63,16,1023 -fs fat\n", "C=/d/hdd.img@2" },
        { "imgmount 2 is the first hard disk, 0 the first floppy",
            "[autoexec]\nimgmount 2 /vm/hdd.img -fs none\nimgmount 0 a.img\nboot c:\n",
            "A=/d/a.img@3|C=/vm/hdd.img@2" },
        { "a DOS path on a drive mounted before",
            "[autoexec]\nmount y .\nimgmount 2 y:\\IMAGES\\hdd.img -t hdd\n",
            "C=/d/IMAGES/hdd.img@3|Y=/d/@2" },
        { "home and the first of a swap list",
            "[autoexec]\nmount c ~/dos\nimgmount a one.img two.img -t floppy\n",
            "A=/d/one.img@3|C=/home/u/dos/@2" },
        { "CD-ROMs are passed over, and a second mount of a letter too",
            "[autoexec]\nmount c first\nmount c second\nmount d /cd -t cdrom\nimgmount e game.iso -t iso\n",
            "C=/d/first/@2" },
        { "unmounted, then mounted again", "[autoexec]\nmount c old\nmount -u c\nmount c new\n",
            "C=/d/new/@4" },
        { "mounts outside [autoexec] do nothing",
            "[dosbox]\nmount c nowhere\n[autoexec]\nz:\\mount.com c \"real\"\n", "C=/d/real/@4" },
        { "lines DOSBox passes over", "[autoexec]\n%mount c one\n   # mount c two\nmount c three\n",
            "C=/d/three/@4" },
        { "nothing mounted as C:", sections + "[autoexec]\nmount d data\n",
            "error at 0: nothing is mounted as C: (no mount c or imgmount c line in [autoexec])" },
        { "a quote that is not closed", "[autoexec]\nmount c \"/my dos\nmount c x\n",
            "error at 2: a quote that is not closed" },
        { "mount without a folder", "[autoexec]\nmount c\n", "error at 2: mount c names no folder" },
        { "not a drive letter", "[autoexec]\nmount cd /x\n",
            "error at 2: mount: cd is not a drive letter (A to Y)" },
        { "an option without its value", "[autoexec]\nimgmount c hdd.img -t\n",
            "error at 2: imgmount: the option -t has no value" },
    };
    for (const auto& c : cases) {
        // The home folder is an argument, so "~/dos" gives /home/u/dos whatever the user running
        // the test has as home.
        EXPECT_EQ(shown(platform::parse_dosbox(c.text, "/d", "/home/u")), c.drives) << c.what;
    }
}

// read_vm and map_vm_drives on machines written to a temp folder.
class VmFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the folder's real name over the six X's, so the pattern has to be a
        // string of its own that can be changed.
        std::string pattern = (fs::temp_directory_path() / "kestrine-vm-XXXXXX").string();
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "m");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before a test reads it. Its four bytes are no real disk: these tests need it to exist as
        // a file.
        std::ofstream(root / "m/disk.img") << "disk";
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string& relative, const std::string& text)
    {
        // Opening a file makes no folders, so a test that writes outside the root and m has to
        // create the folder first. Binary mode keeps line ends as given.
        std::ofstream(root / relative, std::ios::binary) << text;
    }
    std::string at(const std::string& relative) const { return (root / relative).string(); }

    // The usage error of reading and mapping, or empty; drives and use filled.
    std::string take(const std::string& path)
    {
        // The machine is new for each call, but drives and use belong to the fixture: what a test
        // puts in drives beforehand reaches the mapping as a --drive option would. A read error
        // returns before either is touched.
        platform::VmMachine machine;
        if (std::string error = platform::read_vm(path, machine); !error.empty())
            return error;
        return platform::map_vm_drives(machine, drives, use);
    }

    fs::path root;
    std::map<char, std::string> drives;
    platform::VmUse use;
};

TEST_F(VmFiles, MachineFolder_FirstDiskAndNewFloppyBeside)
{
    write("m/86box.cfg", "[Hard disks]\nhdd_01_fn = disk.img\n");
    ASSERT_EQ(take(at("m")), "");
    EXPECT_EQ(use.file, at("m/86box.cfg"));
    // The whole map is compared, which also proves that A: has not been added for a floppy that is
    // still to be made.
    EXPECT_EQ(drives, (std::map<char, std::string> { { 'C', at("m/disk.img") } }));
    EXPECT_EQ(use.boot_floppy, at("m/kestrine-boot.img"));
    EXPECT_TRUE(use.create_floppy) << "made at start, not while reading";
    EXPECT_FALSE(fs::exists(root / "m/kestrine-boot.img"));
    auto lines = platform::vm_floppy_lines(use);
    // The checks below index into the lines, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  fdd_01_fn = " + at("m/kestrine-boot.img"));
    EXPECT_NE(lines[0].find(at("m/86box.cfg")), std::string::npos) << lines[0];
}

TEST_F(VmFiles, BootFloppyFromAnEarlierRun_IsA)
{
    write("m/86box.cfg", "[Hard disks]\nhdd_01_fn = disk.img\n");
    // An empty file will do: that it exists is what turns it from a floppy to create into drive
    // A:.
    write("m/kestrine-boot.img", "");
    ASSERT_EQ(take(at("m/86box.cfg")), "");
    EXPECT_EQ(drives['A'], at("m/kestrine-boot.img"));
    EXPECT_FALSE(use.create_floppy);
}

TEST_F(VmFiles, DriveOptionOverridesALetter)
{
    // gone.img is never written. Without the override below, A: would fail as a file that does not
    // exist.
    write("m/86box.cfg",
        "[Hard disks]\nhdd_01_fn = disk.img\n[Floppy and CD-ROM drives]\nfdd_01_fn = gone.img\n");
    drives['A'] = "/elsewhere/a.img";
    ASSERT_EQ(take(at("m")), "") << "the override's letter is not looked at";
    EXPECT_EQ(drives['A'], "/elsewhere/a.img");
    EXPECT_EQ(drives['C'], at("m/disk.img"));
    EXPECT_TRUE(use.boot_floppy.empty());
    ASSERT_EQ(use.rows.size(), 2u);
    EXPECT_EQ(use.rows[0].source, platform::VmUse::Source::drive_option);
    // The row keeps the line of the fdd_01_fn that was overridden, although the path now comes
    // from the option.
    EXPECT_EQ(use.rows[0].line, 4);
}

TEST_F(VmFiles, DosboxFile_PathsFromItsFolder)
{
    fs::create_directories(root / "dos box/C");
    // The image path climbs out of a folder with a blank in its name, and the result is compared
    // as text, so "dos box/../m" must come out folded to m.
    write("dos box/dosbox-staging.conf",
        "[sdl]\n[autoexec]\nmount c C\nimgmount a \"../m/disk.img\" -t floppy\n");
    ASSERT_EQ(take(at("dos box/dosbox-staging.conf")), "");
    EXPECT_EQ(use.kind, platform::VmKind::dosbox);
    EXPECT_EQ(drives['C'], at("dos box/C"));
    EXPECT_EQ(drives['A'], at("m/disk.img"));
    EXPECT_TRUE(use.boot_floppy.empty());
}

TEST_F(VmFiles, Errors_NameTheFileAndLine)
{
    write("m/86box.cfg", "[Hard disks]\n\nhdd_01_fn = missing.img\n");
    write("mount-file.conf", "[autoexec]\nmount c m/disk.img\n");
    write("image-folder.conf", "[autoexec]\nimgmount c m\n");
    write("notes.txt", "[shopping]\nmilk\n");
    write("floppy.conf", "[autoexec]\nmount c m\nimgmount a nofloppy.img\n");
    const std::pair<std::string, std::string> cases[] = {
        { at("m"),
            "option --vm: " + at("m/86box.cfg") + ", line 3: " + at("m/missing.img") + " does not exist" },
        { at("mount-file.conf"),
            "option --vm: " + at("mount-file.conf") + ", line 2: " + at("m/disk.img") + " is not a folder" },
        { at("image-folder.conf"),
            "option --vm: " + at("image-folder.conf") + ", line 2: " + at("m")
                + " is a folder, not a disk image" },
        { at("floppy.conf"),
            "option --vm: " + at("floppy.conf") + ", line 3: " + at("nofloppy.img") + " does not exist" },
        { at("notes.txt"),
            "option --vm: " + at("notes.txt")
                + ": neither an 86Box machine's 86box.cfg nor a DOSBox configuration file" },
        { at("."),
            "option --vm " + at(".") + ": the folder holds no 86box.cfg (an 86Box machine folder has one)" },
        { at("none.conf"), "option --vm " + at("none.conf") + ": No such file or directory" },
    };
    for (const auto& [path, error] : cases) {
        // A letter left over from one case would act as an override in the next and could hide the
        // error expected there.
        drives.clear();
        EXPECT_EQ(take(path), error) << path;
    }
}

} // namespace

// The fixture's unnamed namespace is closed by now, but its names stay visible to the rest of this
// source file.
TEST_F(VmFiles, CommandLine_DriveWhereverItStandsOverrides)
{
    write("m/86box.cfg", "[Hard disks]\nhdd_01_fn = disk.img\n");
    // The option comes after --vm in one list and before it in the other, once with separate
    // values and once joined by "=".
    for (const auto& arguments : { std::vector<std::string> { "--vm", at("m"), "--drive", "C=/other" },
             std::vector<std::string> { "--drive=C=/other", "--vm=" + at("m") } }) {
        auto parsed = platform::parse_command_line(arguments);
        ASSERT_EQ(parsed.kind, platform::ParsedCommandLine::Kind::run) << parsed.message;
        EXPECT_EQ(parsed.config.drives['C'], "/other");
        // Overriding C: leaves A: alone, so the boot floppy is still planned beside the machine's
        // configuration.
        EXPECT_EQ(parsed.config.vm_use.boot_floppy, at("m/kestrine-boot.img"));
    }
    // Naming the same machine both times is refused as well; the paths are not compared to let it
    // pass.
    auto twice = platform::parse_command_line({ "--vm", at("m"), "--vm", at("m") });
    EXPECT_EQ(twice.kind, platform::ParsedCommandLine::Kind::usage_error);
    EXPECT_EQ(twice.message, "option --vm is given twice");
    // --help answers whatever the machine holds.
    auto help = platform::parse_command_line({ "--vm", at("none"), "--help" });
    // The folder "none" is not created, so reading it would end in a usage error if help did not
    // come first.
    EXPECT_EQ(help.kind, platform::ParsedCommandLine::Kind::help);
}
