// STUB
#include "kestrine/store.h"
namespace kestrine {
Line lookforcommon(Line, bool) { return {}; }
bool islinethere(Line, std::int16_t&, bool) { return false; }
bool addline(int, Line&, bool) { return false; }
}
