// The input is the settings file: readini must return with a well-formed
// search list or end the run through one of its error screens, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_pc.h"
#include "kestrine/ruletable.h"
#include "kestrine/settings.h"

namespace {

using kestrine::list;
using tools::prec;

bool allentries(const tools::searcharr& entries, std::string_view text)
{
    for (const auto& entry : entries) {
        if (!(entry == text))
            return false;
    }
    return true;
}

void checklist(prec head, prec current)
{
    fuzzpc::require(head != nullptr && head->id == "START" && allentries(head->name, "START"));
    prec record = head;
    std::size_t count = 0;
    while (record->next != nullptr) {
        record = record->next;
        fuzzpc::require(++count < 1000000);
    }
    fuzzpc::require(record == current);
    fuzzpc::require(
        record->id == "END" && allentries(record->name, "END") && allentries(record->directory, "END"));
}

void checktable()
{
    // The file only ever sets use and required; multi keeps its defaults and
    // nothing is found yet.
    for (int code = 1; code <= kestrine::maxchecks; ++code) {
        bool multi = code == kestrine::csetpath || code == kestrine::cpath || code == kestrine::csoundcard
            || code == kestrine::csstore || code == kestrine::cstacker;
        fuzzpc::require(list[code].multi == multi);
        fuzzpc::require(!list[code].found);
        fuzzpc::require(!list[code].required || list[code].use);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzpc::put("KESTRINE.INI", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzzpc::start();

    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 0;
    bool change = false;
    Line changestr;
    prec head = nullptr, current = nullptr;
    bool returned = fuzzpc::returns([&] {
        kestrine::readini(
            stacksmin1, stacksmin2, filesmin, buffersmin, cdrommin, change, changestr, head, current);
    });
    if (returned) {
        checklist(head, current);
        checktable();
    }
    return 0;
}
