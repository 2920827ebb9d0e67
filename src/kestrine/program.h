// The top of the program: the order of the run, the command words, the exit handler.
#pragma once

#include <cstdint>

namespace kestrine {

void main();
void getparams(bool& check, bool& noscan, bool& noformat, bool& multi);
// Shows the banner and ends the run with exit code num.
[[noreturn]] void quit(std::int16_t num);

} // namespace kestrine
