// Writes the host refused for a cause DOS has no word for, or that the program
// reports in other words: the drive write-protected, the host disk full, the
// file-size limit. The program sees its DOS error and goes on as on DOS; the
// user hears of the first such failure once, on stderr at the end of the run,
// with what it left undone, and the exit status says that the run failed.
#pragma once

#include <string>

#include "platform/dos.h"

namespace platform {

// "A:" for drive 0.
std::string drive_name(int drive);

// Where a host call that writes failed: keeps the cause its errno tells (no
// space, over quota, over the file-size limit); other errors tell nothing here.
void note_host_write_error(int error);

// Where a DOS operation that writes failed with error: the drive, and what it
// left undone ("A: was not formatted"). Counted when a host cause was noted
// since the last operation, or when the drive is write-protected; true then
// (the failure is named on stderr, and the caller need not say it again).
bool note_failed_write(int drive, dos::DosError error, const std::string& undone);

// The stderr line of the first failed write (empty when none); clears the record.
std::string take_write_failure_note();

} // namespace platform
