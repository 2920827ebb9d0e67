#include "tools/text.h"

namespace tools {

// Both run on every line a pass looks at; they are written without branches on
// the characters, which the compiler turns into straight (vector) code.

void upstring(Line& tempstr)
{
    char* text = tempstr.data();
    const std::size_t size = tempstr.size();
    for (std::size_t index = 0; index < size; ++index) {
        const auto c = static_cast<unsigned char>(text[index]);
        const bool lower = static_cast<unsigned char>(c - 'a') < 26;
        text[index] = static_cast<char>(c - (lower ? 'a' - 'A' : 0));
    }
}

void cleanuptext(Line& tempstr)
{
    char* text = tempstr.data();
    const std::size_t size = tempstr.size();
    std::size_t kept = 0;
    for (std::size_t index = 0; index < size; ++index) {
        text[kept] = text[index];
        kept += text[index] != ' ' ? 1 : 0;
    }
    tempstr.resize(kept);
}

} // namespace tools
