/*
 * Checks readnumber, which reads 16-bit signed numbers, and the rules files, buffers and stacks,
 * which raise settings to a minimum. Text that is no number, or one out of range, ends as the
 * minimum in the rewritten line. Two tests join the rules with ||, so the first that answers
 * rewrites normstr and the rest are not called. The rules find their keyword in cleanstr and write
 * the result to normstr only.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "line_forms.h"
#include "sortdata/rules.h"

namespace {

using lineforms::Forms;

TEST(Sortdata, Readnumber_ReadsSignedDecimalAndHexadecimal)
{
    // A leading zero does not mean octal, so "010" is 10. The sign stands before the "$", so
    // "-$10" is -16. Leading zeros do not count towards the range, however many there are.
    const struct {
        const char* text;
        std::int16_t value;
    } cases[] = {
        { "0", 0 },
        { "30", 30 },
        { "+30", 30 },
        { "-5", -5 },
        { "010", 10 },
        { "$1F", 31 },
        { "$1f", 31 },
        { "-$10", -16 },
        { "32767", 32767 },
        { "-32768", -32768 },
        { "$7FFF", 32767 },
        { "000000000000000000000000000012", 12 },
    };
    for (const auto& c : cases) {
        // 99 is none of the expected values, so a call that answers true without storing a number
        // is noticed.
        std::int16_t value = 99;
        EXPECT_TRUE(sortdata::readnumber(c.text, value)) << "text: " << c.text;
        EXPECT_EQ(value, c.value) << "text: " << c.text;
    }
}

TEST(Sortdata, Readnumber_RefusesAnythingElse)
{
    // Blanks are not trimmed, a sign or "$" needs a digit after it, and "$-1" has the two in the
    // wrong order.
    const char* texts[]
        = { "", "+", "-", "$", "-$", "ABC", "12A", "1,0", " 1", "1 ", "$G", "1.5", "--1", "$-1" };
    for (const char* text : texts) {
        std::int16_t value = 99;
        EXPECT_FALSE(sortdata::readnumber(text, value)) << "text: \"" << text << "\"";
        // A refused text must leave the caller's variable as it was.
        EXPECT_EQ(value, 99) << "text: \"" << text << "\"";
    }
}

TEST(Sortdata, Readnumber_RefusesNumbersOutsideSixteenBits)
{
    // Hexadecimal is read as a value and not as a bit pattern: "$8000" means 32768 and is refused,
    // instead of turning into -32768.
    const char* texts[] = { "32768", "-32769", "65536", "$8000", "$FFFF", "99999999999999999999", "-$8001" };
    for (const char* text : texts) {
        std::int16_t value = 99;
        EXPECT_FALSE(sortdata::readnumber(text, value)) << "text: " << text;
    }
    // With its sign the same number is the lowest that fits, so the range has to be checked with
    // the sign taken into account.
    std::int16_t value = 0;
    EXPECT_TRUE(sortdata::readnumber("-$8000", value));
    EXPECT_EQ(value, -32768);
}

struct SettingCase {
    const char* line;
    const char* expected;
};

constexpr std::int16_t filesmin = 30;
constexpr std::int16_t buffersmin = 30;
// STACKS has a minimum for each of its two numbers, and they are applied separately:
// "STACKS=12,128" becomes 12,256.
constexpr std::int16_t stacksmin1 = 9;
constexpr std::int16_t stacksmin2 = 256;

TEST(Sortdata, NumericRules_RaiseEachNumberToItsMinimum)
{
    // BUFFERS takes all text after the "=" as one number, so "40,8" is none and gives the minimum
    // 30, not 40. The ",0" is added in each case. Hexadecimal input is written back in decimal,
    // $40 as 64.
    const SettingCase cases[] = {
        { "FILES=20", "FILES=30" },
        { "FILES=40", "FILES=40" },
        { "FILES = 40", "FILES=40" },
        { "FILES=ABC", "FILES=30" },
        { "FILES=", "FILES=30" },
        { "FILES=-5", "FILES=30" },
        { "FILES=$40", "FILES=64" },
        { "BUFFERS=20", "BUFFERS=30,0" },
        { "BUFFERS=40", "BUFFERS=40,0" },
        { "BUFFERS=40,8", "BUFFERS=30,0" },
        { "STACKS=9,256", "STACKS=9,256" },
        { "STACKS=0,0", "STACKS=9,256" },
        { "STACKS=12,128", "STACKS=12,256" },
        { "STACKS=,512", "STACKS=9,512" },
        { "STACKS = 12 , 512", "STACKS=12,512" },
        { "STACKS=12,X", "STACKS=12,256" },
    };
    for (const auto& c : cases) {
        Forms forms = lineforms::of(c.line);
        const Line source_clean = forms.cleanstr;
        // The order does not matter for these rows, as each line holds the keyword of only one
        // rule.
        bool answer = sortdata::files(forms.cleanstr, forms.normstr, filesmin)
            || sortdata::buffers(forms.cleanstr, forms.normstr, buffersmin)
            || sortdata::stacks(forms.cleanstr, forms.normstr, stacksmin1, stacksmin2);
        EXPECT_TRUE(answer) << "line: " << c.line;
        EXPECT_EQ(forms.normstr.str(), c.expected) << "line: " << c.line;
        EXPECT_EQ(forms.cleanstr, source_clean) << "cleanstr changed: " << c.line;
    }
}

TEST(Sortdata, NumericRules_DropTextInFrontOfTheKeyword)
{
    // TEMPFILES= contains FILES=, and that is enough for a match. The line is written anew from
    // the keyword on, so "SET TEMP" is lost, and C:\TEMP is no number, which gives 30.
    Forms forms = lineforms::of("SET TEMPFILES=C:\\TEMP");
    EXPECT_TRUE(sortdata::files(forms.cleanstr, forms.normstr, filesmin));
    EXPECT_EQ(forms.normstr.str(), "FILES=30");
    Forms stacks = lineforms::of("REALSTACKS=20,512");
    EXPECT_TRUE(sortdata::stacks(stacks.cleanstr, stacks.normstr, stacksmin1, stacksmin2));
    EXPECT_EQ(stacks.normstr.str(), "STACKS=20,512");
}

TEST(Sortdata, NumericRules_AnswerFalseAndChangeNothingWithoutTheirKeyword)
{
    // The keyword includes its "=", so "FILES 30" is not recognised. Each rule is called by itself
    // here, without ||, so every answer is checked.
    const char* lines[]
        = { "FILES 30", "FCBS=4,0", "BUFFERS 20", "STACKS 9,256", "DEVICE=C:\\DOS\\HIMEM.SYS" };
    for (const char* line : lines) {
        Forms forms = lineforms::of(line);
        EXPECT_FALSE(sortdata::files(forms.cleanstr, forms.normstr, filesmin)) << line;
        EXPECT_FALSE(sortdata::buffers(forms.cleanstr, forms.normstr, buffersmin)) << line;
        EXPECT_FALSE(sortdata::stacks(forms.cleanstr, forms.normstr, stacksmin1, stacksmin2)) << line;
        EXPECT_EQ(forms.normstr.str(), line);
    }
}

TEST(Sortdata, Stacks_WithoutACommaTakesTheWholeRestAndTheSecondMinimum)
{
    const SettingCase cases[] = {
        { "STACKS=12", "STACKS=12,256" }, { "STACKS=4", "STACKS=9,256" }, { "STACKS=", "STACKS=9,256" },
        { "STACKS=12 512", "STACKS=12512,256" }, // spaces carry no meaning
    };
    for (const auto& c : cases) {
        Forms forms = lineforms::of(c.line);
        EXPECT_TRUE(sortdata::stacks(forms.cleanstr, forms.normstr, stacksmin1, stacksmin2)) << c.line;
        EXPECT_EQ(forms.normstr.str(), c.expected) << "line: " << c.line;
    }
}

TEST(Sortdata, NumericRules_TakeTheMinimumForNumbersOutsideSixteenBits)
{
    // Such numbers must be refused, not wrapped to 16 bits: -40000 would wrap to 25536 and 70000
    // to 4464, and both would then pass as larger than the minimum.
    const SettingCase cases[] = {
        { "FILES=40000", "FILES=30" },
        { "FILES=-40000", "FILES=30" },
        { "BUFFERS=99999", "BUFFERS=30,0" },
        { "STACKS=70000,70000", "STACKS=9,256" },
    };
    for (const auto& c : cases) {
        Forms forms = lineforms::of(c.line);
        bool answer = sortdata::files(forms.cleanstr, forms.normstr, filesmin)
            || sortdata::buffers(forms.cleanstr, forms.normstr, buffersmin)
            || sortdata::stacks(forms.cleanstr, forms.normstr, stacksmin1, stacksmin2);
        EXPECT_TRUE(answer) << c.line;
        EXPECT_EQ(forms.normstr.str(), c.expected) << "line: " << c.line;
    }
}

TEST(Sortdata, NumericRules_CompareSignedAndWriteNegativeMinimums)
{
    // -20 lies below -10, so the minimum is written with its sign. The empty value further down
    // shows that a minimum of 0 is used as given, not replaced by some default.
    const std::int16_t negative = -10;
    Forms forms = lineforms::of("FILES=-20");
    EXPECT_TRUE(sortdata::files(forms.cleanstr, forms.normstr, negative));
    EXPECT_EQ(forms.normstr.str(), "FILES=-10");
    Forms missing = lineforms::of("FILES=");
    const std::int16_t zero = 0;
    EXPECT_TRUE(sortdata::files(missing.cleanstr, missing.normstr, zero));
    EXPECT_EQ(missing.normstr.str(), "FILES=0");
}

} // namespace
