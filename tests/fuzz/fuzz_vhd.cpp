// The input is an image file that a footer calls a dynamic VHD: opening it
// refuses it or gives a device whose reads stay in range; a small write that
// succeeds reads back, and the image it leaves opens again and holds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/fat/bytes.h"
#include "platform/fat/dynamic_vhd.h"
#include "platform/fat/host_file.h"
#include "platform/fat/vhd_footer.h"

namespace {

namespace fs = std::filesystem;
using dos::DosError;
using platform::fat::BlockDevice;
using platform::fat::HostFile;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const std::string& image_path()
{
    static const std::string path
        = (fs::temp_directory_path() / ("kestrine-fuzz-vhd-" + std::to_string(::getpid()) + ".vhd")).string();
    return path;
}

constexpr std::uint64_t span = 64 * 1024;

// The first and last 64 KB and a few pieces between: a disk may be terabytes.
void read_around(const BlockDevice& device)
{
    std::uint64_t size = device.size();
    std::string data;
    for (std::uint64_t at : { std::uint64_t(0), size > span ? size - span : 0, size / 3, size / 2 }) {
        std::size_t length = static_cast<std::size_t>(std::min(span, size - at));
        if (device.read(at, length, data))
            require(data.size() == length);
    }
    require(!device.read(size, 1, data));
    require(!device.read(~std::uint64_t(0), 2, data));
}

// The block size the header gives, so that no write appends a block of
// gigabytes to the temp file.
std::uint64_t block_size(const std::string& image)
{
    using platform::fat::vhd_footer_size;
    if (image.size() < 2 * vhd_footer_size)
        return 0;
    auto dynamic = [&](std::size_t at) {
        auto footer = platform::fat::parse_vhd_footer(std::string_view(image).substr(at, vhd_footer_size));
        return footer && footer->disk_type == 3 ? footer : std::nullopt;
    };
    auto footer = dynamic(image.size() - vhd_footer_size);
    if (!footer)
        footer = dynamic(0);
    if (!footer || footer->data_offset > image.size() - 36)
        return 0;
    return platform::fat::get_be(image, static_cast<std::size_t>(footer->data_offset) + 32, 4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string image(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream file(image_path(), std::ios::binary | std::ios::trunc);
        file.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    HostFile file;
    require(file.open(image_path(), true));
    std::string refusal;
    auto device = platform::fat::open_dynamic_vhd(file, "fuzz.vhd", refusal);
    if (!device) {
        require(refusal.starts_with("is a damaged VHD image: "));
        fs::remove(image_path());
        return 0;
    }
    read_around(*device);

    const std::string written = "written by the fuzzer";
    std::uint64_t at = device->size() / 2;
    if (device->size() >= written.size() && block_size(image) - 1 < 1024 * 1024
        && device->write(at - at % 7, written) == DosError::none) {
        at -= at % 7;
        std::string back;
        require(device->read(at, written.size(), back) && back == written);
        require(device->write(at, std::string(3, '\0')) == DosError::none);
        require(device->zero(at + 3, 2) == DosError::none);
        device.reset();
        file.close();
        HostFile again;
        require(again.open(image_path(), false));
        auto reopened = platform::fat::open_dynamic_vhd(again, "fuzz.vhd", refusal);
        require(reopened != nullptr);
        require(reopened->read(at, written.size(), back) && back == std::string(5, '\0') + written.substr(5));
        read_around(*reopened);
    }
    fs::remove(image_path());
    return 0;
}
