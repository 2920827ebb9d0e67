// The two line forms every comparison rests on: upper case, and without spaces.
#pragma once

#include "platform/bstring.h"

namespace tools {

// Upper-cases the ASCII letters a-z; every other character keeps its code.
void upstring(Line& tempstr);
// Removes every space (code 32); tabs and other blanks stay.
void cleanuptext(Line& tempstr);

} // namespace tools
