// The input is a key script: parse_key_script must accept it with at most one
// keystroke a byte, or refuse it with a one-line message, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_pc.h"
#include "platform/internal.h"
#include "platform/keys.h"

namespace {

bool is_named(platform::Keystroke keystroke)
{
    for (const auto& named : platform::named_keys) {
        if (named.keystroke == keystroke)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view script(reinterpret_cast<const char*>(data), size);
    std::vector<platform::Keystroke> keystrokes;
    std::string error;
    if (!platform::parse_key_script(script, keystrokes, error)) {
        fuzzpc::require(!error.empty());
        return 0;
    }
    fuzzpc::require(keystrokes.size() <= size);
    // A key is either a named one or a character without a scan code.
    for (platform::Keystroke keystroke : keystrokes)
        fuzzpc::require(is_named(keystroke) || (keystroke >> 8) == 0);
    // The same script gives the same keys: nothing is kept between reads.
    std::vector<platform::Keystroke> again;
    fuzzpc::require(platform::parse_key_script(script, again, error) && again == keystrokes);
    return 0;
}
