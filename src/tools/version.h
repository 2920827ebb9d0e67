// The program's version for the banner: the platform's one constant.
#pragma once

#include <string_view>

#include "platform/version.h"

namespace tools {

inline constexpr std::string_view version = platform::program_version;

} // namespace tools
