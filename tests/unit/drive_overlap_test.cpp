// Drives that share host storage, told by the host's identity of files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/drive_overlap.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary tree of folders, disk images and links, and maps drive letters
// to paths in it. The maps go to platform::drive_overlap, where an empty answer means the drives
// may stand together and any other text must name the two clashing letters in order. The second
// test goes on from an accepted map to platform::take_checked_path, which it asks with the same
// spelling just checked.
class DriveOverlap : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so it needs this writable string.
        std::string pattern = (fs::temp_directory_path() / "kestrine-overlap-XXXXXX").string();
        root = mkdtemp(pattern.data());
        fs::create_directories(root / "pc/C/GAME");
        fs::create_directories(root / "other");
        std::ofstream(root / "hd.img") << "disk";
        std::ofstream(root / "pc/C/floppy.img") << "floppy";
        fs::create_directory_symlink(root / "pc", root / "pc-link");
        // A relative target is resolved from the link's own folder, here root, whatever the
        // working directory is.
        fs::create_symlink("hd.img", root / "hd-link.img");
        // A hard link has no target to resolve: the two names keep different canonical paths, and
        // only the file's identity shows they are one.
        fs::create_hard_link(root / "hd.img", root / "hd-hard.img");
    }
    void TearDown() override { fs::remove_all(root); }

    std::string at(const std::string& relative) const { return (root / relative).string(); }

    fs::path root;
};

TEST_F(DriveOverlap, Cases)
{
    struct Case {
        const char* what;
        std::map<char, std::string> drives;
        std::string names; // the two letters the message names, in its order; empty: allowed
    };
    // With nested folders the inner drive is named first: A: on pc/C/GAME inside C: on pc gives
    // "AC", but C: on pc/C inside A: on pc gives "CA". For the same folder or image the lower
    // letter comes first.
    const Case cases[] = {
        { "a folder inside the floppy's folder", { { 'C', at("pc/C") }, { 'A', at("pc") } }, "CA" },
        { "the floppy's folder inside C:", { { 'C', at("pc") }, { 'A', at("pc/C/GAME") } }, "AC" },
        { "one folder by two spellings", { { 'C', at("pc/C") }, { 'A', at("pc/C/GAME/..") } }, "AC" },
        { "one folder through a link", { { 'C', at("pc-link/C") }, { 'D', at("pc/C") } }, "CD" },
        { "inside, through a link", { { 'C', at("pc-link/C") }, { 'A', at("pc") } }, "CA" },
        { "one image twice", { { 'A', at("hd.img") }, { 'C', at("hd.img") } }, "AC" },
        { "one image through a link", { { 'A', at("hd-link.img") }, { 'C', at("hd.img") } }, "AC" },
        { "one image by a hard link", { { 'A', at("hd-hard.img") }, { 'C', at("hd.img") } }, "AC" },
        { "a third drive inside the second",
            { { 'A', at("other") }, { 'C', at("pc/C") }, { 'D', at("pc/C/GAME") } }, "DC" },
        { "a floppy image inside C:'s folder", { { 'A', at("pc/C/floppy.img") }, { 'C', at("pc/C") } }, "" },
        { "C: image beside an unrelated folder", { { 'C', at("hd.img") }, { 'D', at("pc") } }, "" },
        { "two folders side by side", { { 'C', at("pc/C") }, { 'D', at("other") } }, "" },
        { "a missing floppy image", { { 'A', at("pc/C/none.img") }, { 'C', at("pc/C") } }, "" },
        { "a missing floppy folder", { { 'A', at("none") }, { 'C', at("pc/C") } }, "" },
        { "one drive", { { 'C', at("pc") } }, "" },
    };
    for (const auto& c : cases) {
        std::string error = platform::drive_overlap(c.drives);
        if (c.names.empty()) {
            EXPECT_EQ(error, "") << c.what;
            continue;
        }
        // The letter is sought with ": (" after it, so that a capital in a path, as in pc/C/GAME,
        // is not taken for a drive.
        auto first = error.find(std::string(1, c.names[0]) + ": (");
        auto second = error.find(std::string(1, c.names[1]) + ": (");
        EXPECT_NE(first, std::string::npos) << c.what << ": " << error;
        EXPECT_NE(second, std::string::npos) << c.what << ": " << error;
        // npos is the largest value, so a missing second letter would pass this comparison; the
        // checks above rule that out.
        EXPECT_LT(first, second) << c.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.what;
    }
}

// The real path the check hands on to the drive is realpath's, every link
// resolved however it is written, for each spelling of a mapped path.
TEST_F(DriveOverlap, CheckedRealPath_IsTheCanonicalPath)
{
    fs::create_directory_symlink("../pc/C", root / "other" / "up-link");
    fs::create_directory_symlink(root / "pc-link", root / "chain-link");
    // With chain-link leading to pc-link and that to pc, chain-link/game-link ends at pc/C/GAME
    // after three links.
    fs::create_directory_symlink("C/GAME", root / "pc" / "game-link");
    const std::string relative = fs::relative(root / "pc" / "C", fs::current_path()).string();
    const std::string spellings[] = { at("pc/C"), at("pc//C/./GAME/.."), at("pc-link/C/GAME"),
        at("other/up-link/GAME"), at("chain-link/game-link"), at("chain-link/C/../C/GAME/"), relative };
    for (const std::string& path : spellings) {
        // A single drive has nothing to overlap, so only the resolving of its path is tested.
        std::map<char, std::string> drives { { 'C', path } };
        EXPECT_EQ(platform::drive_overlap(drives), "") << path;
        auto checked = platform::take_checked_path(path);
        ASSERT_TRUE(checked) << path;
        EXPECT_EQ(checked->real, fs::canonical(path).string()) << path;
        EXPECT_FALSE(platform::take_checked_path(path)) << "handed out once: " << path;
    }
}

} // namespace
