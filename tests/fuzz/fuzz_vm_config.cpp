// The input is an emulator's configuration (its first byte picks 86Box or
// DOSBox): the readers must give drives or an error, never crash, and every
// line they name must be a line of the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_pc.h"
#include "platform/vm_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool box86 = data[0] & 1;
    platform::VmParse parse
        = box86 ? platform::parse_86box(text, "/m") : platform::parse_dosbox(text, "/d", "/home/u");
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
    fuzzpc::require(parse.line >= 0 && parse.line <= lines);
    if (parse.error.empty())
        fuzzpc::require(parse.drives.contains('C'));
    for (const auto& [letter, drive] : parse.drives) {
        fuzzpc::require(letter >= 'A' && letter <= 'Y');
        fuzzpc::require(drive.line >= 1 && drive.line <= lines);
        fuzzpc::require(!drive.path.empty());
    }
    return 0;
}
