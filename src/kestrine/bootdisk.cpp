// STUB
#include "kestrine/bootdisk.h"
namespace kestrine {
bool makebackups(bool) { return true; }
void startup(bool, bool) { }
void diskcheck(bool&, bool&) { }
void checkfiles(bool&) { }
void preformat() { }
void formatdisk() { }
void systrans() { }
}
