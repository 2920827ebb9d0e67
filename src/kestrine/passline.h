// What the CONFIG.SYS and AUTOEXEC.BAT passes do alike with the line they look at.
#pragma once

#include <array>
#include <cstdint>

#include "kestrine/explain.h"
#include "kestrine/freedos.h"
#include "kestrine/passes.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "sortdata/rules.h"
#include "tools/text.h"

namespace kestrine {

struct PassLine {
    bool choice; // true in the CONFIG.SYS pass
    searcharr& soundstr1;
    searcharr& soundstr2;
    explain::Observer& observer; // told where each line goes and why
    Line normstr {};
    Line cleanstr {};
    mutable bool sound_pairs_counted = false;
    mutable std::array<std::uint64_t, tools::maxsearch> sound_pairs1 {};
    mutable std::array<std::uint64_t, tools::maxsearch> sound_pairs2 {};
    // The numbers of the entries that are not both empty, in order: an empty
    // entry is never found, so only these are tested.
    mutable std::array<int, tools::maxsearch> sound_entries {};
    mutable int sound_count = 0;
    // A FreeDOS PC: CONFIG.SYS lines may carry "!" and menu-choice prefixes,
    // read through for the floppy, which runs the lines of menuchoice.
    bool on_freedos = false;
    char menuchoice = '1';
    bool bang = false; // the line looked at began with "!"

    // Makes both forms of a source line; false when the line is one to skip.
    bool read(const Line& source)
    {
        observer.source_line(source);
        normstr = source;
        bang = false;
        if (on_freedos && choice) {
            const freedos::Prefixes prefixes = freedos::strip(normstr, menuchoice);
            if (!prefixes.chosen) {
                // A line of another menu choice does not run on the floppy.
                observer.skipped(normstr);
                return false;
            }
            bang = prefixes.bang;
        }
        tools::upstring(normstr);
        // Both forms are searched: a line without spaces has one filter for both.
        normstr.count_pairs();
        cleanstr = normstr;
        tools::cleanuptext(cleanstr);
        if (sortdata::remmed(cleanstr)) {
            observer.skipped(cleanstr);
            return false;
        }
        return true;
    }
    // The rule recognised the line and the table takes it under code.
    bool accepted(bool recognised, int code)
    {
        if (!recognised)
            return false;
        observer.offered(code);
        return addline(code, normstr, choice, observer);
    }
    // The line as written: FreeDOS's "!" kept in front of what the rule made.
    Line written() const
    {
        if (!bang)
            return normstr;
        Line line = normstr;
        line.insert("!", 1);
        return line;
    }
    void append() { addtolist(written(), outlen + 1, observer); }
    void append_checked()
    {
        sortdata::checkpath(cleanstr, normstr);
        append();
    }
    void take(int code)
    {
        append_checked();
        set_found(code);
    }
    void take_unchecked(int code)
    {
        append();
        set_found(code);
    }
    // The line just appended is the kind's: from now on the kind takes no other
    // (unless it allows several).
    void set_found(int code)
    {
        list[code].found = true;
        observer.found(code);
    }
    // A later line of the sound card already recognised: taken by the card's
    // names and directories, without a flag. Once appended the line is in
    // outdata, so addline refuses it for the remaining entries: at most one copy.
    void take_sound_line()
    {
        if (!sound_pairs_counted)
            count_sound_pairs();
        for (int index = 0; index < sound_count; ++index) {
            const int loopcount = sound_entries[index];
            if (!sound_line_matches(loopcount))
                continue;
            observer.offered(explain::sound_later);
            if (addline(csoundcard, normstr, choice, observer) && !loaded_high_or_path())
                append_checked();
        }
    }
    bool sound_line_matches(int loopcount) const
    {
        return normstr.contains(soundstr1[loopcount], sound_pairs1[loopcount])
            || normstr.contains(soundstr2[loopcount], sound_pairs2[loopcount]);
    }
    // The card's entries are fixed once it is recognised, and tested against
    // every later line: their pairs are counted once. issoundcard changes the
    // entries, so the passes call this after it.
    void sound_entries_changed() { sound_pairs_counted = false; }
    bool sound_line_matches_any() const
    {
        if (!sound_pairs_counted)
            count_sound_pairs();
        for (int index = 0; index < sound_count; ++index) {
            if (sound_line_matches(sound_entries[index]))
                return true;
        }
        return false;
    }
    void count_sound_pairs() const
    {
        sound_count = 0;
        for (int loopcount = 0; loopcount < tools::maxsearch; ++loopcount) {
            sound_pairs1[loopcount] = bstring_detail::PairFilter::pairs(soundstr1[loopcount]);
            sound_pairs2[loopcount] = bstring_detail::PairFilter::pairs(soundstr2[loopcount]);
            if (!soundstr1[loopcount].empty() || !soundstr2[loopcount].empty())
                sound_entries[sound_count++] = loopcount;
        }
        sound_pairs_counted = true;
    }
    bool loaded_high_or_path() const
    {
        return cleanstr.starts_with("LH") || cleanstr.starts_with("LOADHIGH") || cleanstr.contains("PATH");
    }
};

} // namespace kestrine
