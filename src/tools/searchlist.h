// The sound-card search records: a singly linked list from a "START" head record
// to an "END" end record, built once per run and kept to its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/bstring.h"

namespace tools {

constexpr int maxsearch = 5;

using SearchEntry = BoundedString<20>;
// Entries 1..maxsearch are elements 0..maxsearch-1.
using searcharr = std::array<SearchEntry, maxsearch>;

struct rec;
using prec = rec*;

struct rec {
    searcharr name;
    searcharr directory;
    BoundedString<25> id;
    prec next = nullptr;
};

void createnode(prec& head, prec& current);
// How many records are held: those of the list last begun by createnode.
std::size_t records_held();
void addnode(prec& current, const searcharr& name, const searcharr& directory, const Line& id);
// which: 0 searches the names, 1 the directories; any other value tests nothing.
void searchnode(prec head, prec& current, const Line& searchstr, std::uint8_t which);

} // namespace tools
