// The program's version, as the banner shows it after the "v" and as the host's
// --version prints it: one constant, so the two cannot disagree. It lives in
// the platform, which the program above it may read and the host needs.
#pragma once

#include <string_view>

namespace platform {

inline constexpr std::string_view program_version = ".971";

} // namespace platform
