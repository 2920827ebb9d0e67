// STUB
#include "tools/probes.h"
#include "platform/pc.h"
namespace tools {
std::uint16_t OS2_getversion() { return 6; }
bool inos2() { return false; }
win3modetype checkforwin3() { return nowin; }
bool inwindows() { return false; }
bool mousepresent() { return false; }
bool cdpresent(char&) { return false; }
void warmboot() { pc::jump_reset_entry(); }
}
