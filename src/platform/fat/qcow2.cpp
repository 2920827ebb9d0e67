#include "platform/fat/qcow2.h"

namespace platform::fat {

std::unique_ptr<BlockDevice> open_qcow2(HostFile&, std::string_view, std::string& refusal)
{
    refusal = "is a qcow2 image, which this build does not read";
    return nullptr;
}

} // namespace platform::fat
