// The README's scripted runs, taken from the README itself and run on a copy of
// the demo PC: what a reader copies must reach the end of a run, and the screen
// the README shows must be the one the program draws.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/host_files.h"
#include "e2e/harness.h"
#include "kestrine/rulefacts.h"

namespace {

using namespace e2e;
using testhost::lines_of;
using testhost::read_file;

// The words of a shell command line as the README writes them: blanks
// separate, single quotes hold blanks and backslashes together.
std::vector<std::string> shell_words(const std::string& command)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, in_word = false;
    for (char c : command) {
        if (c == '\'') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// Every command of the README's code blocks that runs build/kestrine with a key
// script, continuation lines joined.
std::vector<std::string> scripted_commands(const std::vector<std::string>& readme)
{
    std::vector<std::string> commands;
    for (std::size_t i = 0; i < readme.size(); ++i) {
        if (!readme[i].starts_with("    build/kestrine "))
            continue;
        std::string command = readme[i].substr(4);
        while (command.ends_with("\\") && i + 1 < readme.size()) {
            command.pop_back();
            const std::string& next = readme[++i];
            command += next.substr(next.find_first_not_of(' '));
        }
        if (command.find("--keys") != std::string::npos)
            commands.push_back(command);
    }
    return commands;
}

class Readme : public ::testing::Test {
protected:
    void SetUp() override
    {
        readme = lines_of(read_file(fs::path(source_dir()) / "README.md"));
        fs::copy(fs::path(source_dir()) / "examples/demo-pc/C", pc.drive('C'), fs::copy_options::recursive);
        std::ofstream(pc.root() / "floppy.img").close();
    }

    // The words of a README command with its folders replaced by the test's own.
    std::vector<std::string> argv_of(const std::string& command)
    {
        std::vector<std::string> argv;
        for (std::string word : shell_words(command)) {
            for (auto [from, to] :
                { std::pair<std::string, std::string> { "build/try/C", pc.drive('C').string() },
                    { "examples/demo-pc/C", pc.drive('C').string() },
                    { "build/try/floppy.img", (pc.root() / "floppy.img").string() },
                    { "build/try/screens.txt", (pc.root() / "screens.txt").string() } }) {
                if (auto at = word.find(from); at != std::string::npos)
                    word.replace(at, from.size(), to);
            }
            argv.push_back(word == "build/kestrine" ? kestrine_binary() : word);
        }
        return argv;
    }

    // A README command with a key script, with snapshots of its screens.
    e2e::Run run(const std::string& command)
    {
        std::vector<std::string> argv = argv_of(command);
        // A command without snapshots of its own gets them for the test.
        if (std::find(argv.begin(), argv.end(), "--screen") == argv.end())
            argv.insert(argv.end(), { "--screen", (pc.root() / "screens.txt").string() });
        std::filesystem::remove(pc.root() / "screens.txt");
        e2e::Run result = run_program(argv);
        result.screens = parse_screens(read_file(pc.root() / "screens.txt"));
        return result;
    }

    std::vector<std::string> readme;
    TempPc pc;
};

TEST_F(Readme, ScriptedBootDiskRunAndItsVerificationRun_ReachTheirEnd)
{
    auto commands = scripted_commands(readme);
    ASSERT_EQ(commands.size(), 2u) << "the boot-disk run and its verification run";

    auto boot = run(commands[0]);
    EXPECT_EQ(boot.status, 0) << commands[0] << "\n" << boot.err;
    ASSERT_FALSE(boot.screens.empty());
    EXPECT_EQ(boot.last().event, "warm boot");

    auto check = run(commands[1]);
    EXPECT_EQ(check.status, 0) << commands[1] << "\n" << check.err;
    ASSERT_FALSE(check.screens.empty());
    EXPECT_TRUE(check.screens.front().contains("All drivers appear to be installed correctly."));
}

TEST_F(Readme, ShownScreen_IsTheOneTheScriptedRunDraws)
{
    auto commands = scripted_commands(readme);
    ASSERT_FALSE(commands.empty());
    auto boot = run(commands[0]);

    std::size_t at = 0;
    while (at < readme.size() && !readme[at].starts_with("    === screen "))
        ++at;
    ASSERT_LT(at, readme.size()) << "no screen snapshot in the README";
    int number = std::stoi(readme[at].substr(15));
    ASSERT_GE(number, 1);
    ASSERT_LE(static_cast<std::size_t>(number), boot.screens.size());
    const Screen& screen = boot.screens[number - 1];
    EXPECT_EQ(readme[at].substr(4),
        "=== screen " + std::to_string(number) + ": " + screen.event + ", cursor " + std::to_string(screen.x)
            + "," + std::to_string(screen.y) + (screen.shown ? " shown" : " hidden"));

    // The rows shown, down to the end of the code block (a line that is not
    // indented and not empty); blank rows may be empty lines.
    int y = 1;
    for (std::size_t i = at + 1; i < readme.size() && y <= 25; ++i, ++y) {
        if (!readme[i].empty() && !readme[i].starts_with("    "))
            break;
        std::string shown = readme[i].empty() ? "" : readme[i].substr(4);
        EXPECT_EQ(shown, screen.line(y)) << "row " << y;
    }
    for (; y <= 25; ++y)
        EXPECT_EQ(screen.line(y), "") << "row " << y << " is left out of the README, so it must be blank";

    // The prose before it says from which row on the screen is blank.
    const std::string blank = "(rows ";
    std::size_t prose = at;
    while (prose > 0 && readme[prose].find(blank) == std::string::npos)
        --prose;
    ASSERT_NE(readme[prose].find(" to 25 are blank"), std::string::npos) << readme[prose];
    int first_blank = std::stoi(readme[prose].substr(readme[prose].find(blank) + blank.size()));
    EXPECT_NE(screen.line(first_blank - 1), "") << "row " << first_blank - 1 << " is blank too";
    for (int row = first_blank; row <= 25; ++row)
        EXPECT_EQ(screen.line(row), "") << "row " << row;
}

// The explanation shown is what the program prints for the command above it,
// blank lines and trailing blanks included (the CRs of the new files aside).
TEST_F(Readme, ShownExplanation_IsWhatTheProgramPrints)
{
    std::size_t at = 0;
    while (at < readme.size()
        && !(readme[at].starts_with("    build/kestrine ")
            && readme[at].find("--explain") != std::string::npos))
        ++at;
    ASSERT_LT(at, readme.size()) << "no --explain command in the README";
    auto explained = run_program(argv_of(readme[at].substr(4)));
    ASSERT_EQ(explained.status, 0) << explained.err;
    std::string printed = explained.out;
    std::erase(printed, '\r');

    // The block after the line of prose that follows the command, to the
    // next line that is not indented and not empty.
    std::size_t i = at + 1;
    while (i < readme.size() && (readme[i].empty() || readme[i].starts_with("    ")))
        ++i;
    ++i;
    while (i < readme.size() && readme[i].empty())
        ++i;
    std::string shown;
    for (; i < readme.size() && (readme[i].empty() || readme[i].starts_with("    ")); ++i)
        shown += (readme[i].empty() ? "" : readme[i].substr(4)) + "\n";
    while (shown.ends_with("\n\n"))
        shown.pop_back();
    EXPECT_EQ(shown, printed);
}

std::string source_file(const std::string& path) { return read_file(fs::path(source_dir()) / path); }

// --explain takes text or json: every document and the usage text write it so.
TEST(Docs, ExplainIsWrittenWithBothValuesEverywhere)
{
    // In the Markdown tables the bar is escaped.
    for (const char* name : { "README.md", "docs/host.md" }) {
        EXPECT_NE(source_file(name).find("`--explain[=text\\|json]`"), std::string::npos) << name;
        EXPECT_EQ(source_file(name).find("--explain[=json]"), std::string::npos) << name;
    }
    auto help = run_program({ kestrine_binary(), "--help" });
    EXPECT_NE(help.out.find("\n  --explain[=text|json]\n"), std::string::npos) << help.out;
    EXPECT_NE(source_file("docs/kestrine.1").find(".BR \\-\\-explain [ =text|json ]"), std::string::npos);
}

// Every end with exit status 0 is listed where exit statuses are: Esc at the
// no-disk screen and the notice of a boot menu on C: with the rest.
TEST(Docs, ExitStatus0_ListsTheNoDiskScreenAndTheExistingMenu)
{
    const std::string readme = source_file("README.md");
    const std::string row = readme.substr(readme.find("\n| 0 |"), 400);
    EXPECT_NE(row.find("no-disk screen"), std::string::npos) << row;
    EXPECT_NE(row.find("boot menu"), std::string::npos) << row;
    const std::string man = source_file("docs/kestrine.1");
    const std::string item = man.substr(man.find(".SH EXIT STATUS"), 400);
    EXPECT_NE(item.find("no-disk"), std::string::npos) << item;
    EXPECT_NE(item.find("boot menu"), std::string::npos) << item;
}

// The settings file's manual page names every section and every key the
// reader takes, is installed with the program and linked from the README.
TEST(Docs, SettingsManualPage_NamesEveryKeyAndIsInstalledAndLinked)
{
    const std::string page = source_file("docs/kestrine.ini.5");
    const std::string reader = source_file("src/kestrine/settings.cpp");
    std::vector<std::string> names { "[KESTRINE_INI]", "[REQUIRED]", "[NOT_REQUIRED]", "[SOUNDCARDS]",
        "SEARCH=", "DIRECTORY=", "ID=", "MIN=" };
    // The rule table's keys, then the reader's keys of no rule code: { "KEY=", KeyAction::...
    for (const auto& fact : kestrine::rulefacts) {
        if (!fact.key.empty() && std::find(names.begin(), names.end(), fact.key) == names.end())
            names.emplace_back(fact.key);
    }
    for (std::size_t at = reader.find("{ \""); at != std::string::npos; at = reader.find("{ \"", at + 1)) {
        std::size_t end = reader.find('"', at + 3);
        if (reader.compare(end, 14, "\", KeyAction::") == 0)
            names.push_back(reader.substr(at + 3, end - at - 3));
    }
    ASSERT_GE(names.size(), 8u + 17u) << "the key table was not found";
    for (const auto& name : names) {
        std::string roff;
        for (char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_TRUE(
            page.find("\n.B " + roff) != std::string::npos || page.find("\n.BI " + roff) != std::string::npos)
            << name << " in docs/kestrine.ini.5";
    }
    EXPECT_NE(page.find("\n.SH EXAMPLE\n"), std::string::npos);
    EXPECT_NE(source_file("CMakeLists.txt")
                  .find("install(FILES docs/kestrine.ini.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)"),
        std::string::npos);
    EXPECT_NE(source_file("README.md").find("(docs/kestrine.ini.5)"), std::string::npos);
    EXPECT_NE(source_file("docs/kestrine.1").find(".BR kestrine.ini (5)"), std::string::npos);
}

// The fuzz script builds with as many jobs as the other scripts do.
TEST(Docs, FuzzScript_TakesCmakeBuildParallelLevel)
{
    const std::string script = (fs::path(source_dir()) / "scripts/fuzz.sh").string();
    auto jobs = [&](const std::string& environment) {
        return run_program(
            { "/usr/bin/env", "-u", "FUZZ_JOBS", "-u", "CMAKE_BUILD_PARALLEL_LEVEL", environment, "bash",
                "-c", "eval \"$(grep '^jobs=' \"$0\")\"; echo \"$jobs\"", script })
            .out;
    };
    EXPECT_EQ(jobs("CMAKE_BUILD_PARALLEL_LEVEL=3"), "3\n");
    EXPECT_EQ(jobs("FUZZ_JOBS=5"), "5\n");
}

TEST(ReadmeKeys, EveryKeyNameIsListedInTheDocumentsAndTakenByTheProgram)
{
    const std::string names[] = { "<space>", "<enter>", "<esc>", "<tab>", "<bs>", "<up>", "<down>", "<left>",
        "<right>", "<f1>", "<f10>", "<ctrl-break>", "<lt>" };
    std::string readme = read_file(fs::path(source_dir()) / "README.md");
    std::string host = read_file(fs::path(source_dir()) / "docs/host.md");
    std::string script;
    for (const auto& name : names) {
        EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << name << " in README.md";
        EXPECT_NE(host.find("`" + name + "`"), std::string::npos) << name << " in docs/host.md";
        script += name;
    }
    for (int f = 2; f <= 9; ++f)
        script += "<f" + std::to_string(f) + ">";
    // V ends the run at once; a name the program does not know is a usage error.
    auto run = run_program({ kestrine_binary(), "--keys", script, "V" });
    EXPECT_EQ(run.status, 0) << run.err;
}

} // namespace
