// Running Debian's mtools on a disk image: each tool is started directly
// (never through a shell, so no image path or DOS name can change what it
// does), in a session of its own without a terminal and with standard input
// from /dev/null, so a question it would ask ends it instead of hanging.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ToolResult {
    int status = -1; // exit status; -1 when the tool could not be started
    std::string out, err;
    bool ok() const { return status == 0; }
};

// Runs an mtools command ("mdir", "mcopy", ...) with these arguments and waits
// for it.
ToolResult run_mtools(const std::string& command, const std::vector<std::string>& arguments);

// Whether the mtools commands can be found on PATH.
bool mtools_installed();

// How many tools have been run since the process started (tests and
// benchmarks count them).
long mtools_runs();

} // namespace platform
