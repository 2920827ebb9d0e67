#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/drive_overlap.h"
#include "platform/host_root.h"
#include "unit/pc_fixture.h"

namespace {

namespace fs = testpc::fs;
using platform::AtEnd;
using platform::HostPath;
using platform::HostRoot;
using platform::LastLink;
using platform::Place;

HostPath host_path(const std::string& text)
{
    HostPath path;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        path.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return path;
}

std::string joined_path(const HostPath& path)
{
    std::string text;
    for (const auto& name : path)
        text += (text.empty() ? "" : "/") + name;
    return text;
}

std::string kind_of(const struct stat& info)
{
    return S_ISLNK(info.st_mode) ? "link"
        : S_ISDIR(info.st_mode)  ? "dir"
        : S_ISREG(info.st_mode)  ? "file"
                                 : "other";
}

struct LinkCase {
    const char* link; // where the link is, from the root
    const char* text; // what it holds; "@" stands for the parent of the root
    const char* walked; // the host path walked
    LastLink last_link;
    int error; // 0, or what stopped the walk
    const char* reached; // the place's host path and what it is, when reached
};

// The root is @/pc, beside @/pc2 (a name that starts with the root's) and
// @/outside; a link counts only when it leads to a place inside @/pc.
TEST(HostRoot, Walk_FollowsOnlyLinksThatStayInside)
{
    const int out = platform::leads_outside;
    const LinkCase cases[] = {
        { "in", "data", "in", LastLink::followed, 0, "data dir" },
        { "in_file", "data/FILE.TXT", "in_file", LastLink::followed, 0, "data/FILE.TXT file" },
        { "abs_in", "@/pc/data", "abs_in", LastLink::followed, 0, "data dir" },
        { "abs_dotted", "@/pc/./data//", "abs_dotted", LastLink::followed, 0, "data dir" },
        { "abs_root", "@/pc", "abs_root", LastLink::followed, 0, " dir" },
        { "abs_root_slash", "@/pc/", "abs_root_slash", LastLink::followed, 0, " dir" },
        { "abs_sibling", "@/pc2/FILE.TXT", "abs_sibling", LastLink::followed, out, "" },
        { "abs_sibling_itself", "@/pc2", "abs_sibling_itself", LastLink::followed, out, "" },
        { "abs_outside", "@/outside/FILE.TXT", "abs_outside", LastLink::followed, out, "" },
        { "abs_slash", "/", "abs_slash", LastLink::followed, out, "" },
        { "rel_sibling", "../pc2/FILE.TXT", "rel_sibling", LastLink::followed, out, "" },
        // Back to the root from above it is above it on the way: refused.
        { "rel_above_and_back", "../pc/data", "rel_above_and_back", LastLink::followed, out, "" },
        { "data/back", "../FILE0.TXT", "data/back", LastLink::followed, 0, "FILE0.TXT file" },
        { "data/up_and_down", "../data/FILE.TXT", "data/up_and_down", LastLink::followed, 0,
            "data/FILE.TXT file" },
        { "data/two_up", "../../outside/FILE.TXT", "data/two_up", LastLink::followed, out, "" },
        { "data/abs_up", "@/pc/data/../..", "data/abs_up", LastLink::followed, out, "" },
        { "data/chain", "../in", "data/chain", LastLink::followed, 0, "data dir" },
        // A link in the middle is always followed, or refused.
        { "middle", "data", "middle/FILE.TXT", LastLink::not_followed, 0, "data/FILE.TXT file" },
        { "middle_out", "@/pc2", "middle_out/FILE.TXT", LastLink::not_followed, out, "" },
        { "middle_rel_out", "../outside", "middle_rel_out/FILE.TXT", LastLink::followed, out, "" },
        // A last link not followed is the link itself, wherever it leads.
        { "last_out", "@/outside/FILE.TXT", "last_out", LastLink::not_followed, 0, "last_out link" },
        { "last_in", "data", "last_in", LastLink::not_followed, 0, "last_in link" },
        { "dangling", "nothing", "dangling", LastLink::followed, ENOENT, "" },
        { "loop", "loop", "loop", LastLink::followed, ELOOP, "" },
    };

    testpc::Pc pc;
    const fs::path above = fs::canonical(pc.root());
    const fs::path root = above / "pc";
    for (const char* folder : { "pc/data", "pc2/data", "outside" })
        fs::create_directories(above / folder);
    for (const char* file : { "pc/FILE0.TXT", "pc/data/FILE.TXT", "pc2/FILE.TXT", "outside/FILE.TXT" })
        std::ofstream(above / file) << "x";
    for (const LinkCase& row : cases) {
        std::string text = row.text;
        if (text.starts_with('@'))
            text = above.string() + text.substr(1);
        fs::create_symlink(text, root / row.link);
    }

    HostRoot sandbox(root.string());
    ASSERT_EQ(sandbox.open(), dos::DosError::none);
    for (const LinkCase& row : cases) {
        SCOPED_TRACE(std::string(row.link) + " -> " + row.text + ", walking " + row.walked);
        Place place;
        int error = sandbox.walk(host_path(row.walked), row.last_link, place);
        EXPECT_EQ(error, row.error);
        if (error == 0 && row.error == 0) {
            EXPECT_EQ(joined_path(place.path) + " " + kind_of(place.info), row.reached);
        }
    }
}

// The same rules when the walk opens what it reaches at once.
TEST(HostRoot, WalkOpeningAtTheEnd_RefusesALinkOutAsLooking)
{
    testpc::Pc pc;
    const fs::path above = fs::canonical(pc.root());
    fs::create_directories(above / "pc");
    fs::create_directories(above / "pc2");
    std::ofstream(above / "pc2" / "FILE.TXT") << "outside";
    fs::create_symlink(above / "pc2" / "FILE.TXT", above / "pc" / "FILE.TXT");
    fs::create_directory_symlink(above / "pc2", above / "pc" / "DIR");

    HostRoot sandbox((above / "pc").string());
    ASSERT_EQ(sandbox.open(), dos::DosError::none);
    Place place;
    EXPECT_EQ(sandbox.walk({ "FILE.TXT" }, LastLink::followed, place, O_PATH, AtEnd::open_file),
        platform::leads_outside);
    EXPECT_FALSE(place.object);
    EXPECT_EQ(sandbox.walk({ "DIR" }, LastLink::followed, place, O_RDONLY, AtEnd::open_directory),
        platform::leads_outside);
    EXPECT_FALSE(place.object);
}

// The real path the start's checks found for a mapped link is the drive's
// only while it names the folder the drive holds: a link turned to another
// folder in between gives that folder's path.
TEST(HostRoot, RealPathFoundAtTheStart_IsTakenOnlyWhileItNamesTheFolderHeld)
{
    testpc::Pc pc;
    const fs::path above = fs::canonical(pc.root());
    fs::create_directories(above / "one");
    fs::create_directories(above / "two");
    const fs::path mapped = above / "mapped";
    fs::create_directory_symlink(above / "one", mapped);
    for (bool turned : { false, true }) {
        SCOPED_TRACE(turned ? "turned" : "kept");
        ASSERT_EQ(platform::drive_overlap({ { 'C', mapped.string() } }), "");
        if (turned) {
            fs::remove(mapped);
            fs::create_directory_symlink(above / "two", mapped);
        }
        HostRoot sandbox(mapped.string());
        ASSERT_EQ(sandbox.open(), dos::DosError::none);
        EXPECT_EQ(sandbox.real_path(), (above / (turned ? "two" : "one")).string());
    }
}

} // namespace
