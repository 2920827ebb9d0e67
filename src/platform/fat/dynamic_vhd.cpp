#include "platform/fat/dynamic_vhd.h"

namespace platform::fat {

std::unique_ptr<BlockDevice> open_dynamic_vhd(HostFile&, std::string_view, std::string& refusal)
{
    refusal = "is a dynamic VHD image, which this build does not read";
    return nullptr;
}

} // namespace platform::fat
