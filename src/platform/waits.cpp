// The run's waits: see waits.h.
#include "platform/waits.h"

namespace platform {

namespace {

    std::uint64_t waits = 0;

} // namespace

std::uint64_t waits_so_far() { return waits; }

void count_wait() { ++waits; }

} // namespace platform
