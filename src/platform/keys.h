// The PC keyboard's keystrokes as the BIOS keyboard buffer holds them: scan code
// in the high byte, character in the low byte (0 for a key without one, such as
// a cursor or function key). The terminal's keys and the key script's names are
// both mapped through these, so a key means the same wherever it comes from.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

using Keystroke = std::uint16_t;

constexpr Keystroke keystroke_of(std::uint8_t scan, std::uint8_t character)
{
    return static_cast<Keystroke>((scan << 8) | character);
}

namespace keys {
    // Ctrl-Break is the word 0000h, as the BIOS stores it.
    constexpr Keystroke ctrl_break = 0x0000;
    constexpr Keystroke enter = keystroke_of(0x1C, 13);
    constexpr Keystroke esc = keystroke_of(0x01, 27);
    constexpr Keystroke tab = keystroke_of(0x0F, 9);
    constexpr Keystroke backspace = keystroke_of(0x0E, 8);
    constexpr Keystroke space = keystroke_of(0x39, 32);
    constexpr Keystroke up = keystroke_of(72, 0);
    constexpr Keystroke down = keystroke_of(80, 0);
    constexpr Keystroke left = keystroke_of(75, 0);
    constexpr Keystroke right = keystroke_of(77, 0);
    constexpr Keystroke home = keystroke_of(71, 0);
    constexpr Keystroke end = keystroke_of(79, 0);
    constexpr Keystroke page_up = keystroke_of(73, 0);
    constexpr Keystroke page_down = keystroke_of(81, 0);
    constexpr Keystroke insert = keystroke_of(82, 0);
    constexpr Keystroke del = keystroke_of(83, 0);
    // F1 to F10 have the scan codes 59 to 68.
    constexpr Keystroke function(int number)
    {
        return keystroke_of(static_cast<std::uint8_t>(58 + number), 0);
    }
    // A character typed on its own: the host knows no scan code for it.
    constexpr Keystroke character(std::uint8_t code) { return keystroke_of(0, code); }
} // namespace keys

// The names a key script gives special keys, written between "<" and ">".
struct NamedKey {
    std::string_view name;
    Keystroke keystroke;
};

inline constexpr NamedKey named_keys[] = {
    { "space", keys::space },
    { "enter", keys::enter },
    { "esc", keys::esc },
    { "tab", keys::tab },
    { "bs", keys::backspace },
    { "up", keys::up },
    { "down", keys::down },
    { "left", keys::left },
    { "right", keys::right },
    { "f1", keys::function(1) },
    { "f2", keys::function(2) },
    { "f3", keys::function(3) },
    { "f4", keys::function(4) },
    { "f5", keys::function(5) },
    { "f6", keys::function(6) },
    { "f7", keys::function(7) },
    { "f8", keys::function(8) },
    { "f9", keys::function(9) },
    { "f10", keys::function(10) },
    { "ctrl-break", keys::ctrl_break },
    { "lt", keys::character('<') },
};

} // namespace platform
