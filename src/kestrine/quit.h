// The exit handler every end of the run goes through, on its own so that the
// routines that end the run need not see the top of the program.
#pragma once

#include <cstdint>

namespace kestrine {

// Shows the banner and ends the run with exit code num.
[[noreturn]] void quit(std::int16_t num);

} // namespace kestrine
