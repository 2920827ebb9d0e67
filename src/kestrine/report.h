// The final report, the re-run lines of the boot floppy and the verification run.
#pragma once

#include "kestrine/explain.h"
#include "platform/bstring.h"

namespace kestrine {

// The report's dialogue and its key: ESC ends the run, the space bar goes on.
void confirm_report(bool multi);
// The report, then the reboot (boot-disk mode: after the re-run lines).
void showreport(Line changestr, bool change, bool choice, bool multi);
void addrebootlines(Line& changestr, bool change, explain::Observer& observer = explain::unobserved());

void verifyboot();
void removelines();

} // namespace kestrine
