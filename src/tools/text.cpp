#include "tools/text.h"

namespace tools {

// Runs on every line a pass looks at; written without branches on the
// characters, which the compiler turns into straight (vector) code.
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

// The line keeps its pair filter, with the pairs that meet where spaces were.
void cleanuptext(Line& tempstr) { tempstr.remove_every(' '); }

} // namespace tools
