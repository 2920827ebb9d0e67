/*
 * Builds small linked lists of names and directories with createnode and addnode and checks what
 * searchnode finds in them. A list runs from a START record, through the blocks in the order
 * added, to an END record on which an unsuccessful search comes to rest. createnode has to come
 * first, and it also drops the records of the list before, so a test must not use old pointers
 * after building another list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/searchlist.h"

namespace {

using tools::prec;
using tools::searcharr;

// Fills from the front; slots without a text stay empty and texts beyond the array's size are
// dropped.
searcharr entries(std::vector<std::string> texts)
{
    searcharr result {};
    for (std::size_t i = 0; i < texts.size() && i < result.size(); ++i)
        result[i] = texts[i];
    return result;
}

searcharr all(const char* text) { return entries({ text, text, text, text, text }); }

struct Block {
    std::vector<std::string> name;
    std::vector<std::string> directory;
    const char* id;
};

// A list as the settings reader builds it: head, the blocks, the end record.
prec buildlist(const std::vector<Block>& blocks)
{
    prec head = nullptr, current = nullptr;
    tools::createnode(head, current);
    // addnode moves current on to the record it adds, so repeated calls append in order while head
    // stays on the start record.
    for (const auto& block : blocks)
        tools::addnode(current, entries(block.name), entries(block.directory), Line(block.id));
    tools::addnode(current, all("END"), all("END"), Line("END"));
    return head;
}

TEST(SearchList, Createnode_MakesTheStartRecordHeadAndCursor)
{
    prec head = nullptr, current = nullptr;
    tools::createnode(head, current);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head, current);
    EXPECT_EQ(head->name, all("START"));
    EXPECT_EQ(head->directory, all("START"));
    EXPECT_EQ(head->id, "START");
    EXPECT_EQ(head->next, nullptr);
}

TEST(SearchList, Addnode_LinksCopiesAndMovesTheCursor)
{
    prec head = nullptr, current = nullptr;
    tools::createnode(head, current);
    // The empty entry in the middle must keep its place, with MIXER still third.
    searcharr name = entries({ "AUDIO16", "", "MIXER" });
    searcharr directory = entries({ "\\AUDIO16" });
    tools::addnode(current, name, directory, Line("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"));
    ASSERT_NE(current, head);
    EXPECT_EQ(head->next, current);
    EXPECT_EQ(current->next, nullptr);
    EXPECT_EQ(current->name, name);
    EXPECT_EQ(current->directory, directory);
    // The identifier given has 30 characters, the 26 letters and 0123; the cut leaves A to Y.
    EXPECT_EQ(current->id, "ABCDEFGHIJKLMNOPQRSTUVWXY") << "the identifier keeps 25 characters";

    // Keeps the record before addnode moves current, so that its link to the next one can be
    // checked.
    prec first = current;
    tools::addnode(current, name, directory, Line("SECOND"));
    EXPECT_EQ(first->next, current);
    EXPECT_EQ(current->id, "SECOND");
}

TEST(SearchList, Searchnode_StopsOnTheFirstMatchingRecordOrTheEnd)
{
    prec head = buildlist({
        { { "AUDIO16", "AUDIOPRO" }, { "\\AUDIO16", "\\AUDIOPRO" }, "AUDIO" },
        { { "WAVEMIX" }, { "\\WAVE" }, "WAVE" },
        { {}, {}, "EMPTY" },
        { { "WAVEMIX", "AUDIOPRO" }, { "\\WAVE" }, "LATER" },
    });
    struct Case {
        const char* searchstr;
        std::uint8_t which;
        const char* id;
    };
    // The number is which list to test: 0 the names, 1 the directories. An entry matches when it
    // occurs anywhere in the line, so WAVEMIXAUDIOPRO holds names of three records and the
    // earliest one wins.
    const Case cases[] = {
        { "C:\\AUDIO16\\MIXER.EXE", 0, "AUDIO" },
        { "DEVICEHIGH=C:\\SND\\WAVEMIX.SYS", 0, "WAVE" },
        { "C:\\WAVE\\SETUP.EXE", 1, "WAVE" },
        { "C:\\WAVE\\SETUP.EXE", 0, "END" }, // names only: no name in the line
        { "WAVEMIXAUDIOPRO", 0, "AUDIO" }, // file order wins over more entries
        { "NOTHING.SYS", 0, "END" },
        { "", 0, "END" }, // empty entries never match
        { "C:\\END\\X.EXE", 0, "END" }, // reaches the end record by its own entries
        { "C:\\AUDIO16\\MIXER.EXE", 2, "END" }, // another which tests nothing
        { "C:\\AUDIO16\\MIXER.EXE", 255, "END" },
    };
    for (const auto& c : cases) {
        // Starts as null, so the result shows that the search sets out from head and needs no
        // earlier position in current.
        prec current = nullptr;
        tools::searchnode(head, current, Line(c.searchstr), c.which);
        ASSERT_NE(current, nullptr) << c.searchstr;
        EXPECT_EQ(current->id, c.id) << "searchstr: " << c.searchstr << ", which " << int(c.which);
    }
}

TEST(SearchList, Searchnode_NeverTestsTheHeadRecord)
{
    // The head's own names are START, so a search that began on it would stop there at once.
    prec head = buildlist({});
    prec current = nullptr;
    tools::searchnode(head, current, Line("START"), 0);
    EXPECT_EQ(current->id, "END");
}

TEST(SearchList, Createnode_StartsAFreshListEachTime)
{
    // Every settings read begins a new list; many reads in one process must
    // leave one well-formed list, not a growing chain.
    for (int round = 0; round < 1000; ++round)
        buildlist({ { { "A" }, { "\\A" }, "A" }, { { "B" }, { "\\B" }, "B" } });
    prec head = buildlist({ { { "C" }, { "\\C" }, "C" } });
    int records = 0;
    for (prec record = head; record != nullptr; record = record->next)
        ++records;
    // The start record, C and the end record.
    EXPECT_EQ(records, 3);
    // The records of the earlier lists are gone, not only unlinked.
    EXPECT_EQ(tools::records_held(), 3u);
}

} // namespace
