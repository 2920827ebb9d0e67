// The input is a qcow2 image file: opening it either refuses with a reason or
// gives a disk whose reads (its first and last 64 KB, a few clusters between)
// return, and a small write that succeeds reads back the same, at once and
// from the file opened afresh.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/fat/block_device.h"
#include "platform/fat/host_file.h"
#include "platform/fat/qcow2.h"

namespace {

namespace fs = std::filesystem;
using platform::fat::BlockDevice;
using platform::fat::HostFile;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// The process id keeps fuzzers running side by side off each other's file; within one process each
// input overwrites the same path.
const std::string& image_path()
{
    static const std::string path
        = (fs::temp_directory_path() / ("kestrine-fuzz-qcow2-" + std::to_string(::getpid()) + ".qcow2"))
              .string();
    return path;
}

// A read may fail on a damaged image, so most results are ignored; what counts is that the calls
// return.
void read_some(const BlockDevice& device, std::uint64_t seed)
{
    const std::uint64_t size = device.size(), window = 64 * 1024;
    std::string data;
    // Capping head at the disk size keeps size - head from wrapping: a 10,000-byte disk is read
    // whole twice.
    std::uint64_t head = size < window ? size : window;
    if (device.read(0, static_cast<std::size_t>(head), data))
        require(data.size() == head);
    device.read(size - head, static_cast<std::size_t>(head), data);
    for (int i = 0; i < 4 && size > 0; ++i) {
        // A linear congruential step, wrapping modulo 2^64; its low bits repeat soonest, so the
        // next line shifts 11 of them out.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::uint64_t at = (seed >> 11) % size;
        // Clamped to the end of the disk: with size 10000 and at 9000, 1000 bytes are asked for.
        device.read(at, static_cast<std::size_t>(size - at < 4096 ? size - at : 4096), data);
    }
    require(!device.read(size, 1, data));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t length)
{
    {
        std::ofstream file(image_path(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    }
    // An FNV-1a hash of the input picks the offsets, so a failing input fails the same way when
    // replayed.
    std::uint64_t seed = 1469598103934665603ULL;
    for (std::size_t i = 0; i < length; ++i)
        seed = (seed ^ bytes[i]) * 1099511628211ULL;

    HostFile file;
    require(file.open(image_path(), true));
    std::string refusal;
    auto device = platform::fat::open_qcow2(file, "fuzz.qcow2", refusal);
    if (!device) {
        require(!refusal.empty());
        fs::remove(image_path());
        return 0;
    }
    read_some(*device, seed);

    const std::string written(700, 'k');
    if (device->size() >= written.size()) {
        // The + 1 lets the write end on the last byte; a 700-byte disk gives seed % 1, offset 0.
        std::uint64_t at = seed % (device->size() - written.size() + 1);
        if (device->write(at, written) == dos::DosError::none) {
            std::string back;
            require(device->read(at, written.size(), back) && back == written);
            // The first device is still open, so the write must already be visible through the
            // file without a close.
            HostFile again;
            require(again.open(image_path(), false));
            auto reopened = platform::fat::open_qcow2(again, "fuzz.qcow2", refusal);
            require(reopened != nullptr);
            require(reopened->read(at, written.size(), back) && back == written);
            read_some(*reopened, seed + 1);
        }
    }
    fs::remove(image_path());
    return 0;
}
