// STUB
#include "tools/searchlist.h"
namespace tools {
void createnode(prec&, prec&) { }
void addnode(prec&, searcharr, searcharr, Line) { }
void searchnode(prec, prec&, Line, std::uint8_t) { }
}
