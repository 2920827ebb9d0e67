// The explanation recorder: what the steps report, kept per file.
#include "kestrine/explain.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "kestrine/store.h"
#include "sortdata/rules.h"

namespace kestrine::explain {

Observer& unobserved()
{
    static Observer nobody;
    return nobody;
}

std::string_view TextBlocks::keep(std::string_view text)
{
    if (text.empty())
        return {};
    if (size_ - used_ < text.size()) {
        size_ = std::max(block_size, text.size());
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
        used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    text.copy(at, text.size());
    used_ += text.size();
    return { at, text.size() };
}

FileRecord* Recorder::file() { return files_.empty() ? nullptr : &files_.back(); }

SourceLine* Recorder::line()
{
    FileRecord* current = file();
    if (context_ != Context::pass || !current || current->lines.empty())
        return nullptr;
    return &current->lines.back();
}

void Recorder::begin_file(bool choice)
{
    files_.emplace_back();
    files_.back().choice = choice;
    // A pass reads at most a store's worth of lines: no record is moved as they come.
    files_.back().lines.reserve(maxlength);
    files_.back().refusals.reserve(maxlength);
    context_ = Context::none;
    offer_pending_ = false;
    adding_.reset();
}

void Recorder::end_pass()
{
    context_ = Context::none;
    offer_pending_ = false;
}

void Recorder::end_file()
{
    FileRecord* current = file();
    if (!current)
        return;
    current->output.clear();
    for (int count = 1; count <= outlen; ++count)
        current->output.push_back(outdata[static_cast<std::size_t>(count)].str());
    context_ = Context::none;
}

void Recorder::source_line(const Line& source)
{
    FileRecord* current = file();
    if (!current)
        return;
    SourceLine& record = current->lines.emplace_back();
    record.number = static_cast<int>(current->lines.size());
    record.text = current->texts.keep(source.view());
    record.first_refusal = static_cast<std::uint32_t>(current->refusals.size());
    context_ = Context::pass;
    offer_pending_ = false;
    step_ = 0;
}

void Recorder::skipped(const Line& cleanstr)
{
    if (SourceLine* record = line()) {
        record->skipped = true;
        record->blank = cleanstr.empty();
    }
}

void Recorder::offered(int step)
{
    step_ = step;
    offer_pending_ = true;
    // The first SET PATH or PATH line recognised is the one after which the
    // PATH rule answers for no other.
    if ((step == csetpath || step == cpath) && !path_taker_) {
        if (SourceLine* record = line())
            path_taker_ = Taker { file()->choice, record->number };
    }
}

void Recorder::path_refused(const Line& cleanstr, const Line& normstr)
{
    SourceLine* record = line();
    if (!record)
        return;
    // The rule itself, asked as if no PATH line had been seen, on copies.
    Line clean = cleanstr, norm = normstr;
    bool unseen = false;
    if (!sortdata::path(clean, norm, unseen))
        return;
    Refused refusal;
    refusal.step = cpath;
    refusal.why = Refusal::path_seen;
    file()->refusals.push_back(refusal);
    ++record->refusal_count;
}

void Recorder::refused(Refusal why, std::int16_t location)
{
    // Only the answers to a rule's offer explain a line; the pass asks the
    // table for other reasons too (the load-high step).
    if (!offer_pending_)
        return;
    offer_pending_ = false;
    SourceLine* record = line();
    // Once taken, the line is its own duplicate for the entries after it.
    if (!record || record->inserted)
        return;
    Refused refusal;
    refusal.step = step_;
    refusal.why = why;
    FileRecord* current = file();
    if (why == Refusal::duplicate && location >= 1
        && static_cast<std::size_t>(location) <= current->order.size())
        refusal.entry = current->order[static_cast<std::size_t>(location) - 1];
    current->refusals.push_back(refusal);
    ++record->refusal_count;
}

void Recorder::table_refused(const Line& tempstr, bool choice, bool use)
{
    if (!offer_pending_)
        return;
    // The stored equivalent is the plainer reason, when there is one, though the
    // table alone refused the line; the run itself does not search for it.
    std::int16_t location = 0;
    if (islinethere(tempstr, location, choice))
        refused(Refusal::duplicate, location);
    else
        refused(use ? Refusal::only_one : Refusal::not_enabled, 0);
}

void Recorder::admitted()
{
    if (!offer_pending_)
        return;
    offer_pending_ = false;
    if (SourceLine* record = line(); record && !record->inserted)
        record->admitted_only = step_;
}

void Recorder::adding(Added what) { adding_ = what; }

void Recorder::inserted(int location)
{
    FileRecord* current = file();
    if (!current)
        return;
    OutEntry entry;
    if (adding_) {
        entry.origin = Origin::companion;
        entry.step = static_cast<int>(*adding_);
        adding_.reset();
    } else {
        switch (context_) {
        case Context::pass:
            if (SourceLine* record = line()) {
                entry.origin = Origin::source;
                entry.number = record->number;
                entry.step = step_;
                record->inserted = true;
                record->admitted_only = 0;
            }
            break;
        case Context::required:
            entry.origin = Origin::required;
            entry.step = context_code_;
            break;
        case Context::boot_menu:
            entry.origin = menu_copy_ ? Origin::menu_copy : Origin::boot_menu;
            entry.number = menu_copy_;
            menu_copy_ = 0;
            break;
        case Context::changedir:
            entry.origin = Origin::changedir;
            break;
        case Context::rerun:
            entry.origin = Origin::rerun;
            break;
        case Context::none:
            break;
        }
    }
    offer_pending_ = false;

    // The store was empty at begin_file and changes only by insertions, each
    // told here before it is made: order follows outdata line for line.
    assert(location >= 1 && static_cast<std::size_t>(location) <= current->order.size() + 1);
    const int id = static_cast<int>(current->entries.size());
    current->entries.push_back(entry);
    current->order.insert(current->order.begin() + (location - 1), id);
}

void Recorder::found(int code)
{
    SourceLine* record = line();
    if (!record || code < 1 || code > maxchecks || takers_[static_cast<std::size_t>(code)])
        return;
    takers_[static_cast<std::size_t>(code)] = Taker { file()->choice, record->number };
}

void Recorder::requiring(int code)
{
    context_ = Context::required;
    context_code_ = code;
}

void Recorder::boot_menu()
{
    context_ = Context::boot_menu;
    menu_copy_ = 0;
}

void Recorder::menu_copy(int number) { menu_copy_ = number; }

void Recorder::rerun(bool changedir) { context_ = changedir ? Context::changedir : Context::rerun; }

} // namespace kestrine::explain
