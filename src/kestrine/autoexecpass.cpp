// The AUTOEXEC.BAT pass: "@ECHO OFF", then the source lines that a rule
// recognises and the rule table accepts, in source order.
#include "kestrine/explain.h"
#include "kestrine/freedos.h"
#include "kestrine/passes.h"
#include "kestrine/passline.h"
#include "kestrine/ruletable.h"
#include "kestrine/settings.h"
#include "kestrine/store.h"
#include "sortdata/rules.h"

namespace kestrine {

namespace {

    using namespace sortdata;

    // Turns the stored AUTOEXEC.BAT lines into output by offering each one to a fixed chain of
    // recognisers, where the first that is accepted takes the line and ends its turn. A refused
    // line falls through to the later rules, and the sound card test comes last. The found flags,
    // minimums and card entries are references to the caller's variables, so what one line changes
    // is seen by the next and by the caller.
    struct AutoexecPass : PassLine {
        Line& cdtext;
        bool& foundpath;
        bool& foundsound;
        std::int16_t& cdrommin;
        prec& head;
        prec& current;

        // A SET MOUSE line is copied without counting as the mouse driver, so the
        // driver line itself can still follow.
        void take_mouse()
        {
            append_checked();
            if (!normstr.contains("SET") && !normstr.contains("PATH"))
                set_found(cmouse);
        }

        void sound_card();

        void line(const Line& source);
    };

    void AutoexecPass::sound_card()
    {
        if (foundsound) {
            take_sound_line();
            return;
        }
        // An empty normstr skips issoundcard, so a blank line leaves foundsound and the card
        // entries as they were.
        const bool recognised = !normstr.empty()
            && issoundcard(cleanstr, normstr, soundstr1, soundstr2, foundsound, head, current);
        sound_entries_changed();
        if (accepted(recognised, csoundcard))
            take(csoundcard);
    }

    void AutoexecPass::line(const Line& source)
    {
        if (!read(source))
            return;
        remqemma(cleanstr, normstr);

        // Saved before path() is handed foundpath, so the observer hears only of lines that follow
        // an earlier path, not of the one that first sets the flag.
        const bool path_seen = foundpath;
        if (accepted(path(cleanstr, normstr, foundpath), cpath))
            return take_unchecked(cpath);
        if (path_seen)
            observer.path_refused(cleanstr, normstr);
        if (accepted(mouse(cleanstr, normstr, false), cmouse))
            return take_mouse();
        if (accepted(vesa(cleanstr, normstr), cvesa))
            return take(cvesa);
        // shsucdx is tried only on FreeDOS, and only when cdroma has not recognised the line.
        if (accepted(cdroma(cleanstr, normstr, cdtext, cdrommin)
                    || (on_freedos && shsucdx(cleanstr, normstr, cdtext)),
                ccdroma))
            return take(ccdroma);
        if (accepted(setblaster(cleanstr, normstr), csetblaster))
            return take_unchecked(csetblaster);
        if (accepted(prompt(cleanstr, normstr), cprompt))
            return take_unchecked(cprompt);
        if (accepted(setsound(cleanstr, normstr), csetsound))
            return take(csetsound);
        if (accepted(setgalaxy(cleanstr, normstr), csetgalaxy))
            return take_unchecked(csetgalaxy);
        sound_card();
    }

} // namespace

void checkautoexec(Line& cdtext, searcharr& soundstr1, searcharr& soundstr2, bool& foundpath,
    bool& foundsound, std::int16_t& cdrommin, prec& head, prec& current, explain::Observer& observer)
{
    AutoexecPass pass { { false, soundstr1, soundstr2, observer }, cdtext, foundpath, foundsound, cdrommin,
        head, current };
    // The pass holds this flag by reference, so clearing it here also makes the pass look for a
    // card afresh; foundpath keeps the caller's value.
    foundsound = false;
    pass.on_freedos = freedos::detected();
    observer.adding(explain::Added::echo_off);
    addtolist("@ECHO OFF", outlen + 1, observer);
    // The store counts from 1, so indata[inlen] is the last line and an inlen of 0 reads nothing.
    for (int count = 1; count <= inlen; ++count)
        pass.line(indata[count]);
    if (pass.on_freedos)
        freedos::keepvariables(false, '1', observer);
}

} // namespace kestrine
