// The two analysis passes that build the new CONFIG.SYS and AUTOEXEC.BAT, and the
// pre-scan of AUTOEXEC.BAT for the CD-ROM driver name.
#pragma once

#include <cstdint>

#include "kestrine/explain.h"
#include "platform/bstring.h"
#include "tools/searchlist.h"

namespace kestrine {

using tools::prec;
using tools::searcharr;

void prereadauto(Line& cdtext);

void checkconfig(Line& cdtext, searcharr& soundstr1, searcharr& soundstr2, bool& foundpath, bool& foundsound,
    std::int16_t& stacksmin1, std::int16_t& stacksmin2, std::int16_t& filesmin, std::int16_t& buffersmin,
    prec& head, prec& current, explain::Observer& observer = explain::unobserved());

void checkautoexec(Line& cdtext, searcharr& soundstr1, searcharr& soundstr2, bool& foundpath,
    bool& foundsound, std::int16_t& cdrommin, prec& head, prec& current,
    explain::Observer& observer = explain::unobserved());

} // namespace kestrine
