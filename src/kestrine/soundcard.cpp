// STUB
#include "kestrine/settings.h"
namespace kestrine {
bool issoundcard(Line&, Line&, searcharr&, searcharr&, bool&, prec&, prec&) { return false; }
}
