// DOS itself reads the boot floppy a run made: DOSBox, headless, mounts the
// image as drive A: and lists and types it into files on its own C:.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

namespace fs = e2e::fs;
using testhost::find_program;
using testhost::read_file;

// DOSBox names the files it creates in upper case.
fs::path dosbox_file(const fs::path& folder, const std::string& name)
{
    // The name must be given in upper case, as only the host's name is converted. If nothing
    // matches, the caller gets a path that does not exist, and the failure shows up in its own
    // comparison.
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string host = entry.path().filename().string();
        std::transform(host.begin(), host.end(), host.begin(),
            [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (host == name)
            return entry.path();
    }
    return folder / name;
}

// The lines of a directory listing that name a file ("IO       SYS   ...").
bool lists(const std::string& listing, const std::string& name, const std::string& extension)
{
    // Pads the name to column 9, where DIR puts the extension: "IO" gets 7 spaces, "COMMAND" gets
    // 2. A name longer than 9 characters would make the subtraction wrap around.
    std::string wanted = name + std::string(9 - name.size(), ' ') + extension;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind from position 0 can match only at the start of the line, so a name further along
        // does not count.
        if (line.rfind(wanted, 0) == 0)
            return true;
    }
    return false;
}

// Sound devices are off because the run has no audio. The autoexec section stays empty: the
// commands come from the -c options, in their order.
const char* const dosbox_conf = "[sdl]\nfullscreen=false\noutput=surface\n"
                                "[dosbox]\nmemsize=16\n"
                                "[mixer]\nnosound=true\n"
                                "[midi]\nmpu401=none\nmididevice=none\n"
                                "[sblaster]\nsbtype=none\noplmode=none\n"
                                "[gus]\ngus=false\n"
                                "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                                "[autoexec]\n";

TEST(DosBox, BootFloppyMadeOnAnImage_IsReadByDos)
{
    std::string dosbox = find_program("dosbox");
    std::string env = find_program("env");
    if (dosbox.empty() || env.empty() || find_program("mcopy").empty())
        GTEST_SKIP() << "dosbox or mtools is not installed";

    e2e::TempPc pc;
    bootpc::put_hard_disk(pc);
    fs::path image = pc.root() / "boot.img";
    {
        // Leaves an empty file of 0 bytes, closed at once, for the run to format as a floppy.
        std::ofstream(image, std::ios::binary);
    }
    pc.map('A', image);
    // Opening, the FORMAT confirmation, the space bar at the report.
    auto run = pc.run({ bootpc::game_cd },
        "<enter>"
        "<enter>"
        "<space>");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.last().event, "warm boot");

    // This folder is DOSBox's own C:, apart from the PC's drive C:, so the redirected output lands
    // where the test can read it. The separate HOME keeps the user's DOSBox settings out of the
    // run.
    fs::path dos_c = pc.root() / "dosbox_c";
    fs::path home = pc.root() / "dosbox_home";
    fs::create_directories(dos_c);
    fs::create_directories(home);
    fs::path conf = pc.root() / "dosbox.conf";
    // The temporary stream closes at the end of the statement, so the settings are on disk before
    // DOSBox starts.
    std::ofstream(conf) << dosbox_conf;
    // DOSBox 0.74's DIR knows no /A; it lists hidden and system files anyway.
    auto dos
        = e2e::run_program({ env, "HOME=" + home.string(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
            "timeout", "60", dosbox, "-conf", conf.string(), "-c", "mount c " + dos_c.string(), "-c",
            "imgmount a " + image.string() + " -t floppy", "-c", "dir a: > c:\\dir.txt", "-c",
            "type a:\\config.sys > c:\\cfg.txt", "-c", "type a:\\autoexec.bat > c:\\aut.txt", "-c", "exit" });
    // A DOSBox that hangs is stopped after 60 seconds, and timeout then returns 124, so it fails
    // here rather than blocking the suite.
    ASSERT_EQ(dos.status, 0) << dos.err;

    std::string listing = read_file(dosbox_file(dos_c, "DIR.TXT"));
    EXPECT_NE(listing.find("Directory of A:\\"), std::string::npos) << "DOSBox did not mount the image:\n"
                                                                    << listing;
    for (const auto& [name, extension] : std::vector<std::pair<std::string, std::string>> { { "IO", "SYS" },
             { "MSDOS", "SYS" }, { "COMMAND", "COM" }, { "CONFIG", "SYS" }, { "AUTOEXEC", "BAT" } })
        EXPECT_TRUE(lists(listing, name, extension)) << name << "." << extension << " missing from:\n"
                                                     << listing;

    // TYPE shows the very lines Kestrine wrote.
    std::string mtype = find_program("mtype");
    // Reads the file with mtools, a second reader beside DOSBox, so the two can be compared.
    auto written = [&](const std::string& name) {
        return e2e::run_program({ mtype, "-i", image.string(), "::" + name }).out;
    };
    std::string config = written("CONFIG.SYS"), autoexec = written("AUTOEXEC.BAT");
    auto config_lines = e2e::split_dos_lines(config);
    auto autoexec_lines = e2e::split_dos_lines(autoexec);
    // Two empty lists would compare equal below, so a known line must be found first to show that
    // mtype read real content.
    EXPECT_NE(std::find(config_lines.begin(), config_lines.end(), "DEVICEHIGH=C:\\DOS\\HIMEM.SYS"),
        config_lines.end())
        << config;
    // Stops the test before back() is called on a file that is too short to hold the re-run lines.
    ASSERT_GE(autoexec_lines.size(), bootpc::rerun_lines.size());
    EXPECT_EQ(autoexec_lines.back(), "KESTRINE CHECK");
    // Compared line by line, with the text DOSBox typed on the left and the text mtools read on
    // the right.
    EXPECT_EQ(e2e::split_dos_lines(read_file(dosbox_file(dos_c, "CFG.TXT"))), config_lines);
    EXPECT_EQ(e2e::split_dos_lines(read_file(dosbox_file(dos_c, "AUT.TXT"))), autoexec_lines);
}

} // namespace
