// The name checks of dos_names against the plain definitions they replace
// (a chain of character tests, a check per layer): every short name over an
// alphabet of the cases that matter, and names at the length limits.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"
#include "platform/dos_state.h"
#include "unit/pc_fixture.h"

namespace {

namespace reference {

    char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

    bool name_character(char c)
    {
        // The cast keeps isalnum defined for characters above 127, which are negative where char
        // is signed. The bound of 128 refuses them even if the C locale in force calls them
        // letters.
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128)
            return true;
        return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
    }

    std::string normalize(std::string_view name, bool wildcards)
    {
        // A single closing dot is dropped: "NAME." is taken as "NAME", while "." becomes empty and
        // fails the base test below. In "a.b." the first dot is not the last character, so nothing
        // is dropped and the extension "b." is refused.
        if (name.ends_with('.') && name.find('.') == name.size() - 1)
            name.remove_suffix(1);
        auto dot = name.find('.');
        std::string_view base = name.substr(0, dot);
        std::string_view extension;
        if (dot != std::string_view::npos) {
            extension = name.substr(dot + 1);
            if (extension.empty() || extension.find('.') != std::string_view::npos)
                return {};
        }
        if (base.empty())
            return {};
        // Fields are tested at full length before they are cut, so "xxxxxxxx+.y" is refused
        // although its ninth character would not reach the result.
        for (std::string_view field : { base, extension }) {
            for (char c : field) {
                if (!name_character(c) && !(wildcards && (c == '?' || c == '*')))
                    return {};
            }
        }
        std::string result;
        for (char c : base.substr(0, 8))
            result.push_back(upper(c));
        if (!extension.empty()) {
            result.push_back('.');
            for (char c : extension.substr(0, 3))
                result.push_back(upper(c));
        }
        return result;
    }

    // Stricter than normalize: overlong fields and a closing dot are refused, so the final call
    // has nothing left to cut and just turns letters to upper case. "a.b.c" passes the length test
    // with the extension "b.c" and then fails on its dot, which is no name character.
    std::string dos_name(std::string_view host_name)
    {
        auto dot = host_name.find('.');
        std::string_view base = host_name.substr(0, dot);
        std::string_view extension
            = dot == std::string_view::npos ? std::string_view() : host_name.substr(dot + 1);
        if (base.empty() || base.size() > 8 || extension.size() > 3)
            return {};
        if (dot != std::string_view::npos && extension.empty())
            return {};
        for (std::string_view field : { base, extension }) {
            for (char c : field) {
                if (!name_character(c))
                    return {};
            }
        }
        return normalize(host_name, false);
    }

    // locate as it was: the path taken apart first, then each component.
    dos::DosError locate(std::string_view text, platform::DosLocation& location, bool wildcards)
    {
        // An error returns in the middle of the walk and leaves the drive and the components found
        // so far in location. The test compares these too, so this reset and the order of the
        // steps are part of the result.
        location = platform::DosLocation {};
        platform::PathParts parts;
        if (!platform::split_dos_path(text, parts))
            return dos::DosError::invalid_drive;
        location.drive = parts.drive.value_or(platform::current_drive());
        location.directory_form = parts.directory_form;
        if (!platform::drive_at(location.drive))
            return dos::DosError::invalid_drive;
        if (!parts.absolute)
            location.path = platform::current_directory(location.drive);
        for (std::size_t i = 0; i < parts.components.size(); ++i) {
            const std::string& component = parts.components[i];
            // After a closing separator even the final component counts as a directory: in "DOS\"
            // nothing is last, so wildcards are refused and a bad name gives path_not_found, not
            // file_not_found.
            bool last = i + 1 == parts.components.size() && !text.ends_with('\\') && !text.ends_with('/');
            if (component == ".")
                continue;
            if (component == "..") {
                // At the root ".." has no effect: from C:\GAME, "..\..\..\X" ends as X in the
                // root.
                if (!location.path.empty())
                    location.path.pop_back();
                continue;
            }
            // Names go through the platform's own function, so this reference checks the walk
            // along the path; the names themselves are compared in ShortAndLimitNames.
            std::string name = platform::normalize_dos_name(component, wildcards && last);
            if (name.empty())
                return last ? dos::DosError::file_not_found : dos::DosError::path_not_found;
            location.path.push_back(name);
        }
        return dos::DosError::none;
    }

} // namespace reference

// Every name of up to four characters over letters of both cases, a digit,
// the dot, both wildcards, a blank, a character DOS refuses and one above 127;
// then names with 0 to 10 characters before and 0 to 5 after a dot, and with
// a second dot.
std::vector<std::string> names_to_try()
{
    const std::string_view alphabet = "aZ0.*? +~\xe9";
    std::vector<std::string> names { "" };
    for (std::size_t from = 0, length = 1; length <= 4; ++length) {
        // The names from "from" up to "to" are those one character shorter. The end is taken
        // before the loop appends, or it would run on over its own output. Ten characters give 1 +
        // 10 + 100 + 1000 + 10000 = 11111 names.
        const std::size_t to = names.size();
        for (std::size_t index = from; index < to; ++index) {
            for (char c : alphabet)
                names.push_back(names[index] + c);
        }
        from = to;
    }
    for (std::size_t base = 0; base <= 10; ++base) {
        for (std::size_t extension = 0; extension <= 5; ++extension) {
            // The varied character closes the base: with base 7 it is the eighth, the last one
            // kept, and with base 8 the ninth, which normalize cuts off but still tests.
            for (char c : std::string_view("aB*~+")) {
                std::string name = std::string(base, 'x') + c + '.' + std::string(extension, 'y');
                names.push_back(name);
                names.push_back(name + ".z");
                names.push_back(std::string(base, c) + "." + std::string(extension, c));
                names.push_back(std::string(base, c));
            }
        }
    }
    return names;
}

TEST(DosNames, EveryCharacter_AsTheCharacterTestsSay)
{
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        EXPECT_EQ(platform::dos_name_character(c), reference::name_character(c)) << "character " << code;
    }
}

TEST(DosNames, ShortAndLimitNames_AsThePlainDefinitionsSay)
{
    for (const std::string& name : names_to_try()) {
        const std::string dos = reference::dos_name(name);
        ASSERT_EQ(platform::normalize_dos_name(name, false), reference::normalize(name, false)) << name;
        ASSERT_EQ(platform::normalize_dos_name(name, true), reference::normalize(name, true)) << name;
        ASSERT_EQ(platform::dos_name(name), dos) << name;
        // True just for a name already in its final form: "Z" passes, "a" does not, as its form is
        // "A". Without the test for empty, the name "" would equal its own refusal and count as
        // valid.
        ASSERT_EQ(platform::is_dos_name(name), !dos.empty() && dos == name) << name;
    }
}

TEST(DosNames, Locate_AsThePathTakenApartFirst)
{
    testpc::Pc pc;
    pc.put('C', "GAME\\KESTRINE.INI", "");
    pc.config.cd = "C:\\GAME";
    pc.start();
    const char* paths[] = { "", "C:", "c:", "C:\\", "\\", "/", "CONFIG.SYS", "c:config.sys",
        "C:\\DOS\\HIMEM.SYS", "C:/dos/himem.sys", "..\\CONFIG.SYS", "..\\..\\..\\X", ".", "..", "DOS\\.",
        "DOS\\..", "DOS\\\\X", "DOS\\", "DOS\\\\", "A:X", "B:\\", "Q:\\X", "1:FOO", ":X", "C:\\A B\\X",
        "C:\\DOS\\A B", "C:\\DOS\\*.*", "C:\\*\\X", "C:\\DOS\\LONGNAME1.TEXT", "C:\\DOS\\NAME.",
        "C:\\DOS\\.X", "X.Y.Z", "C:\\DOS\\..\\GAME\\.\\K*.IN?", "Z:\\COMMAND.COM", "C:\\\\DOS",
        "C:\\DOS/HIMEM.SYS", "C:/DOS\\", "DOS/..", "C:/", "c:dos/", "DOS\\/X" };
    for (const char* path : paths) {
        for (bool wildcards : { false, true }) {
            platform::DosLocation got;
            platform::DosLocation expected;
            const dos::DosError error = platform::locate(path, got, wildcards);
            ASSERT_EQ(error, reference::locate(path, expected, wildcards)) << path;
            // Compared after an error as well: "C:\DOS\..\GAME\.\K*.IN?" without wildcards fails
            // on its last component, and path must still hold GAME.
            EXPECT_EQ(got.drive, expected.drive) << path;
            EXPECT_EQ(got.path, expected.path) << path;
            EXPECT_EQ(got.directory_form, expected.directory_form) << path;
        }
    }
}

} // namespace
