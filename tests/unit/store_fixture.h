// Helpers for tests of the line store and the passes: filling and reading the
// two arrays, and sound-card search lists.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/store.h"
#include "tools/searchlist.h"

namespace storetest {

using Lines = std::vector<std::string>;

inline void setin(const Lines& lines)
{
    kestrine::inlen = 0;
    for (const auto& line : lines)
        kestrine::indata[++kestrine::inlen] = line;
}

inline void setout(const Lines& lines)
{
    kestrine::outlen = 0;
    for (const auto& line : lines)
        kestrine::outdata[++kestrine::outlen] = line;
}

inline Lines inlines()
{
    Lines lines;
    for (int i = 1; i <= kestrine::inlen; ++i)
        lines.push_back(kestrine::indata[i].str());
    return lines;
}

inline Lines outlines()
{
    Lines lines;
    for (int i = 1; i <= kestrine::outlen; ++i)
        lines.push_back(kestrine::outdata[i].str());
    return lines;
}

// One line per element, so that a failure shows the whole file.
inline std::string joined(const Lines& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += "\n  [" + line + "]";
    return text;
}

inline tools::searcharr entries(std::initializer_list<const char*> texts)
{
    tools::searcharr result {};
    int index = 0;
    for (const char* text : texts)
        result[index++] = text;
    return result;
}

struct Card {
    tools::searcharr name;
    tools::searcharr directory;
    const char* id;
};

// A search list from its head record through the cards to the end record, as
// the settings reader builds it. The records live until the next list is made.
inline tools::prec searchlist(std::initializer_list<Card> cards)
{
    tools::prec head = nullptr, current = nullptr;
    tools::createnode(head, current);
    for (const auto& card : cards)
        tools::addnode(current, card.name, card.directory, card.id);
    tools::searcharr end {};
    for (auto& entry : end)
        entry = "END";
    tools::addnode(current, end, end, "END");
    return head;
}

// Built anew at each call: a new list lets the records of the last one go, so
// a head kept from an earlier list would point at whatever list came after it.
inline tools::prec nosoundcards() { return searchlist({}); }

// Two card families: the names and directories of a 16-bit card, and of a
// wave-table card.
inline tools::prec soundcards()
{
    return searchlist({
        { entries({ "CTSB16", "CTMMSYS", "DIAGNOSE" }), entries({ "\\SB16" }), "SB16" },
        { entries({ "AWEUTIL" }), entries({ "\\AWE" }), "AWE" },
    });
}

} // namespace storetest
