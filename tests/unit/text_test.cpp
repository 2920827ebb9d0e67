#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/bstring.h"
#include "tools/text.h"

namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

TEST(Text, Upstring_UpperCasesAsciiLettersOnly)
{
    const TextCase cases[] = {
        { "device=c:\\dos\\himem.sys", "DEVICE=C:\\DOS\\HIMEM.SYS" },
        { "0123 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "0123 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~" },
        { "\x80\x81\xe9\xff\t", "\x80\x81\xe9\xff\t" },
        { "", "" },
    };
    for (const auto& c : cases) {
        Line line = c.input;
        tools::upstring(line);
        EXPECT_EQ(line.str(), c.expected) << "input: " << c.input;
    }
}

// upstring works in blocks of sixteen and words of eight and four, the last
// one ending at the line's end: it must give what one character at a time
// gives, for every length and every byte value, ASCII letters changed only.
TEST(Text, Upstring_AsOneCharacterAtATime)
{
    auto reference = [](std::string text) {
        for (char& c : text) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return text;
    };
    std::string every_byte;
    for (int code = 0; code < 256; ++code)
        every_byte += static_cast<char>(code);
    const char edges[16] = { '`', 'a', 'z', '{', '@', 'A', 'Z', '[', ' ', '0', '\x7f', '\x80', '\xe1', '\xe0',
        '\xfa', '\xff' };
    std::uint32_t seed = 4711;
    auto next_byte = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>(seed >> 23);
    };
    for (std::size_t size = 0; size <= Line::capacity; ++size) {
        for (int round = 0; round < 8; ++round) {
            std::string text(size, ' ');
            for (std::size_t index = 0; index < size; ++index) {
                // All 256 byte values in turn (7 is prime to 256), then random
                // bytes at the edges of a-z, A-Z and the high bit, then any bytes.
                if (round < 2)
                    text[index]
                        = every_byte[(index * 7 + size + static_cast<std::size_t>(round) * 128) % 256];
                else if (round < 5)
                    text[index] = edges[next_byte() & 15];
                else
                    text[index] = next_byte();
            }
            Line line = text;
            tools::upstring(line);
            ASSERT_EQ(line.str(), reference(text)) << "size " << size << ", round " << round;
        }
    }
}

TEST(Text, Cleanuptext_RemovesEverySpaceButKeepsTabs)
{
    const TextCase cases[] = {
        { "DEVICE = C:\\DOS\\EMM386.EXE  NOEMS", "DEVICE=C:\\DOS\\EMM386.EXENOEMS" },
        { "     ", "" },
        { "", "" },
        { "A\tB", "A\tB" },
        { " lower case stays ", "lowercasestays" },
    };
    for (const auto& c : cases) {
        Line line = c.input;
        tools::cleanuptext(line);
        EXPECT_EQ(line.str(), c.expected) << "input: " << c.input;
    }
}

// The filter is made eight pairs at a time: it holds exactly the bits of the
// pairs one by one, for texts of every length and bytes of every value.
TEST(BoundedString, PairFilter_MadeAsPairByPair)
{
    using bstring_detail::PairFilter;
    std::uint32_t seed = 12345;
    auto next_byte = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>(seed >> 23);
    };
    for (std::size_t size = 0; size <= Line::capacity; ++size) {
        for (int round = 0; round < 4; ++round) {
            std::string text(size, ' ');
            for (char& c : text)
                c = next_byte();
            std::uint64_t expected = 0;
            for (std::size_t index = 0; index + 1 < size; ++index)
                expected |= PairFilter::bit(text[index], text[index + 1]);
            PairFilter filter;
            filter.build(text.data(), text.size());
            for (unsigned number = 0; number < 64; ++number) {
                const std::uint64_t one = std::uint64_t { 1 } << number;
                ASSERT_EQ(filter.may_hold(one), (expected & one) != 0)
                    << "size " << size << ", bit " << number;
            }
        }
    }
}

TEST(BoundedString, Assignment_KeepsTheFirstCapacityCharacters)
{
    Line line = std::string(300, 'x');
    EXPECT_EQ(line.size(), 255u);
    BoundedString<20> entry = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    EXPECT_EQ(entry.str(), "ABCDEFGHIJKLMNOPQRST");
    line += std::string(10, 'y');
    EXPECT_EQ(line.size(), 255u);
    line.insert("zz", 1);
    EXPECT_EQ(line.size(), 255u);
    EXPECT_TRUE(line.starts_with("zzx"));
}

TEST(BoundedString, Pos_CountsFromOneAndZeroMeansAbsent)
{
    Line line = "DEVICE=C:\\DOS\\HIMEM.SYS";
    EXPECT_EQ(line.pos("DEVICE"), 1u);
    EXPECT_EQ(line.pos("HIMEM"), 15u);
    EXPECT_EQ(line.pos("EMM386"), 0u);
    EXPECT_EQ(line.pos(""), 0u);
    EXPECT_EQ(line.substr(15, 5).str(), "HIMEM");
    EXPECT_EQ(line.substr(100).str(), "");
}

// The characters live in the string itself: each change moves only its own
// characters, stays within the capacity, and may take its text from the
// string it changes.
TEST(BoundedString, ChangesInPlace_StayWithinTheCapacityAndMayReadThemselves)
{
    BoundedString<8> text = "ABCDEF";
    text.insert("xyz", 3);
    EXPECT_EQ(text.str(), "ABxyzCDE");
    text.insert("12", 9); // appended, then cut: nothing fits
    EXPECT_EQ(text.str(), "ABxyzCDE");
    text.erase(2, 3);
    EXPECT_EQ(text.str(), "AzCDE");
    text.erase(4, 100);
    EXPECT_EQ(text.str(), "AzC");
    text.erase(9);
    EXPECT_EQ(text.str(), "AzC");
    text.insert(text.view(), 2); // its own characters, taken before they move
    EXPECT_EQ(text.str(), "AAzCzC");
    text += text.view();
    EXPECT_EQ(text.str(), "AAzCzCAA");
    text = text.view().substr(3);
    EXPECT_EQ(text.str(), "CzCAA");
    const BoundedString<8>& same = text;
    text = same;
    EXPECT_EQ(text.str(), "CzCAA");
    text += 'x';
    text += 'y';
    text += 'z';
    text += '!';
    EXPECT_EQ(text.str(), "CzCAAxyz");

    BoundedString<8> copy = text;
    copy.erase(1, 1);
    EXPECT_EQ(text.str(), "CzCAAxyz");
    EXPECT_EQ(copy.str(), "zCAAxyz");
    EXPECT_EQ(BoundedString<3>(copy).str(), "zCA");
}

// pos answers from a filter of the text's character pairs, made at the first
// search: after every kind of change it must still give what a plain search
// gives, for needles that are there, are not, and share pairs with the text.
TEST(BoundedString, Pos_AfterEveryKindOfChange_IsThePlainSearch)
{
    const std::string_view needles[] = { "DEVICE", "HIMEM.SYS", "EMM386", "C:", "ES", "SYS", "X", "SYSX",
        "=C", "\\DOS\\HIMEM", "ZZ", "MEMH", "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS!" };
    Line line = "DEVICE=C:\\DOS\\HIMEM.SYS";
    auto expect_plain = [&](const char* after) {
        for (std::string_view needle : needles) {
            const auto found = line.view().find(needle);
            const std::size_t plain = found == std::string_view::npos ? 0 : found + 1;
            EXPECT_EQ(line.pos(needle), plain)
                << "after " << after << ", needle " << needle << " in " << line.str();
        }
    };
    expect_plain("assignment");
    line.insert("EMM386 ", 8);
    expect_plain("insert");
    line.erase(1, 7);
    expect_plain("erase");
    line += "X";
    expect_plain("appending a character");
    line += " SYS";
    expect_plain("appending a text");
    line.data()[0] = 'Z';
    line.data()[1] = 'Z';
    expect_plain("a change in place");
    line.resize(5);
    expect_plain("shortening");
    line = "DEVICE=C:\\DOS\\HIMEM.SYS";
    expect_plain("a new text");
    const Line copy = line;
    line = "HIMEM";
    expect_plain("a text of its own after a copy");
    EXPECT_EQ(copy.pos("HIMEM"), 15u);

    // A copy takes the filter along, and a removal of characters keeps it
    // with the pairs that meet where they were.
    line = "DEVICE = C:\\DOS\\ HIMEM.SYS  ";
    line.count_pairs();
    Line taken = line;
    taken.remove_every(' ');
    line = taken;
    expect_plain("removing the spaces from a copy");
    line = "  DE VI CE=C: \\DOS\\HI  MEM.SYS S  Y S";
    EXPECT_NE(line.pos("SY"), 0u); // the filter is made here
    line.remove_every(' ');
    expect_plain("removing the spaces after a search");
    line = "  D E V I C E = C : \\ D O S \\ H I M E M . S Y S";
    line.remove_every(' ');
    expect_plain("removing the spaces before any search");
    line.remove_every('S');
    EXPECT_EQ(line.str(), "DEVICE=C:\\DO\\HIMEM.Y");
    line = "SSS";
    line.count_pairs();
    line.remove_every('S');
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(line.pos("SS"), 0u);
}

// The pairs an insert or an erase makes where the texts meet are found too, on
// a line whose filter was made before the change.
TEST(BoundedString, Contains_PairsMadeWhereAnInsertOrAnEraseJoinsTheText)
{
    struct JoinCase {
        const char* line;
        const char* inserted; // nullptr: erase count characters at index
        std::size_t index;
        std::size_t count;
        const char* needle;
    };
    const JoinCase cases[] = {
        { "DEVICE=C:\\DOS", "EMM386 ", 8, 0, "=E" },
        { "DEVICE=C:\\DOS", "EMM386 ", 8, 0, " C" },
        { "DEVICE=C:\\DOS", "X", 8, 0, "=XC" },
        { "DEVICE=C:\\DOS", nullptr, 7, 3, "E\\" },
        { "ABCDEF", nullptr, 3, 2, "BE" },
        { "ABCDEF", nullptr, 2, 4, "AF" },
    };
    for (const auto& c : cases) {
        Line line = c.line;
        line.count_pairs();
        EXPECT_FALSE(line.contains(c.needle)) << c.line;
        if (c.inserted)
            line.insert(c.inserted, c.index);
        else
            line.erase(c.index, c.count);
        EXPECT_TRUE(line.contains(c.needle)) << c.line << " became " << line.str() << ", needle " << c.needle;
    }
}

} // namespace
