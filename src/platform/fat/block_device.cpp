/*
 * Zeroes a range through the device's own write, and holds a raw device's reads and writes within
 * its length before they reach the file.
 */
#include "platform/fat/block_device.h"

namespace platform::fat {

using dos::DosError;

DosError BlockDevice::zero(std::uint64_t at, std::uint64_t length)
{
    static const std::string zeros(64 * 1024, '\0');
    while (length > 0) {
        std::size_t chunk = length < zeros.size() ? static_cast<std::size_t>(length) : zeros.size();
        // A failure partway leaves the earlier chunks already zeroed.
        if (DosError error = write(at, std::string_view(zeros).substr(0, chunk)); error != DosError::none)
            return error;
        at += chunk;
        length -= chunk;
    }
    return DosError::none;
}

bool RawDevice::read(std::uint64_t at, std::size_t length, std::string& data) const
{
    // Subtracting avoids a sum that could wrap: with length_ 1000, at 900 leaves 100, so a length
    // of 200 is refused.
    if (at > length_ || length > length_ - at) {
        data.clear();
        return false;
    }
    return file_.read(at, length, data);
}

DosError RawDevice::write(std::uint64_t at, std::string_view data)
{
    if (!file_.writable())
        return DosError::write_protected;
    if (at > length_ || data.size() > length_ - at)
        return DosError::general_failure;
    return file_.write(at, data);
}

} // namespace platform::fat
