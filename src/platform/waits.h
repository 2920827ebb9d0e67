// The run's waits. While the run waits for a key (or waits out a delay) its
// user may change the host: take a floppy folder out and put another in, make
// a disk read-only, make a file. Between two waits the run does not stop, so
// what a drive found of its folder holds until the next wait: such checks are
// made once after each wait, not at every DOS call. Every access still walks
// to its place anew, so nothing of this decides whether a link is followed.
#pragma once

#include <cstdint>

namespace platform {

// How many waits the run has made so far.
std::uint64_t waits_so_far();

// The run waits: what a drive found of the host before may have changed.
void count_wait();

} // namespace platform
