// Key scripts (--keys): each character the key that types it, names in angle
// brackets for the special keys.
#include <cctype>
#include <string>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/internal.h"
#include "platform/keys.h"

namespace platform {

namespace {

    // The character of a UTF-8 sequence at text[at]; its length in length, 0 when
    // the bytes there are no such sequence.
    char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t& length)
    {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        unsigned char lead = byte(at);
        std::size_t count = lead >= 0xF0 && lead <= 0xF4 ? 4
            : lead >= 0xE0                               ? 3
            : lead >= 0xC2 && lead < 0xE0                ? 2
                                                         : 0;
        length = 0;
        if (count == 0 || at + count > text.size())
            return 0;
        char32_t c = lead & (0x7F >> count);
        for (std::size_t i = 1; i < count; ++i) {
            if ((byte(at + i) & 0xC0) != 0x80)
                return 0;
            c = (c << 6) | (byte(at + i) & 0x3F);
        }
        static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (c < smallest[count] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return 0;
        length = count;
        return c;
    }

    // The names of the key table, for the message that a name is not one: the
    // function keys as one range.
    std::string key_names()
    {
        std::string names;
        for (const auto& named : named_keys) {
            bool function_key = named.name.size() > 1 && named.name[0] == 'f'
                && std::isdigit(static_cast<unsigned char>(named.name[1]));
            if (function_key && named.name != "f1" && named.name != "f10")
                continue;
            if (!names.empty())
                names += named.name == "f10" ? " to " : ", ";
            names += "<" + std::string(named.name) + ">";
        }
        return names;
    }

} // namespace

bool parse_key_script(std::string_view script, std::vector<Keystroke>& keystrokes, std::string& error)
{
    keystrokes.clear();
    for (std::size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (static_cast<unsigned char>(c) >= 0x80) {
            // One character, one key: the key that types it on the PC. Bytes
            // that are no UTF-8 are taken as code page 437 codes themselves.
            std::size_t length = 0;
            char32_t character = decode_utf8(script, i, length);
            if (length == 0) {
                keystrokes.push_back(keys::character(static_cast<unsigned char>(c)));
                continue;
            }
            std::uint8_t code = cp437_code(character);
            if (code == 0) {
                error = "no key types the character " + std::string(script.substr(i, length));
                return false;
            }
            keystrokes.push_back(keys::character(code));
            i += length - 1;
            continue;
        }
        if (c != '<') {
            keystrokes.push_back(keys::character(static_cast<unsigned char>(c)));
            continue;
        }
        auto close = script.find('>', i + 1);
        if (close == std::string::npos) {
            error = "\"<\" without \">\" (write <lt> for the character \"<\")";
            return false;
        }
        std::string name = lower(std::string(script.substr(i + 1, close - i - 1)));
        const NamedKey* found = nullptr;
        for (const auto& named : named_keys) {
            if (name == named.name)
                found = &named;
        }
        if (!found) {
            error = "unknown key <" + std::string(script.substr(i + 1, close - i - 1)) + "> (the names are "
                + key_names() + ")";
            return false;
        }
        keystrokes.push_back(found->keystroke);
        i = close;
    }
    return true;
}

} // namespace platform
