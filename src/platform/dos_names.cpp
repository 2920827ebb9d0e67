#include "platform/dos_names.h"

#include <cctype>

namespace platform {

namespace {

    char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

    // name (8) + extension (3), blank-padded; "*" turns the rest of its field into "?".
    std::string eleven_character_form(std::string_view name)
    {
        std::string form(11, ' ');
        if (name == "." || name == "..") {
            form.replace(0, name.size(), name);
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

} // namespace

bool dos_name_character(char c)
{
    if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128)
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '@':
    case '^':
    case '_':
    case '`':
    case '{':
    case '}':
    case '~':
        return true;
    default:
        return false;
    }
}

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
    auto valid = [wildcards](std::string_view field) {
        for (char c : field) {
            if (!dos_name_character(c) && !(wildcards && (c == '?' || c == '*')))
                return false;
        }
        return true;
    };
    if (!valid(base) || !valid(extension))
        return {};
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

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    std::string wanted = eleven_character_form(pattern);
    std::string given = eleven_character_form(name);
    for (std::size_t i = 0; i < 11; ++i) {
        if (wanted[i] != '?' && wanted[i] != given[i])
            return false;
    }
    return true;
}

bool split_dos_path(std::string_view text, PathParts& parts)
{
    parts = PathParts {};
    if (text.size() >= 2 && text[1] == ':') {
        char letter = upper(text[0]);
        if (letter < 'A' || letter > 'Z')
            return false;
        parts.drive = letter - 'A';
        text.remove_prefix(2);
    }
    if (!text.empty() && (text.front() == '\\' || text.front() == '/'))
        parts.absolute = true;
    std::string component;
    for (char c : text) {
        if (c == '\\' || c == '/') {
            if (!component.empty())
                parts.components.push_back(component);
            component.clear();
        } else {
            component.push_back(c);
        }
    }
    if (!component.empty())
        parts.components.push_back(component);
    parts.directory_form = parts.components.empty() || text.ends_with('\\') || text.ends_with('/')
        || parts.components.back() == "." || parts.components.back() == "..";
    return true;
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
            if (!dos_name_character(c))
                return {};
        }
    }
    return normalize_dos_name(host_name, false);
}

} // namespace platform
