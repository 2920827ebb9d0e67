// The program's version, as the banner shows it after the "v" and as the host's
// --version prints it: one constant, so the two cannot disagree.
#pragma once

#include <string_view>

namespace tools {

inline constexpr std::string_view version = ".971";

} // namespace tools
