/*
 * Defines the shared rule table and resets it: every flag cleared, then use and multi copied from
 * rulefacts.
 */
#include "kestrine/ruletable.h"

#include "kestrine/rulefacts.h"

namespace kestrine {

ruletable list {};

void set_defaults()
{
    for (auto& e : list)
        e = entry {};
    for (const RuleFact& fact : rulefacts) {
        list[fact.code].use = fact.use;
        list[fact.code].multi = fact.multi;
    }
}

} // namespace kestrine
