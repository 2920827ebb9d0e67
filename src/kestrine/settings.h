// The settings file "kestrine.ini" and sound-card matching.
#pragma once

#include <cstdint>

#include "kestrine/store.h"
#include "platform/bstring.h"
#include "tools/searchlist.h"

namespace kestrine {

using tools::prec;
using tools::searcharr;

void readini(std::int16_t& stacksmin1, std::int16_t& stacksmin2, std::int16_t& filesmin,
    std::int16_t& buffersmin, std::int16_t& cdrommin, bool& change, Line& changestr, prec& head,
    prec& current, RunEffects& effects = ordinary_effects());
// A count of 1 also marks the rule required. "MIN=9,256" gives 9 and 256, the second kept for
// cstacks alone.
void maketrue(Line loadstr, std::int16_t num, std::int16_t count, std::int16_t& stacksmin1,
    std::int16_t& stacksmin2, std::int16_t& filesmin, std::int16_t& buffersmin, std::int16_t& cdrommin,
    RunEffects& effects = ordinary_effects());
// Empties temparr first; entries beyond its size are dropped.
void parsesearch(Line loadstr, searcharr& temparr);
// Cuts 14 characters unchecked, the length of "CHANGEDIR=YES,".
void finddir(Line loadstr, Line& changestr, bool& change);

// A miss leaves foundsound and that search's soundstr as they were, so the caller must initialise
// them.
bool issoundcard(Line& cleanstr, Line& normstr, searcharr& soundstr1, searcharr& soundstr2, bool& foundsound,
    prec& head, prec& current);

} // namespace kestrine
