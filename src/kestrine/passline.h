// What the CONFIG.SYS and AUTOEXEC.BAT passes do alike with the line they look at.
#pragma once

#include "kestrine/explain.h"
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
    Line normstr {};
    Line cleanstr {};

    // Makes both forms of a source line; false when the line is one to skip.
    bool read(const Line& source)
    {
        explain::source_line(source);
        normstr = source;
        tools::upstring(normstr);
        cleanstr = normstr;
        tools::cleanuptext(cleanstr);
        if (sortdata::remmed(cleanstr)) {
            explain::skipped(cleanstr);
            return false;
        }
        return true;
    }
    // The rule recognised the line and the table takes it under code.
    bool accepted(bool recognised, int code)
    {
        return recognised && explain::offered(code) && addline(code, normstr, choice);
    }
    void append() { addtolist(normstr, outlen + 1); }
    void append_checked()
    {
        sortdata::checkpath(cleanstr, normstr);
        append();
    }
    void take(int code)
    {
        append_checked();
        list[code].found = true;
    }
    void take_unchecked(int code)
    {
        append();
        list[code].found = true;
    }
    // A later line of the sound card already recognised: taken by the card's
    // names and directories, without a flag. Once appended the line is in
    // outdata, so addline refuses it for the remaining entries: at most one copy.
    void take_sound_line()
    {
        for (int loopcount = 0; loopcount < tools::maxsearch; ++loopcount) {
            if (sound_line_matches(loopcount) && explain::offered(explain::sound_later)
                && addline(csoundcard, normstr, choice) && !loaded_high_or_path())
                append_checked();
        }
    }
    bool sound_line_matches(int loopcount) const
    {
        return normstr.contains(soundstr1[loopcount]) || normstr.contains(soundstr2[loopcount]);
    }
    bool sound_line_matches_any() const
    {
        for (int loopcount = 0; loopcount < tools::maxsearch; ++loopcount) {
            if (sound_line_matches(loopcount))
                return true;
        }
        return false;
    }
    bool loaded_high_or_path() const
    {
        return cleanstr.starts_with("LH") || cleanstr.starts_with("LOADHIGH") || cleanstr.contains("PATH");
    }
};

} // namespace kestrine
