#include "platform/dos_names.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace platform {

namespace {

    // What each byte may be in a DOS name, one lookup a character: every
    // name a listing, a path or a look-up meets passes through here.
    constexpr std::uint8_t name_character = 1;
    constexpr std::uint8_t wildcard_character = 2;
    constexpr std::array<std::uint8_t, 256> character_kinds = [] {
        std::array<std::uint8_t, 256> kinds {};
        for (char c = 'A'; c <= 'Z'; ++c)
            kinds[static_cast<unsigned char>(c)] = name_character;
        for (char c = 'a'; c <= 'z'; ++c)
            kinds[static_cast<unsigned char>(c)] = name_character;
        for (char c = '0'; c <= '9'; ++c)
            kinds[static_cast<unsigned char>(c)] = name_character;
        for (char c : std::string_view("!#$%&'()-@^_`{}~"))
            kinds[static_cast<unsigned char>(c)] = name_character;
        kinds['?'] = wildcard_character;
        kinds['*'] = wildcard_character;
        return kinds;
    }();

    char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

    // name (8) + extension (3), blank-padded; "*" turns the rest of its field into "?".
    using ElevenCharacters = std::array<char, 11>;
    ElevenCharacters eleven_character_form(std::string_view name)
    {
        ElevenCharacters form;
        form.fill(' ');
        if (name == "." || name == "..") {
            name.copy(form.data(), name.size());
            return form;
        }
        auto dot = name.find('.');
        std::string_view base = name.substr(0, dot);
        std::string_view extension
            = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
        auto fill = [&form](std::string_view field, std::size_t start, std::size_t width) {
            for (std::size_t i = 0; i < field.size() && i < width; ++i) {
                if (field[i] == '*') {
                    for (std::size_t j = i; j < width; ++j)
                        form[start + j] = '?';
                    return;
                }
                form[start + i] = upper(field[i]);
            }
        };
        fill(base, 0, 8);
        fill(extension, 8, 3);
        return form;
    }

    // Copies the first limit characters of field upper-cased to out; false
    // when any character of the whole field is not allowed.
    bool take_field(std::string_view field, std::uint8_t allowed, std::size_t limit, char* out)
    {
        for (std::size_t i = 0; i < field.size(); ++i) {
            const char c = field[i];
            if (!(character_kinds[static_cast<unsigned char>(c)] & allowed))
                return false;
            if (i < limit)
                out[i] = upper(c);
        }
        return true;
    }

} // namespace

bool dos_name_character(char c) { return character_kinds[static_cast<unsigned char>(c)] == name_character; }

std::string upper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = upper(c);
    return result;
}

std::string lower(std::string_view text)
{
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string normalize_dos_name(std::string_view name, bool wildcards)
{
    auto dot = name.find('.');
    if (dot != std::string_view::npos && dot + 1 == name.size()) {
        name.remove_suffix(1);
        dot = std::string_view::npos;
    }
    std::string_view base = name.substr(0, dot);
    std::string_view extension;
    if (dot != std::string_view::npos) {
        extension = name.substr(dot + 1);
        // A second dot is no name character, so the check of the field refuses it.
        if (extension.empty())
            return {};
    }
    if (base.empty())
        return {};
    const std::uint8_t allowed = wildcards ? name_character | wildcard_character : name_character;
    char form[12]; // 8 + "." + 3: a short string, never on the heap
    if (!take_field(base, allowed, 8, form))
        return {};
    std::size_t size = std::min<std::size_t>(base.size(), 8);
    if (!extension.empty()) {
        form[size++] = '.';
        if (!take_field(extension, allowed, 3, form + size))
            return {};
        size += std::min<std::size_t>(extension.size(), 3);
    }
    return std::string(form, size);
}

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    const ElevenCharacters wanted = eleven_character_form(pattern);
    const ElevenCharacters given = eleven_character_form(name);
    for (std::size_t i = 0; i < 11; ++i) {
        if (wanted[i] != '?' && wanted[i] != given[i])
            return false;
    }
    return true;
}

bool take_drive_prefix(std::string_view& text, int& drive)
{
    if (text.size() < 2 || text[1] != ':')
        return true;
    char letter = upper(text[0]);
    if (letter < 'A' || letter > 'Z')
        return false;
    drive = letter - 'A';
    text.remove_prefix(2);
    return true;
}

bool split_dos_path(std::string_view text, PathParts& parts)
{
    parts = PathParts {};
    int drive = -1;
    if (!take_drive_prefix(text, drive))
        return false;
    if (drive >= 0)
        parts.drive = drive;
    if (!text.empty() && (text.front() == '\\' || text.front() == '/'))
        parts.absolute = true;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            parts.components.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.directory_form = parts.components.empty() || text.ends_with('\\') || text.ends_with('/')
        || parts.components.back() == "." || parts.components.back() == "..";
    return true;
}

namespace {

    // Whether a host name has the shape of an 8.3 name: 1-8 characters, and
    // after one dot 1-3 more.
    bool eight_three_shape(std::string_view name)
    {
        auto dot = name.find('.');
        if (dot == std::string_view::npos)
            return !name.empty() && name.size() <= 8;
        return dot >= 1 && dot <= 8 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 3;
    }

} // namespace

std::string dos_name(std::string_view host_name)
{
    if (!eight_three_shape(host_name))
        return {};
    // Of that shape, the name is cut nowhere: its check and its upper case are
    // normalize_dos_name's.
    return normalize_dos_name(host_name, false);
}

bool is_dos_name(std::string_view name)
{
    if (!eight_three_shape(name))
        return false;
    for (char c : name) {
        if (c != '.' && (character_kinds[static_cast<unsigned char>(c)] != name_character || upper(c) != c))
            return false;
    }
    // One dot at most: eight_three_shape allows a second one in the extension.
    return name.find('.') == name.rfind('.');
}

} // namespace platform
