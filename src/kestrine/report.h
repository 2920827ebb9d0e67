// The final report, the re-run lines of the boot floppy and the verification run.
#pragma once

#include "platform/bstring.h"

namespace kestrine {

void showreport(Line changestr, bool change, bool choice, bool multi);
void addrebootlines(Line& changestr, bool change);

void verifyboot();
void removelines();

} // namespace kestrine
