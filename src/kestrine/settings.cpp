// STUB
#include "kestrine/settings.h"
namespace kestrine {
void readini(std::int16_t&, std::int16_t&, std::int16_t&, std::int16_t&, std::int16_t&, bool&, Line&, prec&, prec&) { }
void maketrue(Line, std::int16_t, std::int16_t, std::int16_t&, std::int16_t&, std::int16_t&, std::int16_t&, std::int16_t&) { }
void parsesearch(Line, searcharr&) { }
void finddir(Line, Line&, bool&) { }
}
