/*
 * Checks how the two CD-ROM rules treat a startup line: cdroma recognises and rewrites the MSCDEX
 * line, while cdromc recognises a device line with /D: and changes nothing. Each test line is
 * first turned into a pair of forms, normstr and cleanstr, and both are passed to the rule. When a
 * rule rewrites the line, the two must still agree afterwards; when it answers false, both must be
 * as before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "line_forms.h"
#include "sortdata/rules.h"

namespace {

using lineforms::Forms;

struct CdromaCase {
    const char* line;
    const char* cdtext;
    // The floor for the /M value: a lower number is raised to it and a higher one kept.
    std::int16_t cdmin;
    bool answer;
    const char* expected; // nullptr: unchanged
};

TEST(Sortdata, Cdroma_RaisesTheBuffersAndLoadsTheExtensionsHigh)
{
    // The value written is the larger of the number read and the floor, in plain digits: 5 with
    // floor 10 gives 10, 20 stays, and 010 with floor 5 becomes 10. Text that is no number gives
    // way to the floor, and a missing /M is added at the end. LH goes in front unless the line
    // already starts with LH or LOADHIGH.
    const CdromaCase cases[] = {
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:5", "MSCD001", 10, true,
            "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" },
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:20", "MSCD001", 10, true,
            "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:20" },
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:010", "MSCD001", 5, true,
            "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" },
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001", "MSCD001", 10, true, "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" },
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001", "MSCD001", 0, true, "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:0" },
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:X", "MSCD001", 10, true,
            "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" },
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M: /L:E", "MSCD001", 10, true,
            "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10 /L:E" },
        { "C:\\DOS\\MSCDEX.EXE /M:5 /D:MSCD001 /E", "MSCD001", 10, true,
            "LH C:\\DOS\\MSCDEX.EXE /M:10 /D:MSCD001 /E" },
        // The character after /M stays whatever it is.
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M=4", "MSCD001", 8, true,
            "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M=8" },
        // But a digit there is the value's own: raised, not extended with digits.
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M5", "MSCD001", 10, true,
            "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M10" },
        { "C:\\DOS\\MSCDEX.EXE /M20 /D:MSCD001", "MSCD001", 10, true,
            "LH C:\\DOS\\MSCDEX.EXE /M20 /D:MSCD001" },
        { "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:5", "MSCD001", 10, true,
            "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" },
        { "LOADHIGH C:\\DOS\\MSCDEX.EXE /D:MSCD001", "MSCD001", 10, true,
            "LOADHIGH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10" },
        // Not the extensions line of the driver named: nothing changes.
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD002 /M:5", "MSCD001", 10, false, nullptr },
        { "C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:5", "JUNKSTR", 10, false, nullptr },
        { "C:\\DOS\\MSCDEX.EXE /M:5", "", 10, false, nullptr },
        // With an empty driver name every MSCDEX line with /D: is the extensions
        // line; another program's /D: never is.
        { "C:\\DOS\\MSCDEX.EXE /D:ANY", "", 10, true, "LH C:\\DOS\\MSCDEX.EXE /D:ANY /M:10" },
        { "C:\\SB16\\X.EXE /D:1", "", 10, false, nullptr },
        { "C:\\CD\\CDX.EXE /D:MSCD001", "MSCD001", 10, false, nullptr },
    };
    for (const auto& c : cases) {
        Forms forms = lineforms::of(c.line);
        const Forms before = forms;
        // The driver name and floor are passed as variables, so the checks after the call can show
        // that the rule did not write to them.
        Line cdtext = c.cdtext;
        std::int16_t cdmin = c.cdmin;
        EXPECT_EQ(sortdata::cdroma(forms.cleanstr, forms.normstr, cdtext, cdmin), c.answer)
            << "line: " << c.line;
        Line expected = c.expected ? Line(c.expected) : before.normstr;
        EXPECT_EQ(forms.normstr, expected) << "line: " << c.line;
        // The expected cleanstr is worked out afresh from the expected line, which catches a rule
        // that edits normstr and forgets its partner.
        EXPECT_EQ(forms.cleanstr, c.expected ? lineforms::cleaned(expected) : before.cleanstr)
            << "line: " << c.line;
        EXPECT_EQ(cdtext, c.cdtext);
        EXPECT_EQ(cdmin, c.cdmin);
    }
}

TEST(Sortdata, Cdroma_TakesTheFloorForValuesOutsideSixteenBits)
{
    // 70000 does not fit in 16 bits. Cut down to them it would be 4464, which is above the floor
    // and would be kept; the expected 12 shows that such a value counts as no number.
    Forms forms = lineforms::of("C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:70000");
    Line cdtext = "MSCD001";
    std::int16_t cdmin = 12;
    EXPECT_TRUE(sortdata::cdroma(forms.cleanstr, forms.normstr, cdtext, cdmin));
    EXPECT_EQ(forms.normstr.str(), "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:12");
}

TEST(Sortdata, Cdroma_StaysWithinTheLineAtItsEnd)
{
    Line cdtext = "MSCD001";
    std::int16_t cdmin = 10;
    // "/M" as the last characters: nothing to read after it.
    Forms forms = lineforms::of("C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M");
    EXPECT_TRUE(sortdata::cdroma(forms.cleanstr, forms.normstr, cdtext, cdmin));
    // The digits go straight after /M, with no colon put in.
    EXPECT_EQ(forms.normstr.str(), "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M10");
    // A line at the capacity is cut, never overrun.
    Forms full = lineforms::of("C:\\DOS\\MSCDEX.EXE /D:MSCD001 /E " + std::string(255 - 32, 'X'));
    // The text before the X run is 32 characters long, so the line starts out exactly at 255.
    // Adding "LH " then pushes characters off the end, and the /M value finds no room.
    ASSERT_EQ(full.normstr.size(), 255u);
    EXPECT_TRUE(sortdata::cdroma(full.cleanstr, full.normstr, cdtext, cdmin));
    EXPECT_EQ(full.normstr.size(), 255u);
    EXPECT_TRUE(full.normstr.starts_with("LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /E XXX"));
}

TEST(Sortdata, Cdromc_RecognisesEveryDeviceLineWithADriverName)
{
    const struct {
        const char* line;
        const char* cdtext;
        bool answer;
    } cases[] = {
        { "DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /D:MSCD001", "MSCD001", true },
        // Not required to name the driver of the extensions line.
        { "DEVICE=C:\\CDROM\\CDDRV.SYS /D:OTHER", "MSCD001", true },
        { "DEVICE=C:\\CDROM\\CDDRV.SYS /D:MSCD001", "JUNKSTR", true },
        { "DEVICE=C:\\CDROM\\CDDRV.SYS /D: MSCD001", "", true },
        { "DEVICE=C:\\CDROM\\CDDRV.SYS", "MSCD001", false },
    };
    for (const auto& c : cases) {
        Forms forms = lineforms::of(c.line);
        const Forms before = forms;
        Line cdtext = c.cdtext;
        EXPECT_EQ(sortdata::cdromc(forms.cleanstr, forms.normstr, cdtext), c.answer) << "line: " << c.line;
        EXPECT_EQ(forms.normstr, before.normstr);
        EXPECT_EQ(forms.cleanstr, before.cleanstr);
        EXPECT_EQ(cdtext, c.cdtext);
    }
}

} // namespace
