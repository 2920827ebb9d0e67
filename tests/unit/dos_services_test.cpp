/*
 * Checks the DOS calls for finding files, the environment, the command line, directories and
 * running programs from the caller's side, mostly as tables of inputs and expected DOS error
 * numbers. A test that needs a machine fills a testpc::Pc with files, drives and options and then
 * calls start, after which the dos functions work on that setup. They take no machine as an
 * argument, so the current directory, environment and exit code are shared state behind them. A
 * test that changes the options calls start again before it looks at the result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "unit/pc_fixture.h"

namespace {

namespace fs = testpc::fs;
using dos::DosError;

TEST(DosFindFirst, GivesTheDosErrorNumbers)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", "");
    pc.put('C', "DOS\\FORMAT.COM", "");
    // This name has no 8.3 form. It creates the folder on the host while DOS sees no file in it,
    // so "x.*" there finds nothing.
    pc.put('C', "EMPTY\\.keep-invisible", "");
    pc.drive('D');
    pc.config.drives['E'] = (pc.root() / "missing").string();
    // The file exists but holds just zero bytes. That separates error 162, a disk that cannot be
    // read as FAT, from 152, where there is no disk at all.
    std::ofstream(pc.root() / "blank.img", std::ios::binary) << std::string(1474560, '\0');
    pc.config.drives['F'] = (pc.root() / "blank.img").string();
    pc.start();
    struct Case {
        const char* pattern;
        int error;
    };
    // Error 18 means that the directory was reached and nothing in it matched; 3 means that the
    // way there failed, as when CONFIG.SYS is used as a directory. "c:\" also gives 3, since it
    // leaves no name to look for.
    const Case cases[] = {
        { "c:\\config.sys", 0 }, { "C:\\CONFIG.SYS", 0 }, { "c:\\dos\\format.com", 0 },
        { "c:\\dos", 0 }, // a directory is an entry with attribute 63
        { "c:\\*.*", 0 }, { "c:\\config.bak", 18 }, { "d:\\*.*", 18 }, // an empty disk
        { "c:\\empty\\*.*", 0 }, // a subdirectory has its "." and ".."
        { "c:\\empty\\x.*", 18 }, { "c:\\nodir\\x.txt", 3 }, { "c:\\config.sys\\x", 3 }, { "c:\\", 3 },
        { "a:\\*.*", 152 }, // drives A: and B: are there, without a disk
        { "b:\\*.*", 152 }, { "e:\\*.*", 152 }, // a mapped folder that does not exist
        { "f:\\*.*", 162 }, // an image without a FAT boot sector
        { "g:\\*.*", 15 }, { "z:\\command.com", 0 }, { "z:\\*.com", 0 }, { "z:\\*.exe", 18 },
        { "config.sys", 0 }, // relative to the current directory, C:\ here
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::number(dos::findfirst(c.pattern, dos::attr::anyfile)), c.error) << c.pattern;
}

// A drive is a directory drive when its path is a directory, whatever its
// name: only a path that is no directory may be taken by its extension.
TEST(DosFindFirst, DirectoryNamedLikeAnImage_IsADirectoryDrive)
{
    testpc::Pc pc;
    fs::create_directories(pc.root() / "floppy.img");
    std::ofstream(pc.root() / "floppy.img" / "X.TXT") << "x";
    pc.config.drives['A'] = (pc.root() / "floppy.img").string();
    // This path is no directory, nor is there an image to read, so the drive answers 152 like one
    // without a disk.
    pc.config.drives['B'] = (pc.root() / "missing.img").string();
    pc.drive('C');
    pc.start();
    EXPECT_EQ(dos::number(dos::findfirst("a:\\x.txt", dos::attr::anyfile)), 0);
    EXPECT_EQ(dos::number(dos::findfirst("b:\\*.*", dos::attr::anyfile)), 152);
}

TEST(DosFindFirst, AttributeSelectsDirectories)
{
    testpc::Pc pc;
    pc.put('C', "DOS\\X", "");
    pc.start();
    EXPECT_EQ(dos::findfirst("c:\\dos", dos::attr::anyfile), DosError::none);
    // With attribute 0 the directory is passed over and the search ends with no_more_files, while
    // the plain file in it is still found.
    EXPECT_EQ(dos::findfirst("c:\\dos", 0), DosError::no_more_files);
    EXPECT_EQ(dos::findfirst("c:\\dos\\x", 0), DosError::none);
}

TEST(DosWildcard, MatchesAsDosMatches83Names)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // The answers follow from fields filled up with blanks to 8 and 3 characters. "?" fails
    // against "AB" because its second place is a blank and not B; "CONFIG.S?" fits "CONFIG.S"
    // because "?" accepts the blank.
    const Case cases[] = {
        { "*.*", "CONFIG.SYS", true },
        { "*.*", "DOS", true },
        { "*", "DOS", true },
        { "*", "CONFIG.SYS", false }, // "*" is "*." : names without an extension
        { "*.SYS", "CONFIG.SYS", true },
        { "*.SYS", "CONFIG.BAT", false },
        { "CONF*.SYS", "CONFIG.SYS", true },
        { "C*G.SYS", "CONFIG.SYS", true }, // what follows "*" in its field is ignored
        { "CONFIG.S?S", "CONFIG.SYS", true },
        { "CONFIG.S?", "CONFIG.S", true }, // "?" also matches the padding
        { "?", "AB", false },
        { "????????.???", "A.B", true },
        { "config.sys", "CONFIG.SYS", true },
        { "CONFIG.SYS", "CONFIG.BAK", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " against " << c.name;
}

TEST(DosPath, DosCutsLongNamesAndUpperCases)
{
    struct Case {
        const char* given;
        const char* name;
    };
    // An empty expected name means refusal. Length alone does not cause one: "autoexec1.bat" loses
    // its ninth character and becomes AUTOEXEC.BAT.
    const Case cases[] = {
        { "autoexec.bat", "AUTOEXEC.BAT" },
        { "autoexec1.bat", "AUTOEXEC.BAT" },
        { "config.sysx", "CONFIG.SYS" },
        { "name.", "NAME" },
        { "a.b.c", "" },
        { ".x", "" },
        { "a b", "" },
        { "*.*", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::normalize_dos_name(c.given, false), c.name) << c.given;
    EXPECT_EQ(platform::normalize_dos_name("*.*", true), "*.*");
}

TEST(DosEnvironment, ComspecByDefaultThenTheHostOptionsInOrder)
{
    testpc::Pc pc;
    pc.config.env.clear();
    pc.start();
    EXPECT_EQ(dos::getenv("COMSPEC"), "Z:\\COMMAND.COM");
    EXPECT_EQ(dos::getenv("comspec"), "Z:\\COMMAND.COM");

    pc.config.env = { { "path", "C:\\DOS" }, { "COMSPEC", "C:\\COMMAND.COM" }, { "BLASTER", "A220" },
        { "BLASTER", "" } };
    pc.start();
    EXPECT_EQ(dos::getenv("PATH"), "C:\\DOS");
    EXPECT_EQ(dos::getenv("COMSPEC"), "C:\\COMMAND.COM");
    EXPECT_EQ(dos::getenv("BLASTER"), "");

    // An empty value removes the built-in default too, so COMSPEC can be missing altogether;
    // DosExec covers running the empty program name that results.
    pc.config.env = { { "COMSPEC", "" } };
    pc.start();
    EXPECT_EQ(dos::getenv("COMSPEC"), "");
}

// Many options, each name set, replaced in any case, removed and set again:
// every name keeps the value of its last option.
TEST(DosEnvironment, ManyOptionsEachNameTakesItsLastValue)
{
    testpc::Pc pc;
    pc.config.env.clear();
    constexpr int count = 20000;
    for (int n = 0; n < count; ++n)
        pc.config.env.emplace_back("v" + std::to_string(n), "first");
    for (int n = 0; n < count; n += 2)
        pc.config.env.emplace_back("V" + std::to_string(n), "");
    for (int n = 0; n < count; n += 4)
        pc.config.env.emplace_back("v" + std::to_string(n), "again");
    pc.config.env.emplace_back("comspec", "C:\\COMMAND.COM");
    pc.start();
    for (int n = 0; n < count; ++n) {
        // Multiples of 4 are also even, so they must be tested first. v1 is set once and stays
        // "first", v2 is removed, and v4 is removed and then set to "again".
        const char* want = n % 4 == 0 ? "again" : n % 2 == 0 ? "" : "first";
        ASSERT_EQ(dos::getenv("V" + std::to_string(n)), want) << n;
    }
    EXPECT_EQ(dos::getenv("COMSPEC"), "C:\\COMMAND.COM");
}

TEST(DosCommandWords, SplitAtEveryControlCharacterAndBlank)
{
    testpc::Pc pc;
    // The escape \x01 ends before the letter x, which is no hex digit. The blank and character 1
    // after M form one gap, so there are three words and no empty one between them.
    pc.config.command_tail = "  check\tM \x01x  ";
    pc.start();
    ASSERT_EQ(dos::paramcount(), 3);
    EXPECT_EQ(dos::paramstr(1), "check");
    EXPECT_EQ(dos::paramstr(2), "M");
    EXPECT_EQ(dos::paramstr(3), "x");
    EXPECT_EQ(dos::paramstr(4), "");
    pc.config.command_tail = "";
    pc.start();
    EXPECT_EQ(dos::paramcount(), 0);
}

TEST(DosDirectory, StartsInTheHostDirectoryWhenItLiesInADirectoryDrive)
{
    testpc::Pc pc;
    pc.put('C', "GAMES\\Quest\\Long Folder Name\\X", "");
    pc.drive('D');
    pc.config.host_cwd = pc.host_path('C', "GAMES\\Quest\\Long Folder Name").string();
    pc.start();
    // Drive 0 is the current one, 3 is C: and 4 is D:. The walk down stops at "Long Folder Name",
    // which has no 8.3 form, and keeps the part above it.
    EXPECT_EQ(dos::getdir(0), "C:\\GAMES\\QUEST") << "as deep as the folders have 8.3 names";
    EXPECT_EQ(dos::getdir(4), "D:\\");

    pc.config.host_cwd = pc.host_path('D', "").string();
    pc.start();
    EXPECT_EQ(dos::getdir(0), "D:\\");

    pc.config.host_cwd = pc.root().string();
    pc.start();
    EXPECT_EQ(dos::getdir(0), "C:\\") << "outside every drive: the root of C:";
}

TEST(DosDirectory, CdOptionSetsDriveAndDirectory)
{
    testpc::Pc pc;
    pc.put('C', "GAME\\KESTRINE.INI", "");
    pc.put('D', "SETUP\\X", "");
    pc.config.cd = "d:\\setup";
    pc.start();
    EXPECT_EQ(dos::getdir(0), "D:\\SETUP");
    EXPECT_EQ(dos::getdir(3), "C:\\");
    dos::TextReader file;
    // The bare name is looked up in D:\SETUP, so opening it proves that the option moved both the
    // drive and the directory.
    EXPECT_EQ(file.open("x"), 0);
}

TEST(DosDirectory, ChdirChangesDirectoryAndDriveAndFailsWithError3)
{
    testpc::Pc pc;
    pc.put('C', "GAME\\SUB\\X", "");
    pc.drive('A');
    pc.config.cd = "C:\\GAME\\SUB";
    pc.start();
    std::string saved = dos::getdir(0);
    // Unlike the CD command, chdir also makes the named drive current. That is why the saved path,
    // which includes its drive, is enough to come back.
    dos::chdir("a:\\");
    EXPECT_EQ(dos::getdir(0), "A:\\");
    EXPECT_EQ(dos::getdir(3), "C:\\GAME\\SUB") << "each drive keeps its own directory";
    dos::chdir(saved);
    EXPECT_EQ(dos::getdir(0), "C:\\GAME\\SUB");
    dos::chdir("..");
    EXPECT_EQ(dos::getdir(0), "C:\\GAME");
    dos::chdir("..\\..\\..");
    EXPECT_EQ(dos::getdir(0), "C:\\");
    dos::chdir("game\\sub");
    EXPECT_EQ(dos::getdir(0), "C:\\GAME\\SUB");
    dos::chdir("a:");
    EXPECT_EQ(dos::getdir(0), "A:\\");
    // A failing chdir ends the program with exit code 3 whatever the cause: no such directory, no
    // disk in B:, no drive Q:, a file in place of a directory, or an empty path. The current
    // directory must survive all of them.
    for (const char* path : { "c:\\nowhere", "b:\\", "q:\\", "c:\\game\\sub\\x", "" })
        EXPECT_EQ(testpc::exit_code_of([&] { dos::chdir(path); }), 3) << path;
    EXPECT_EQ(dos::getdir(0), "A:\\");
}

void exit_procedure() { }

TEST(DosSetup, ResetsTheExitChainAndCode)
{
    testpc::Pc pc;
    pc.drive('C');
    pc.start();
    dos::set_exitproc(exit_procedure);
    EXPECT_EQ(testpc::exit_code_of([] { dos::halt(1); }), 1);
    EXPECT_EQ(dos::exitcode(), 1);
    // Installed again so that start surely has a procedure to clear, whatever halt did with the
    // first one.
    dos::set_exitproc(exit_procedure);
    pc.start();
    EXPECT_EQ(dos::exitproc(), nullptr);
    EXPECT_EQ(dos::exitcode(), 0);
}

TEST(DosExec, RunsTheBuiltInsWhereTheirFileIsAndRefusesOtherPrograms)
{
    testpc::Pc pc;
    pc.put('C', "DOS\\format.com", "MZ");
    pc.put('C', "DOS\\EDIT.COM", "MZ");
    pc.put('C', "GAME.EXE", "MZ");
    pc.put('A', "OLD.TXT", "");
    pc.start();
    struct Case {
        const char* program;
        int error;
    };
    // A built-in needs a file of its name at the given path: SYS.COM runs from Z: but gives 2 in
    // C:\DOS, where no such file was put. EDIT.COM is there but is no built-in, hence 11. A
    // missing directory gives 2 here, not 3 as in findfirst.
    const Case cases[] = {
        { "c:\\dos\\edit.com", 11 }, // the host runs no DOS machine code
        { "c:\\game.exe", 11 },
        { "c:\\dos\\sys.com", 2 }, // not in C:\DOS: not there
        { "c:\\nodir\\format.com", 2 },
        { "c:\\dos", 2 },
        { "", 2 }, // a missing COMSPEC
        { "q:\\command.com", 15 },
        { "b:\\format.com", 152 },
        { "z:\\sys.com", 0 },
        { "Z:\\COMMAND.COM", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(dos::number(dos::exec(c.program, "")), c.error) << c.program;

    // The file holds only "MZ", so the work must come from the built-in. The vanished OLD.TXT
    // shows that it really acted on A:, which the returned error alone would not.
    EXPECT_EQ(dos::exec("c:\\dos\\format.com", "a: /u /v:Morvex"), DosError::none);
    EXPECT_FALSE(pc.exists('A', "OLD.TXT")) << "the FORMAT built-in ran";
}

TEST(DosExec, CommandInterpreterRunsItsCommandLine)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", "files=30\r\n");
    pc.put('C', "COMMAND.COM", "MZ");
    pc.start();
    // The command may follow /c directly or after a blank, in either case. The three calls build
    // on each other, as each uses the file the one before left behind, so their order matters.
    EXPECT_EQ(dos::exec("Z:\\COMMAND.COM", "/ccopy c:\\config.sys c:\\config.ats > nul"), DosError::none);
    EXPECT_EQ(pc.get('C', "CONFIG.ATS"), "files=30\r\n");
    EXPECT_EQ(dos::exec("c:\\command.com", "/C REN C:\\CONFIG.ATS CONFIG.OLD"), DosError::none);
    EXPECT_TRUE(pc.exists('C', "CONFIG.OLD"));
    EXPECT_EQ(dos::exec("c:\\command.com", "/cdel c:\\config.old > nul"), DosError::none);
    EXPECT_FALSE(pc.exists('C', "CONFIG.OLD"));
}

} // namespace
