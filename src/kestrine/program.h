// The top of the program: the order of the run, the command words, the exit handler.
#pragma once

#include "kestrine/quit.h"

namespace kestrine {

void main();
void getparams(bool& check, bool& noscan, bool& noformat, bool& multi);

} // namespace kestrine
