#include "kestrine/ruletable.h"

namespace kestrine {

ruletable list {};

void set_defaults()
{
    for (auto& e : list)
        e = entry {};
    for (int code : { csoundcard, csstore, cstacker, cdblspace, cdrvspace })
        list[code].use = true;
    for (int code : { csetpath, cpath, csoundcard, csstore, cstacker })
        list[code].multi = true;
    list[cmouse].multi = false;
}

} // namespace kestrine
