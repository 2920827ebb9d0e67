// The two forms the rules are given, made from a source line as the passes make them.
#pragma once

#include <string>

#include "platform/bstring.h"
#include "tools/text.h"

namespace lineforms {

struct Forms {
    Line normstr;
    Line cleanstr;
};

inline Forms of(const std::string& source)
{
    Forms forms;
    forms.normstr = source;
    tools::upstring(forms.normstr);
    forms.cleanstr = forms.normstr;
    tools::cleanuptext(forms.cleanstr);
    return forms;
}

inline Line cleaned(const Line& line)
{
    Line result = line;
    tools::cleanuptext(result);
    return result;
}

} // namespace lineforms
