// STUB: replaced by the line rules.
#include "sortdata/rules.h"
namespace sortdata {
// Gives each of these functions an answer that claims nothing: those with a result return false,
// and the void ones do nothing. No argument is read or written, so lines and flags passed by
// reference come back exactly as they went in, and no call affects a later one.
bool himem(Line&, Line&) { return false; }
bool setver(Line&, Line&) { return false; }
bool lastdrive(Line&, Line&) { return false; }
bool fcbs(Line&, Line&) { return false; }
bool setblaster(Line&, Line&) { return false; }
bool setsound(Line&, Line&) { return false; }
bool setgalaxy(Line&, Line&) { return false; }
bool sstore(Line&, Line&) { return false; }
bool stacker(Line&, Line&) { return false; }
bool dblspace(Line&, Line&) { return false; }
bool drvspace(Line&, Line&) { return false; }
bool shell(Line&, Line&) { return false; }
bool setpath(Line&, Line&, bool&) { return false; }
bool path(Line&, Line&, bool&) { return false; }
bool prompt(Line&, Line&) { return false; }
bool remmed(Line) { return false; }
bool findfile(const Line&) { return false; }
void checkpath(Line&, Line&) { }
void remqemma(Line&, Line&) { }
void remqemmc(Line&, Line&, bool&) { }
bool files(Line&, Line&, const std::int16_t&) { return false; }
bool buffers(Line&, Line&, const std::int16_t&) { return false; }
bool stacks(Line&, Line&, const std::int16_t&, const std::int16_t&) { return false; }
// The number is left as it was along with the false result, so a caller that reads it afterwards
// sees its own earlier value.
bool readnumber(std::string_view, std::int16_t&) { return false; }
bool emm386(Line&, Line&) { return false; }
bool mouse(Line&, Line&, bool) { return false; }
bool vesa(Line&, Line&) { return false; }
bool cdromc(Line&, Line&, Line&) { return false; }
bool cdroma(Line&, Line&, Line&, std::int16_t&) { return false; }
}
