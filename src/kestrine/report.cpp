// STUB
#include "kestrine/report.h"
#include "kestrine/program.h"
namespace kestrine {
void showreport(Line, bool, bool, bool) { quit(1); }
void addrebootlines(Line&, bool) { }
void verifyboot() { }
void removelines() { }
}
