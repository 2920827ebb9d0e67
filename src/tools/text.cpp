#include "tools/text.h"

#include <string>

namespace tools {

void upstring(Line& tempstr)
{
    std::string result(tempstr.view());
    for (char& c : result) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    tempstr = result;
}

void cleanuptext(Line& tempstr)
{
    std::string result;
    for (char c : tempstr.view()) {
        if (c != ' ')
            result.push_back(c);
    }
    tempstr = result;
}

} // namespace tools
