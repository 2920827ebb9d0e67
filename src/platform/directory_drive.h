// What the tests see of the directory drive's host writes (the drive itself is
// made by make_directory_drive, in drive.h).
#pragma once

#include <string>
#include <vector>

namespace platform {

// For the tests: every host step of a directory drive's file writes from now
// on, in order (nullptr: no more). A file's data is written to a temporary
// file (named), which may be flushed, after which the host disk may be
// flushed, and the temporary file is renamed to the file it replaces (named).
struct DirectoryStep {
    enum class Kind { write, flush_file, flush_disk, rename };
    Kind kind;
    std::string name;
};
void record_directory_steps_for_tests(std::vector<DirectoryStep>* steps);

} // namespace platform
