// Directory drives cannot be turned against their user: links swapped in while
// the run waits at a prompt are not followed, a folder without write bits is a
// write-protected disk, and what a killed run left is cleared by the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"
#include "e2e/tmux.h"

namespace {

namespace fs = std::filesystem;
using e2e::TempPc;
using testhost::names_in;
using testhost::output_of;
using testhost::read_file;
using testhost::shell_quoted;

using e2e::have_tmux;

// kestrine on an 80 x 25 tmux, so that the test can change the host while the
// run waits at a prompt.
class Tmux : public e2e::Tmux {
public:
    Tmux(const TempPc& pc, const std::string& arguments)
        : e2e::Tmux(pc, 80, 25, arguments)
    {
    }

    // Presses Esc at each wait until the run has ended; its exit status.
    std::string finish() const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            std::string shown = pane();
            if (auto at = shown.find("kestrine-status="); at != std::string::npos)
                return shown.substr(at + 16, shown.find('\n', at) - at - 16);
            press("Escape");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return "none";
    }
};

std::string drive_option(char letter, const fs::path& path)
{
    return "--drive=" + shell_quoted(std::string(1, letter) + "=" + path.string());
}

constexpr const char* opening = "Press ESC to exit, or any key to proceed";

TEST(Sandbox, ConfigSysSwappedForAnOutsideLinkAtTheFirstScreen_ItsLinesGoNowhere)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path a = pc.drive('A');
    fs::path outside = pc.root() / "secret.txt";
    std::ofstream(outside, std::ios::binary) << "DEVICE=C:\\SECRET\\OUTSIDE.SYS\r\nFILES=99\r\n";
    fs::path c = pc.host_path('C', "");
    Tmux tmux(pc, drive_option('A', a) + " " + drive_option('C', c) + " " + shell_quoted(bootpc::game_cd));
    ASSERT_TRUE(tmux.wait_for(opening)) << tmux.pane();

    fs::remove(c / "CONFIG.SYS");
    fs::create_symlink(outside, c / "CONFIG.SYS");
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for("Unable to read c:\\config.sys")) << tmux.pane();
    EXPECT_EQ(tmux.finish(), "1");

    for (const char* file : { "CONFIG.SYS", "AUTOEXEC.BAT" }) {
        if (pc.exists('A', file)) {
            EXPECT_EQ(pc.get('A', file).find("SECRET"), std::string::npos) << file;
        }
    }
    EXPECT_TRUE(fs::is_symlink(c / "CONFIG.SYS"));
    EXPECT_EQ(read_file(outside), "DEVICE=C:\\SECRET\\OUTSIDE.SYS\r\nFILES=99\r\n");
}

TEST(Sandbox, FloppyFolderSwappedForAnOutsideLinkAtTheFirstScreen_FormatLeavesTheOutsideAlone)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path a = pc.drive('A');
    fs::path outside = pc.root() / "outside";
    fs::create_directories(outside);
    for (const char* name : { "ONE.TXT", "TWO.TXT", "THREE.TXT" })
        std::ofstream(outside / name) << "keep";
    Tmux tmux(pc,
        drive_option('A', a) + " " + drive_option('C', pc.host_path('C', "")) + " "
            + shell_quoted(bootpc::game_cd));
    ASSERT_TRUE(tmux.wait_for(opening)) << tmux.pane();

    fs::rename(a, pc.root() / "moved");
    fs::create_directory_symlink(outside, a);
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for("Press the spacebar to reboot, or ESC to exit")) << tmux.pane();
    tmux.press("Escape");
    EXPECT_EQ(tmux.finish(), "1");

    EXPECT_EQ(names_in(outside), (std::vector<std::string> { "ONE.TXT", "THREE.TXT", "TWO.TXT" }));
    // The floppy is the folder the run started with, wherever it is now.
    auto moved = names_in(pc.root() / "moved");
    for (const char* name : { "IO.SYS", "MSDOS.SYS", "COMMAND.COM", "CONFIG.SYS", "AUTOEXEC.BAT" })
        EXPECT_NE(std::find(moved.begin(), moved.end(), name), moved.end()) << name;
}

// The floppy folder removed while the run waits at the opening screen is a
// drive with no disk in it from then on, though the run held it open.
TEST(Sandbox, FloppyFolderRemovedAtTheFirstScreen_IsNoDisk)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path a = pc.drive('A');
    Tmux tmux(pc,
        drive_option('A', a) + " " + drive_option('C', pc.host_path('C', "")) + " "
            + shell_quoted(bootpc::game_cd));
    ASSERT_TRUE(tmux.wait_for(opening)) << tmux.pane();

    fs::remove_all(a);
    tmux.press("Enter");
    ASSERT_TRUE(tmux.wait_for("No disk is in drive A:")) << tmux.pane();
    EXPECT_EQ(tmux.finish(), "0");
    EXPECT_FALSE(fs::exists(a));
}

// The floppy folder made read-only while the run waits at the opening screen
// is a write-protected disk from then on, root included.
TEST(Sandbox, FloppyFolderMadeReadOnlyAtTheFirstScreen_KeepsItsFiles)
{
    if (!have_tmux())
        GTEST_SKIP() << "tmux is not installed";
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path a = pc.drive('A');
    pc.put('A', "ONE.TXT", "one");
    Tmux tmux(pc,
        drive_option('A', a) + " " + drive_option('C', pc.host_path('C', "")) + " "
            + shell_quoted(bootpc::game_cd));
    ASSERT_TRUE(tmux.wait_for(opening)) << tmux.pane();

    fs::permissions(a, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
        fs::perm_options::remove);
    tmux.press("Enter");
    for (const char* screen : { "Would you like to:", "about to format A:" }) {
        ASSERT_TRUE(tmux.wait_for(screen)) << tmux.pane();
        tmux.press("Enter");
    }
    ASSERT_TRUE(tmux.wait_for("This disk did not format correctly")) << tmux.pane();
    EXPECT_EQ(tmux.finish(), "1");
    fs::permissions(a, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(names_in(a), (std::vector<std::string> { "ONE.TXT" }));
    EXPECT_EQ(pc.get('A', "ONE.TXT"), "one");
}

// Root included: a folder without write bits is a write-protected floppy,
// whose files FORMAT does not remove.
TEST(Sandbox, FloppyFolderWithoutWriteBits_KeepsItsFiles)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "ONE.TXT", "one");
    pc.put('A', "GAMES\\SAVE.DAT", "save");
    fs::path a = pc.host_path('A', "");
    fs::permissions(a, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
        fs::perm_options::remove);
    auto run = pc.run({ bootpc::game_cd }, "<enter><enter><enter><enter><esc><esc><esc>");
    fs::permissions(a, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(run.status, 1) << "a write the drive refused: " << run.err;
    ASSERT_GE(run.screens.size(), 2u);
    EXPECT_TRUE(run.screens[run.screens.size() - 2].contains("This disk did not format correctly"));
    EXPECT_EQ(names_in(a), (std::vector<std::string> { "GAMES", "ONE.TXT" }));
    EXPECT_EQ(pc.get('A', "GAMES\\SAVE.DAT"), "save");
}

// A folder this user may pass through but not read shows DOS no files, as its
// listing would, even a name asked for in its own spelling. Run as nobody when
// the tests run as root, whom no mode keeps out.
TEST(Sandbox, FolderThatMayNotBeRead_ShowsNoFiles)
{
    const bool root = ::geteuid() == 0;
    if (root && testhost::find_program("setpriv").empty())
        GTEST_SKIP() << "setpriv is needed to run as nobody";
    for (auto [mode, status] : { std::pair { fs::perms(0755), 0 }, std::pair { fs::perms(0711), 1 } }) {
        TempPc pc;
        bootpc::put_hard_disk(pc);
        if (root) {
            for (fs::path up = pc.root(); up != up.root_path(); up = up.parent_path())
                fs::permissions(up, fs::perms::others_exec, fs::perm_options::add);
            std::system(("chmod -R o+rwX " + shell_quoted(pc.root().string())).c_str());
            pc.wrap(
                { testhost::find_program("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups" });
        }
        fs::permissions(pc.host_path('C', "GAME"), mode);
        auto run = pc.run({ bootpc::game_cd, "--explain" });
        fs::permissions(pc.host_path('C', "GAME"), fs::perms(0755));
        EXPECT_EQ(run.status, status) << "mode " << std::oct << static_cast<int>(mode) << ": " << run.err;
        if (status != 0) {
            EXPECT_NE(run.err.find("Unable to read kestrine.ini"), std::string::npos) << run.err;
        }
    }
}

// A killed run leaves its temporary files (".kestrine-" and six letters or
// digits); the next run removes them, and nothing else of that kind.
TEST(Sandbox, TemporaryFilesOfAKilledRun_AreRemovedByTheNextRun)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.drive('A');
    fs::path c = pc.host_path('C', "");
    for (const char* name : { ".kestrine-Q1w2E3", ".kestrine-zzzzzz", ".kestrine-notours", ".kestrine.conf" })
        std::ofstream(c / name) << "left";
    std::ofstream(pc.host_path('A', "") / ".kestrine-AbCdEf") << "left";
    auto run = pc.run({ bootpc::game_cd }, e2e::keys::standard_run(false));
    EXPECT_EQ(run.status, 1) << run.err;
    auto names = names_in(c);
    EXPECT_EQ(
        std::count_if(names.begin(), names.end(), [](const std::string& name) { return name[0] == '.'; }), 2)
        << "the two that are no temporary files of a run stay";
    EXPECT_TRUE(fs::exists(c / ".kestrine-notours"));
    EXPECT_TRUE(fs::exists(c / ".kestrine.conf"));
    EXPECT_FALSE(fs::exists(pc.host_path('A', "") / ".kestrine-AbCdEf"));
}

// M replaces the user's own start-up files: when the new AUTOEXEC.BAT cannot
// take the old one's place, the new CONFIG.SYS does not take its place either,
// so the old pair stays (and M can run again), and nothing staged stays behind.
TEST(Sandbox, MultiBootWhoseAutoexecCannotBeReplaced_LeavesBothOldFiles)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path c = pc.host_path('C', "");
    fs::permissions(c / "AUTOEXEC.BAT", fs::perms::owner_read | fs::perms::group_read);
    auto run = pc.run({ bootpc::game_cd, "M" }, e2e::keys::standard_run(true));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), bootpc::config_sys);
    EXPECT_EQ(pc.get('C', "AUTOEXEC.BAT"), bootpc::autoexec_bat);
    for (const auto& name : names_in(c))
        EXPECT_NE(name.rfind(".kestrine-", 0), 0u) << name;
}

// Two drives on one host storage: the floppy's FORMAT would erase the other.
// Refused at start, in one line naming both, before anything is read or written.
TEST(Sandbox, OverlappingDrives_AreAUsageErrorAndNothingIsTouched)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('C', "GAME\\SAVE.ATS", "backup");
    pc.map('A', pc.root()); // the folder that holds C:'s
    auto run = pc.run({ bootpc::game_cd }, "<enter><enter><enter><space>");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_NE(run.err.find("A: ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("C: ("), std::string::npos) << run.err;
    EXPECT_EQ(pc.get('C', "GAME\\SAVE.ATS"), "backup");
    EXPECT_EQ(pc.get('C', "CONFIG.SYS"), bootpc::config_sys);
    EXPECT_FALSE(pc.exists('C', "CONFIG.ATS")) << "no backups made either";

    std::string mkfs = testhost::find_program("mkfs.fat");
    if (mkfs.empty())
        GTEST_SKIP() << "mkfs.fat is not installed: the image case is not run";
    TempPc images;
    fs::path disk = images.root() / "hd.img";
    ASSERT_EQ(e2e::run_program({ mkfs, "-C", disk.string(), "1440" }).status, 0);
    std::string before = read_file(disk);
    images.map('C', disk);
    images.map('A', images.root() / "." / "hd.img");
    run = images.run({ "--cd=C:\\" }, "<enter><enter><enter><space>");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("same file"), std::string::npos) << run.err;
    EXPECT_TRUE(read_file(disk) == before) << "the hard disk is not reformatted";
}

// A floppy folder that holds what DOS does not show (a home folder given as A:
// by mistake): "Erase this disk" deletes nothing, the run sees a disk that
// could not be formatted, and stderr names the first such entry.
TEST(Sandbox, FloppyFolderWithDotfiles_IsNotFormattedAndNothingIsDeleted)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "NOTES.TXT", "notes");
    pc.put('A', "GAMES\\SAVE.DAT", "save");
    fs::path a = pc.host_path('A', "");
    std::ofstream(a / "GAMES" / ".config") << "settings";
    std::ofstream(a / ".profile") << "profile";
    // Opening, "Erase this disk", the confirmation, the did-not-format warning.
    auto run = pc.run({ bootpc::game_cd }, "<enter><enter><enter>x");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.screens.empty());
    bool warned = std::any_of(run.screens.begin(), run.screens.end(),
        [](const e2e::Screen& screen) { return screen.contains("This disk did not format correctly"); });
    EXPECT_TRUE(warned) << "the run sees a disk that could not be formatted";
    EXPECT_EQ(names_in(a), (std::vector<std::string> { ".profile", "GAMES", "NOTES.TXT" }));
    EXPECT_EQ(read_file(a / "GAMES" / ".config"), "settings");
    EXPECT_EQ(pc.get('A', "GAMES\\SAVE.DAT"), "save");
    std::string real = fs::canonical(a).string();
    std::string line
        = "kestrine: FORMAT left the folder " + real + " as it was: it holds " + real + "/.profile";
    // Why, then what it left undone.
    ASSERT_EQ(run.err.find(line), 0u) << run.err;
    EXPECT_NE(run.err.find("\nkestrine: FORMAT A: did not format the disk"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

// Another file system mounted inside the floppy's folder is never entered:
// FORMAT refuses the folder, and what is mounted there stays.
TEST(Sandbox, FloppyFolderWithAMountInside_IsNotFormatted)
{
    std::string unshare = testhost::find_program("unshare");
    if (unshare.empty()
        || e2e::run_program({ unshare, "-rm", "sh", "-c", "mount -t tmpfs none /tmp && true" }).status != 0)
        GTEST_SKIP() << "no mount namespace to mount a file system in";
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.put('A', "NOTES.TXT", "notes");
    fs::path a = pc.host_path('A', "");
    fs::create_directories(a / "MNT");
    fs::path screens = pc.root() / "screens.txt";
    // Inside its own mount namespace: a tmpfs on A:\MNT with a file of its
    // own, the run, then whether that file is still there.
    std::string script = "mount -t tmpfs none \"$0/MNT\" && echo kept > \"$0/MNT/SAVE.DAT\" && \"$@\"; "
                         "status=$?; test -f \"$0/MNT/SAVE.DAT\" || echo 'the mounted file is gone' >&2; "
                         "exit $status";
    auto run = e2e::run_program({ unshare, "-rm", "sh", "-c", script, a.string(), e2e::kestrine_binary(),
        "--drive=A=" + a.string(), "--drive=C=" + pc.host_path('C', "").string(),
        "--keys=<enter><enter><enter>x", "--screen=" + screens.string(), bootpc::game_cd });
    EXPECT_EQ(run.status, 0) << run.err;
    std::string real = fs::canonical(a).string();
    EXPECT_NE(
        run.err.find("it holds " + real + "/MNT (another file system mounted there)"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("the mounted file is gone"), std::string::npos) << run.err;
    EXPECT_EQ(pc.get('A', "NOTES.TXT"), "notes");
}

} // namespace
