#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/fat/image_kind.h"
#include "platform/host.h"
#include "platform/host_io.h"
#include "platform/internal.h"
#include "platform/keys.h"

namespace {

using platform::parse_command_line;
using Kind = platform::ParsedCommandLine::Kind;

// The emulator configurations' paths are put together as text, as the
// emulators do: "." and "name/.." go, ".." above "/" stays at "/", and a
// folder ends without a separator.
TEST(HostPaths, NormalAndJoined)
{
    const std::pair<std::string_view, std::string_view> normal[] = {
        { "", "" },
        { "/", "/" },
        { "//", "/" },
        { ".", "." },
        { "./", "." },
        { "a/..", "." },
        { "a/../..", ".." },
        { "../a/./b", "../a/b" },
        { "/m/sub/../c.img", "/m/c.img" },
        { "/m//x/./", "/m/x" },
        { "/../..", "/" },
        { "/m/a/b/../../c/", "/m/c" },
        { "a/b/../../../c", "../c" },
        { "/m/.hidden/..x", "/m/.hidden/..x" },
    };
    for (const auto& [path, expected] : normal)
        EXPECT_EQ(platform::normal_path(path), expected) << path;
    EXPECT_EQ(platform::join_path("/m", "c.img"), "/m/c.img");
    EXPECT_EQ(platform::join_path("/m/", "c.img"), "/m/c.img");
    EXPECT_EQ(platform::join_path("/m", "/abs/c.img"), "/abs/c.img");
    EXPECT_EQ(platform::join_path("", "c.img"), "c.img");
}

// An unnamed host file to copy from or to, read and written at will.
platform::UniqueFd temporary_file()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-copy-XXXXXX").string();
    platform::UniqueFd fd(::mkstemp(pattern.data()));
    if (fd)
        ::unlink(pattern.c_str());
    return fd;
}

std::string content_of(int fd, std::size_t most)
{
    std::string data(most + 1, '\0');
    ssize_t count = ::pread(fd, data.data(), data.size(), 0);
    data.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return data;
}

// A host file is copied to its end as a read finds it, whatever it held when
// it was opened: in the kernel, or through the buffer where the kernel
// refuses (a target open for appending), and from where the kernel stopped.
TEST(HostCopy, ToTheEndOfTheSource_InTheKernelOrThroughTheBuffer)
{
    struct Case {
        const char* name;
        std::size_t holds;
        std::uint64_t size_at_open;
    };
    const Case cases[] = {
        { "as opened", 150000, 150000 },
        { "empty", 0, 0 },
        { "grown since opened", 200000, 1000 },
        { "shrunk since opened", 100, 5000 },
    };
    for (bool appending : { false, true }) {
        for (const auto& [name, holds, size_at_open] : cases) {
            SCOPED_TRACE(std::string(name) + (appending ? ", appending" : ""));
            std::string content(holds, '\0');
            for (std::size_t i = 0; i < holds; ++i)
                content[i] = static_cast<char>(i * 7 + i / 251);
            platform::UniqueFd source = temporary_file();
            platform::UniqueFd target = temporary_file();
            ASSERT_TRUE(source && target);
            ASSERT_EQ(platform::write_all(source.get(), content), 0);
            // What the target held at its position stays before the copy.
            ASSERT_EQ(platform::write_all(target.get(), "head"), 0);
            if (appending) {
                ASSERT_EQ(::fcntl(target.get(), F_SETFL, O_APPEND), 0);
            }
            platform::HostCopy copy = platform::copy_host_file(source.get(), size_at_open, target.get());
            EXPECT_EQ(copy.error, 0);
            EXPECT_EQ(copy.copied, holds);
            EXPECT_TRUE(content_of(target.get(), holds + 4) == "head" + content);
        }
    }
}

TEST(HostCopy, ASourceThatCannotBeRead_IsAFailedRead)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrine-copy-XXXXXX").string();
    platform::UniqueFd made(::mkstemp(pattern.data()));
    ASSERT_TRUE(made);
    platform::UniqueFd source(::open(pattern.c_str(), O_WRONLY | O_CLOEXEC));
    ::unlink(pattern.c_str());
    platform::UniqueFd target = temporary_file();
    ASSERT_EQ(platform::write_all(made.get(), "data"), 0);
    platform::HostCopy copy = platform::copy_host_file(source.get(), 4, target.get());
    EXPECT_EQ(copy.error, EBADF);
    EXPECT_TRUE(copy.reading);
    EXPECT_EQ(copy.copied, 0u);
}

TEST(Host, ParseCommandLine_OptionsAnywhereAndTheRestJoinedAsTheCommandTail)
{
    auto parsed = parse_command_line(
        { "m", "--drive", "C=/pc/c", "--cd=C:\\GAME", "n", "--drive=a=/pc/a.img", "--env",
            "COMSPEC=", "--env=TEMP=C:\\TEMP", "--mouse", "driver", "--cdrom=de", "--dos-version=20.30" });
    ASSERT_EQ(parsed.kind, Kind::run) << parsed.message;
    const auto& config = parsed.config;
    EXPECT_EQ(config.command_tail, "m n");
    EXPECT_EQ(config.drives.at('C'), "/pc/c");
    EXPECT_EQ(config.drives.at('A'), "/pc/a.img");
    EXPECT_EQ(config.cd, "C:\\GAME");
    ASSERT_EQ(config.env.size(), 2u);
    EXPECT_EQ(config.env[0], (std::pair<std::string, std::string> { "COMSPEC", "" }));
    EXPECT_EQ(config.env[1], (std::pair<std::string, std::string> { "TEMP", "C:\\TEMP" }));
    EXPECT_EQ(config.mouse, platform::MouseMode::driver);
    EXPECT_EQ(config.cdrom, "DE");
    EXPECT_EQ(config.dos_major, 20);
    EXPECT_EQ(config.dos_minor, 30);
    EXPECT_FALSE(config.scripted);
}

TEST(Host, ParseCommandLine_HelpAndVersionWinOverTheRun)
{
    EXPECT_EQ(parse_command_line({ "CHECK", "--version" }).kind, Kind::version);
    EXPECT_EQ(parse_command_line({ "--help", "--version" }).kind, Kind::help);
    EXPECT_EQ(parse_command_line({ "--help", "--nonsense" }).kind, Kind::usage_error);
}

TEST(Host, ParseKeyScript_CharactersNamesAndIgnoredBlanks)
{
    std::vector<std::uint16_t> keys;
    std::string error;
    ASSERT_TRUE(platform::parse_key_script(
        "x <space>\n<ENTER><esc><up><down><f1><f10><lt>><ctrl-break>\tH", keys, error))
        << error;
    const std::vector<std::uint16_t> expected { 'x', 0x3920, 0x1C0D, 0x011B, 0x4800, 0x5000, 0x3B00, 0x4400,
        '<', '>', platform::ctrl_break_keystroke, 'H' };
    EXPECT_EQ(keys, expected);
}

TEST(Host, ParseKeyScript_RefusesUnknownNamesAndAnOpenBracket)
{
    std::vector<std::uint16_t> keys;
    std::string error;
    for (const char* script : { "<f11>", "<", "a<enter", "<>" }) {
        EXPECT_FALSE(platform::parse_key_script(script, keys, error)) << script;
        EXPECT_FALSE(error.empty()) << script;
    }
}

// A name that is no key's is told with the names there are, the function keys
// as one range: a script writer who tried <return> finds <enter> there.
TEST(Host, ParseKeyScript_AnUnknownNameListsTheNames)
{
    std::vector<std::uint16_t> keys;
    std::string error;
    EXPECT_FALSE(platform::parse_key_script("x<return>", keys, error));
    EXPECT_EQ(error,
        "unknown key <return> (the names are <space>, <enter>, <esc>, <tab>, <bs>, <up>, <down>, <left>, "
        "<right>, <f1> to <f10>, <ctrl-break>, <lt>)");
}

// A terminal that cannot draw the screen is told with what serves instead.
TEST(Host, TerminalThatCannotDraw_SaysWhatToDoInstead)
{
    const char* saved = std::getenv("TERM");
    const std::string before = saved ? saved : "";
    for (const char* term : { "dumb", "no-such-terminal-type" }) {
        SCOPED_TRACE(term);
        ::setenv("TERM", term, 1);
        std::string why;
        EXPECT_FALSE(platform::terminal_can_draw(why));
        for (const char* named : { "TERM=xterm-256color", "--keys SCRIPT", "--explain" })
            EXPECT_NE(why.find(named), std::string::npos) << named << " in: " << why;
    }
    if (saved)
        ::setenv("TERM", before.c_str(), 1);
    else
        ::unsetenv("TERM");
}

// A character of the script is one key, whatever its length in UTF-8: the key
// that types it on the PC, by its code page 437 code.
TEST(Host, ParseKeyScript_AUtf8CharacterIsOneKeyOfItsCodePage437Code)
{
    const struct {
        const char* script;
        std::vector<std::uint16_t> keys;
    } cases[] = {
        { "\xC3\xA9<esc>", { 130, 0x011B } }, // é
        { "\xC3\x9C\xC2\xA3", { 154, 156 } }, // Ü £
        { "\xE2\x95\x90x", { 205, 'x' } }, // ═
        { "\xFF<enter>", { 0xFF, 0x1C0D } }, // not UTF-8: the byte itself
    };
    for (const auto& c : cases) {
        std::vector<std::uint16_t> keys;
        std::string error;
        ASSERT_TRUE(platform::parse_key_script(c.script, keys, error)) << c.script << ": " << error;
        EXPECT_EQ(keys, c.keys) << c.script;
    }
    std::vector<std::uint16_t> keys;
    std::string error;
    EXPECT_FALSE(platform::parse_key_script("\xE2\x82\xAC", keys, error))
        << "the euro sign is no key of the PC";
    EXPECT_NE(error.find("\xE2\x82\xAC"), std::string::npos) << error;
}

// The usage error is one line, even for a value that holds a line end.
TEST(Host, ParseCommandLine_AUsageErrorIsOneLineWhateverTheValueHolds)
{
    for (const std::vector<std::string>& arguments : { std::vector<std::string> { "--mouse", "a\nb" },
             std::vector<std::string> { "--keys", "<f\r\n1>" }, std::vector<std::string> { "--cd=C\n" } }) {
        auto parsed = parse_command_line(arguments);
        ASSERT_EQ(parsed.kind, Kind::usage_error) << arguments[0];
        EXPECT_NE(parsed.message.find(arguments[0].substr(0, arguments[0].find('='))), std::string::npos)
            << parsed.message;
        for (char c : parsed.message)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "control character in: " << parsed.message;
    }
}

// The key script is read once, on the command line; the run plays what it gave.
TEST(Host, ParseCommandLine_KeepsTheKeyScriptAsKeystrokes)
{
    auto parsed = parse_command_line({ "--keys", "ab <enter><up>" });
    ASSERT_EQ(parsed.kind, Kind::run) << parsed.message;
    EXPECT_TRUE(parsed.config.scripted);
    const std::vector<platform::Keystroke> expected { 'a', 'b', platform::keys::enter, platform::keys::up };
    EXPECT_EQ(parsed.config.keystrokes, expected);
    EXPECT_TRUE(parse_command_line({ "--keys=" }).config.scripted) << "an empty script is a script";
}

// The script's names and the terminal's keys are the BIOS's keystrokes.
TEST(Host, NamedKeys_AreTheBiosKeystrokes)
{
    const struct {
        const char* name;
        platform::Keystroke keystroke;
    } cases[] = {
        { "enter", 0x1C0D },
        { "esc", 0x011B },
        { "tab", 0x0F09 },
        { "bs", 0x0E08 },
        { "space", 0x3920 },
        { "up", 0x4800 },
        { "down", 0x5000 },
        { "left", 0x4B00 },
        { "right", 0x4D00 },
        { "f1", 0x3B00 },
        { "f5", 0x3F00 },
        { "f10", 0x4400 },
        { "ctrl-break", 0x0000 },
        { "lt", '<' },
    };
    for (const auto& c : cases) {
        std::vector<platform::Keystroke> keys;
        std::string error;
        ASSERT_TRUE(platform::parse_key_script(std::string("<") + c.name + ">", keys, error))
            << c.name << ": " << error;
        EXPECT_EQ(keys, std::vector<platform::Keystroke> { c.keystroke }) << c.name;
    }
}

// A file that is no disk image, given as a drive, is refused before the PC
// starts, instead of being formatted as a floppy.
TEST(Host, CheckStart_RefusesAFileThatIsNoDiskImage)
{
    namespace fs = std::filesystem;
    fs::path path
        = fs::temp_directory_path() / ("kestrine-unit-notes-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream file(path, std::ios::binary);
        for (int i = 0; i < 200; ++i)
            file << "Notes about the game, line " << i << "\r\n";
    }
    EXPECT_EQ(platform::classify_image(path.string()), platform::ImageKind::not_an_image);
    platform::HostConfig config;
    config.scripted = true;
    config.drives['A'] = path.string();
    auto check = platform::check_start(config);
    EXPECT_NE(
        check.error.find("option --drive A=" + path.string() + ": " + path.string() + " is not a disk image"),
        std::string::npos)
        << check.error;
    fs::remove(path);
}

} // namespace
