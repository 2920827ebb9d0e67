// STUB
#include "kestrine/store.h"
namespace kestrine {
std::array<Line, maxlength + 1> indata;
std::int16_t inlen = 0;
bool incut = false;
std::array<Line, maxoutlength + 1> outdata;
std::int16_t outlen = 0;
void getdata(bool) { }
void addtolist(Line, int) { }
void savenewfile(bool, bool) { }
void checkrequired(bool) { }
void addmultilines(bool) { }
}
