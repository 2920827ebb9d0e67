// The state of the DOS the platform plays: the letter table, the current drive
// and directories, the environment and the command words. Only the platform's
// own files include this.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "platform/host.h"

namespace platform {

constexpr int drive_count = 26; // A: to Z:
constexpr int system_drive = 25; // Z:
constexpr std::string_view builtin_program_names[] = { "COMMAND.COM", "FORMAT.COM", "SYS.COM" };

std::unique_ptr<Drive> make_system_drive();
std::unique_ptr<Drive> make_empty_drive();

// A place on a drive, as a DOS path named it.
struct DosLocation {
    int drive = 0; // 0 = A:
    DosPath path; // from the root
    bool directory_form = false; // the path ended in "\" or named a drive or "." / ".."
    std::string text() const; // "A:\CONFIG.SYS", "C:\"
    DosPath parent() const; // the directory holding the last component
};

char drive_letter(int drive);
// The drive of a letter; nullptr for an unmapped letter C: to Y: (A: and B:
// always have a drive, without a disk when unmapped, as on a PC).
Drive* drive_at(int drive);

int current_drive();
void set_current_drive(int drive);
const DosPath& current_directory(int drive);
void set_current_directory(int drive, DosPath directory);

// Resolves a DOS path against the current drive and directories. Errors:
// invalid_drive for a letter without a drive, path_not_found for a directory
// component that is no valid name, file_not_found for a last component that is
// none (wildcards allowed there when asked). Nothing on the drive is looked up.
DosError locate(std::string_view text, DosLocation& location, bool wildcards = false);

// The directory entry a location names (not the root).
DosError find_entry(const DosLocation& location, DirEntry& entry);

// Whether SYS (or FORMAT /S) put the system on the drive in this run.
void note_system_transferred(int drive);
bool system_transferred(int drive);

std::string environment_value(std::string_view name);
const std::vector<std::string>& command_words();

// Everything but the exit-procedure chain, which dos.cpp keeps. Returns the
// usage error of a --cd that names no directory, else empty.
std::string setup_dos_state(const HostConfig& config);

} // namespace platform
