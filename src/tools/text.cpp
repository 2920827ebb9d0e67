#include "tools/text.h"

namespace tools {

void upstring(Line& tempstr)
{
    char* text = tempstr.data();
    for (std::size_t index = 0; index < tempstr.size(); ++index) {
        if (text[index] >= 'a' && text[index] <= 'z')
            text[index] = static_cast<char>(text[index] - 'a' + 'A');
    }
}

void cleanuptext(Line& tempstr)
{
    char* text = tempstr.data();
    std::size_t kept = 0;
    for (std::size_t index = 0; index < tempstr.size(); ++index) {
        if (text[index] != ' ')
            text[kept++] = text[index];
    }
    tempstr.resize(kept);
}

} // namespace tools
