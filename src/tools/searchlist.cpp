#include "tools/searchlist.h"

#include <deque>
#include <new>

namespace tools {

namespace {

    // The records are never freed one by one: they belong to this store, which
    // lives until the program ends, so the list's pointers stay valid for the whole
    // run (a deque never moves what it holds when it grows). A run builds one list;
    // a new head record starts a new list and lets the records of the last one go,
    // so that a host that reads the settings many times does not grow without end.
    std::deque<rec>& records()
    {
        static std::deque<rec> store;
        return store;
    }

    // Room for more records than a DOS program's heap holds: a settings file
    // with more different ones ends the run as an exhausted heap does, instead
    // of taking the host's memory without bound.
    constexpr std::size_t maxrecords = 16384;

    void fill_all(searcharr& list, const char* text)
    {
        for (auto& entry : list)
            entry = text;
    }

} // namespace

std::size_t records_held() { return records().size(); }

void createnode(prec& head, prec& current)
{
    records().clear();
    rec& record = records().emplace_back();
    fill_all(record.name, "START");
    fill_all(record.directory, "START");
    record.id = "START";
    record.next = nullptr;
    head = &record;
    current = &record;
}

void addnode(prec& current, const searcharr& name, const searcharr& directory, const Line& id)
{
    if (records().size() >= maxrecords)
        throw std::bad_alloc();
    rec& record = records().emplace_back();
    record.name = name;
    record.directory = directory;
    record.id = id.view(); // cut to 25 characters
    record.next = nullptr;
    if (current != nullptr)
        current->next = &record;
    current = &record;
}

void searchnode(prec head, prec& current, const Line& searchstr, std::uint8_t which)
{
    bool found = false;
    current = head;
    while (current != nullptr && current->next != nullptr && !found) {
        current = current->next;
        const searcharr* entries = nullptr;
        if (which == 0)
            entries = &current->name;
        else if (which == 1)
            entries = &current->directory;
        if (entries == nullptr)
            continue;
        for (const auto& entry : *entries) {
            // An empty entry is never found (pos of nothing is 0).
            if (searchstr.contains(entry.view()))
                found = true;
        }
    }
}

} // namespace tools
