// What runs on the machine, asked through the documented system services, and
// the warm boot.
#pragma once

#include <cstdint>

namespace tools {

enum win3modetype { nowin = 0, realstd = 1, enhanced = 2 };

constexpr std::uint8_t iret = 207;

std::uint16_t OS2_getversion();
bool inos2();
win3modetype checkforwin3();
bool inwindows();
bool mousepresent();
bool cdpresent(char& letter);
[[noreturn]] void warmboot();

} // namespace tools
