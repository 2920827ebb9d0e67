/*
 * Turns failed writes into a single line of text for the user. A host call's errno is first parked
 * as pending; the next DOS operation reported as failed claims it, and the first such failure is
 * kept with its drive and undone work. Noting the errno after that report would charge it to a
 * later operation.
 */
#include "platform/write_faults.h"

#include <cerrno>

namespace platform {

namespace {

    enum class Cause { none, write_protected, disk_full, file_size_limit };

    struct WriteFaults {
        Cause pending = Cause::none; // of the host call that failed last
        Cause cause = Cause::none; // of the first failed write
        int drive = -1;
        std::string undone;
    };

    WriteFaults faults;

} // namespace

std::string drive_name(int drive) { return std::string(1, static_cast<char>('A' + drive)) + ":"; }

void note_host_write_error(int error)
{
    // Any other errno leaves pending untouched, so an earlier ENOSPC survives a later EIO.
    if (error == ENOSPC || error == EDQUOT)
        faults.pending = Cause::disk_full;
    else if (error == EFBIG)
        faults.pending = Cause::file_size_limit;
}

bool note_failed_write(int drive, dos::DosError error, const std::string& undone)
{
    // A pending host cause outranks the DOS error: after ENOSPC, even write_protected is recorded
    // as disk_full.
    Cause cause = faults.pending != Cause::none   ? faults.pending
        : error == dos::DosError::write_protected ? Cause::write_protected
                                                  : Cause::none;
    // Cleared even when a failure is already on record, or a later, unrelated error would inherit
    // this cause.
    faults.pending = Cause::none;
    if (cause == Cause::none)
        return false;
    if (faults.cause == Cause::none) {
        faults.cause = cause;
        faults.drive = drive;
        faults.undone = undone;
    }
    return true;
}

std::string take_write_failure_note()
{
    WriteFaults found = faults;
    faults = WriteFaults {};
    // A host cause whose operation said nothing (a step the program does not
    // watch) is still a write that failed.
    if (found.cause == Cause::none) {
        found.cause = found.pending;
        found.undone = "a write to a drive failed";
    }
    // The drive is still -1 when only a pending cause was found, so the text names none.
    std::string where = found.drive >= 0 ? " of drive " + drive_name(found.drive) : std::string();
    std::string why;
    switch (found.cause) {
    case Cause::none:
        return {};
    case Cause::write_protected:
        why = "drive " + drive_name(found.drive) + " is write-protected";
        break;
    case Cause::disk_full:
        why = "the host disk" + where + " is full";
        break;
    case Cause::file_size_limit:
        why = "a write" + (found.drive >= 0 ? " to drive " + drive_name(found.drive) : std::string())
            + " passed the file-size limit (ulimit -f)";
        break;
    }
    return "kestrine: " + why + ": " + found.undone + "\n";
}

} // namespace platform
