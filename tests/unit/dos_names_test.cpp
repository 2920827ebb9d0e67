// The name checks of dos_names against the plain definitions they replace
// (a chain of character tests, a check per layer): every short name over an
// alphabet of the cases that matter, and names at the length limits.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_names.h"

namespace {

namespace reference {

    char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

    bool name_character(char c)
    {
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128)
            return true;
        return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
    }

    std::string normalize(std::string_view name, bool wildcards)
    {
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
        const std::size_t to = names.size();
        for (std::size_t index = from; index < to; ++index) {
            for (char c : alphabet)
                names.push_back(names[index] + c);
        }
        from = to;
    }
    for (std::size_t base = 0; base <= 10; ++base) {
        for (std::size_t extension = 0; extension <= 5; ++extension) {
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
        ASSERT_EQ(platform::is_dos_name(name), !dos.empty() && dos == name) << name;
    }
}

} // namespace
