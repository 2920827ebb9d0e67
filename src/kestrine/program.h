// The top of the program: the order of the run, the command words, the exit handler.
#pragma once

#include <cstdint>

namespace kestrine {

void main();
void getparams(bool& check, bool& noscan, bool& noformat, bool& multi);
// Multi-boot mode: ends the run when the file last read had more lines than the
// store holds (its NORMAL copy would lose them).
void refusecutfile(bool choice);
// --explain: what a full run would write and why, on standard output; nothing
// on any drive changes. json: one JSON document instead of the text.
void explainmain(bool json);
// Shows the banner and ends the run with exit code num.
[[noreturn]] void quit(std::int16_t num);

} // namespace kestrine
