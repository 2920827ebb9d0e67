// STUB
#include "kestrine/passes.h"
namespace kestrine {
// Does nothing: the caller's Line keeps its value and no input line is looked at.
void prereadauto(Line&) { }
void checkconfig(Line&, searcharr&, searcharr&, bool&, bool&, std::int16_t&, std::int16_t&, std::int16_t&, std::int16_t&, prec&, prec&) { }
void checkautoexec(Line&, searcharr&, searcharr&, bool&, bool&, std::int16_t&, prec&, prec&) { }
}
