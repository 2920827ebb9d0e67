// STUB
#include "tools/screens.h"
namespace tools {
void drawbox(int, int, int, int, int, int, bool) { }
void setcursor(unsigned, unsigned) { }
void flushkey() { }
void pause() { }
}
