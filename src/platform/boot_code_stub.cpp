// Stand-ins until the boot code and the FAT engine land.
#include "platform/boot_code.h"
#include "platform/internal.h"

namespace platform {

std::string_view nonsystem_boot_sector() { return {}; }
bool holds_dos_boot_code(std::string_view) { return false; }
std::string dos_boot_sector() { return host_config().boot_sector; }

} // namespace platform
