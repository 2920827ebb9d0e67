/*
 * Runs kestrine::issoundcard on one line at a time against small search lists built in memory, and
 * checks its return value, the found flag, the two arrays it fills and the record its cursor stops
 * on. A SoundList turns blocks into linked records, match() passes that list and a line to the
 * function, and an Outcome carries the results back to the test. The list's cursor is shared
 * state: it keeps its position from one match() on a list to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrine/settings.h"
#include "tools/searchlist.h"

namespace {

using tools::prec;
using tools::searcharr;

// Slots without a text stay empty and texts beyond the array's size are dropped, so entries({
// "MIX" }) is MIX followed by empty entries. Tests compare whole arrays and so check those empty
// slots as well.
searcharr entries(std::vector<std::string> texts)
{
    searcharr result {};
    for (std::size_t i = 0; i < texts.size() && i < result.size(); ++i)
        result[i] = texts[i];
    return result;
}

struct Block {
    std::vector<std::string> name;
    std::vector<std::string> directory;
    const char* id;
};

struct SoundList {
    prec head = nullptr;
    prec current = nullptr;

    // createnode has to run first, because addnode works through the cursor it sets up. Blocks are
    // added in the order given, which is the order the search is expected to honour.
    explicit SoundList(const std::vector<Block>& blocks)
    {
        tools::createnode(head, current);
        for (const auto& block : blocks)
            tools::addnode(current, entries(block.name), entries(block.directory), Line(block.id));
        // The closing record holds END in both of its lists. Its id is what a test sees under the
        // cursor after a search that found nothing.
        searcharr end = entries({ "END", "END", "END", "END", "END" });
        tools::addnode(current, end, end, Line("END"));
    }
};

struct Outcome {
    bool result = false;
    bool foundsound = false;
    searcharr soundstr1 {};
    searcharr soundstr2 {};
};

// before1 and before2 are the arrays' contents ahead of the call, which lets a test tell an array
// left alone from one overwritten. The same text serves as clean and normal line.
Outcome match(SoundList& list, const char* line, const searcharr& before1 = {}, const searcharr& before2 = {})
{
    Outcome outcome;
    outcome.soundstr1 = before1;
    outcome.soundstr2 = before2;
    Line cleanstr = line;
    Line normstr = line;
    outcome.result = kestrine::issoundcard(
        cleanstr, normstr, outcome.soundstr1, outcome.soundstr2, outcome.foundsound, list.head, list.current);
    return outcome;
}

const std::vector<Block> example = {
    { { "AUDIO16", "AUDIOPRO" }, { "\\AUDIO16", "\\AUDIOPRO" }, "AUDIO" },
    { { "WAVEMIX" }, { "\\WAVE" }, "WAVE" },
};

TEST(SoundCard, Issoundcard_WithoutRecordsNothingMatchesOrChanges)
{
    // An empty block list still has its head and END records, so the line "END" checks that the
    // closing record never counts as a hit.
    SoundList list({});
    const searcharr earlier1 = entries({ "OLD" });
    const searcharr earlier2 = entries({ "\\OLD" });
    for (const char* line : { "C:\\AUDIO16\\MIXER.EXE", "", "END", "DEVICE=C:\\SB16\\SB16.SYS" }) {
        Outcome outcome = match(list, line, earlier1, earlier2);
        EXPECT_FALSE(outcome.result) << line;
        EXPECT_FALSE(outcome.foundsound) << line;
        EXPECT_EQ(outcome.soundstr1, earlier1) << line;
        EXPECT_EQ(outcome.soundstr2, earlier2) << line;
    }
}

TEST(SoundCard, Issoundcard_MatchesBySubstringOfTheCleanLine)
{
    // With one name and no directories, a hit can come only from AUDIO. The AUDI.SYS case also
    // shows that the record's empty entries do not match every line.
    SoundList list({ { { "AUDIO" }, {}, "A" } });
    struct Case {
        const char* cleanstr;
        bool expected;
    };
    // The lines are written without blanks, so LH runs straight into C: in the third row's second
    // case. LH and LOADHIGH rule a line out at its start, PATH even at its end.
    const Case cases[] = {
        { "C:\\AUDIO16\\MIXER.EXE", true }, { "DEVICEHIGH=C:\\SND\\AUDIO.SYS", true },
        { "C:\\SND\\AUDI.SYS", false }, { "LHC:\\AUDIO16\\MIXER.EXE", false }, // loaded high
        { "LOADHIGHC:\\AUDIO16\\MIXER.EXE", false }, { "SETPATH=C:\\AUDIO16", false }, // a PATH line
        { "C:\\AUDIO16\\MIXER.EXE/PATH", false },
        { "DEVICEHIGH=C:\\AUDIO16\\LH.SYS", true }, // LH elsewhere than at the start
        { "C:\\AUDIO16\\END.EXE", true }, // names the program and contains END
        { "C:\\SND\\END.EXE", false }, // only the end record's END
    };
    for (const auto& c : cases) {
        Outcome outcome = match(list, c.cleanstr);
        EXPECT_EQ(outcome.result, c.expected) << "cleanstr: " << c.cleanstr;
        EXPECT_EQ(outcome.foundsound, c.expected) << "cleanstr: " << c.cleanstr;
    }
}

TEST(SoundCard, Issoundcard_TakesBothListsOfTheFirstMatchingRecord)
{
    SoundList list(example);
    Outcome outcome = match(list, "C:\\AUDIO16\\MIXER.EXE");
    EXPECT_TRUE(outcome.result);
    EXPECT_TRUE(outcome.foundsound);
    // Only AUDIO16 occurs in the line, yet AUDIOPRO is expected too: the matching record's whole
    // list is copied, not just the entry that hit.
    EXPECT_EQ(outcome.soundstr1, entries({ "AUDIO16", "AUDIOPRO" })) << "empty entries are copied too";
    EXPECT_EQ(outcome.soundstr2, entries({ "\\AUDIO16", "\\AUDIOPRO" }));
}

TEST(SoundCard, Issoundcard_FileOrderWinsOverMoreMatchingEntries)
{
    SoundList list({
        { { "MIX" }, {}, "FIRST" },
        { { "WAVEMIX", "WAVE", "MIX" }, {}, "SECOND" },
    });
    // The line contains MIX from the first record and all three names of the second; the first
    // record still wins.
    Outcome outcome = match(list, "C:\\WAVE\\WAVEMIX.EXE");
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.soundstr1, entries({ "MIX" }));
}

TEST(SoundCard, Issoundcard_NamesAndDirectoriesMatchIndependently)
{
    // The names of one record and the directories of another: each list comes
    // from the record that matched it.
    SoundList list({
        { { "MIXER" }, { "\\WAVE" }, "WAVE" },
        { { "SB16" }, { "\\SOUND" }, "SB" },
    });
    // MIXER is found in the first record and \SOUND in the second, so neither record matches by
    // both lists.
    Outcome outcome = match(list, "C:\\SOUND\\MIXER.EXE");
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.soundstr1, entries({ "MIXER" }));
    EXPECT_EQ(outcome.soundstr2, entries({ "\\SOUND" }));
}

TEST(SoundCard, Issoundcard_AListWhoseSearchFailedKeepsItsEarlierContents)
{
    // A record without names can match only by its directories, and leaves the
    // name list as it was (five empty entries at the start of a run, or what the
    // CONFIG.SYS pass took).
    SoundList list({
        { {}, { "\\AUDIO16" }, "DIRS" },
        { { "WAVEMIX" }, {}, "NAMES" },
    });
    Outcome bydirectory = match(list, "C:\\AUDIO16\\X.EXE");
    EXPECT_TRUE(bydirectory.result);
    EXPECT_EQ(bydirectory.soundstr1, searcharr {});
    EXPECT_EQ(bydirectory.soundstr2, entries({ "\\AUDIO16" }));

    // The directory array starts with SB16 here. The line has no \AUDIO16 and the NAMES record has
    // no directories, so that content must survive the call.
    const searcharr fromconfig = entries({ "SB16" });
    Outcome byname = match(list, "C:\\SND\\WAVEMIX.EXE", {}, fromconfig);
    EXPECT_TRUE(byname.result);
    EXPECT_EQ(byname.soundstr1, entries({ "WAVEMIX" }));
    EXPECT_EQ(byname.soundstr2, fromconfig);
}

TEST(SoundCard, Issoundcard_LeavesTheCursorOnTheDirectorySearchResult)
{
    SoundList list(example);
    match(list, "C:\\WAVE\\WAVEMIX.EXE");
    // Stops the test before a null cursor is dereferenced on the next line.
    ASSERT_NE(list.current, nullptr);
    EXPECT_EQ(list.current->id, "WAVE");
    match(list, "NOTHING");
    EXPECT_EQ(list.current->id, "END");
}

TEST(SoundCard, Issoundcard_BeforeAnyListIsNoMatch)
{
    // Both pointers are null, as they are before createnode has run; the call must return false
    // without following them.
    prec head = nullptr, current = nullptr;
    Line cleanstr = "C:\\AUDIO16\\MIXER.EXE", normstr = cleanstr;
    searcharr soundstr1 {}, soundstr2 {};
    bool foundsound = false;
    EXPECT_FALSE(kestrine::issoundcard(cleanstr, normstr, soundstr1, soundstr2, foundsound, head, current));
    EXPECT_FALSE(foundsound);
}

} // namespace
