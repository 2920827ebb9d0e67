#include "tools/text.h"

#include <cstdint>
#include <cstring>

namespace tools {

namespace {

    // Without a branch on the character, so that a loop of it can become
    // vector code.
    char upper_character(char character)
    {
        const auto c = static_cast<unsigned char>(character);
        const bool lower = static_cast<unsigned char>(c - 'a') < 26;
        return static_cast<char>(c - (lower ? 'a' - 'A' : 0));
    }

    // Sixteen characters: a fixed width, which the compiler makes one vector step.
    void upper_block(char* text)
    {
        for (std::size_t index = 0; index < 16; ++index)
            text[index] = upper_character(text[index]);
    }

    // The same for the characters of one word, which the compiler leaves as
    // one character at a time if written so: a byte is a letter a-z when its
    // high bit is clear and its low seven bits plus 0x80 - 'a' reach the high
    // bit while plus 0x80 - 'z' - 1 do not (no sum carries into the next byte).
    template <typename Word> void upper_word(char* text)
    {
        constexpr Word ones = static_cast<Word>(~Word { 0 }) / 0xFF;
        Word word;
        std::memcpy(&word, text, sizeof word);
        const Word low = word & ones * 0x7F;
        const Word from_a = low + ones * (0x80 - 'a');
        const Word past_z = low + ones * (0x80 - 'z' - 1);
        const Word lower = from_a & ~past_z & ~word & ones * 0x80;
        word -= lower >> 2; // 0x20 from each letter
        std::memcpy(text, &word, sizeof word);
    }

} // namespace

// Runs on every line a pass looks at, of some thirty characters: blocks of
// sixteen, the last one ending at the line's end, or two words for a shorter
// line. A block may go over characters done already, which upper case leaves
// as they are; a loop over the characters left cost more than the blocks.
void upstring(Line& tempstr)
{
    char* text = tempstr.data();
    const std::size_t size = tempstr.size();
    if (size >= 16) {
        for (std::size_t index = 0; index + 16 < size; index += 16)
            upper_block(text + index);
        upper_block(text + size - 16);
    } else if (size >= 8) {
        upper_word<std::uint64_t>(text);
        upper_word<std::uint64_t>(text + size - 8);
    } else if (size >= 4) {
        upper_word<std::uint32_t>(text);
        upper_word<std::uint32_t>(text + size - 4);
    } else {
        for (std::size_t index = 0; index < size; ++index)
            text[index] = upper_character(text[index]);
    }
}

// The line keeps its pair filter, with the pairs that meet where spaces were.
void cleanuptext(Line& tempstr) { tempstr.remove_every(' '); }

} // namespace tools
