// The CONFIG.SYS pass: each source line through the chain of rules, the first
// rule that recognises it and is accepted by the rule table winning.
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

    // The state of one pass and the line it is looking at.
    struct ConfigPass : PassLine {
        Line& cdtext;
        bool& foundpath;
        bool& foundsound;
        std::int16_t& stacksmin1;
        std::int16_t& stacksmin2;
        std::int16_t& filesmin;
        std::int16_t& buffersmin;
        prec& head;
        prec& current;
        bool foundqemm = false;
        std::int16_t location = 0;

        // SCSI host-adapter drivers are carried over without a rule code, once each.
        void take_adapter()
        {
            observer.offered(explain::adapter_step);
            if (!islinethere(normstr, location, true))
                append_checked();
            else
                observer.refused(explain::Refusal::duplicate, location);
        }

        // DOS=UMB with the upper-memory manager, and on FreeDOS DOSDATA=UMB
        // after it when the user's file has it.
        void add_umb(int location)
        {
            observer.adding(explain::Added::dos_umb);
            addtolist("DOS=UMB", location, observer);
            if (on_freedos && freedos::dosdataumb(menuchoice)) {
                observer.adding(explain::Added::dos_umb);
                addtolist("DOSDATA=UMB", location + 1, observer);
            }
        }

        void sound_card();

        void line(const Line& source);
    };

    void ConfigPass::sound_card()
    {
        if (foundsound) {
            // Later lines of the recognised card are taken by its names and
            // directories; the duplicate test of addline keeps each to one copy.
            // A line that names none of them needs no search of the store.
            if (!sound_line_matches_any())
                return;
            if (islinethere(normstr, location, true)) {
                // The duplicate test stands before the card's entries here: it is
                // the refusal, as the acceptance test's is in AUTOEXEC.BAT.
                observer.offered(explain::sound_later);
                observer.refused(explain::Refusal::duplicate, location);
                return;
            }
            take_sound_line();
            return;
        }
        const bool recognised = !normstr.empty()
            && issoundcard(cleanstr, normstr, soundstr1, soundstr2, foundsound, head, current);
        sound_entries_changed();
        if (accepted(recognised, csoundcard))
            take(csoundcard);
    }

    void ConfigPass::line(const Line& source)
    {
        if (!read(source))
            return;
        remqemmc(cleanstr, normstr, foundqemm);

        // Code 27 is never enabled, but asking turns every later DEVICE= line
        // into DEVICEHIGH= for the steps below.
        if (foundqemm && addline(cqemm, normstr, true, observer)) {
            list[cqemm].found = true;
            return;
        }
        if (accepted(himem(cleanstr, normstr) || (on_freedos && himemx(cleanstr, normstr)), chimem)) {
            checkpath(cleanstr, normstr);
            addtolist(written(), 1, observer);
            observer.adding(explain::Added::dos_high);
            addtolist("DOS=HIGH", 2, observer);
            set_found(chimem);
            // JEMMEX is EMM386 too, its options kept as written: the floppy
            // gets its upper memory when the settings want EMM386's.
            if (on_freedos && jemmex(cleanstr) && list[cemm386].use && !list[cemm386].found) {
                add_umb(3);
                set_found(cemm386);
            }
            return;
        }
        if (accepted(emm386(cleanstr, normstr), cemm386)) {
            append_checked();
            add_umb(outlen + 1);
            set_found(cemm386);
            return;
        }
        if (accepted(setpath(cleanstr, normstr, foundpath), csetpath))
            return take_unchecked(csetpath);
        if (accepted(setver(cleanstr, normstr), csetver))
            return take(csetver);
        if (accepted(sstore(cleanstr, normstr), csstore))
            return take(csstore);
        if (accepted(stacker(cleanstr, normstr), cstacker))
            return take(cstacker);
        if (accepted(dblspace(cleanstr, normstr), cdblspace))
            return take(cdblspace);
        if (accepted(drvspace(cleanstr, normstr), cdrvspace))
            return take(cdrvspace);
        if (accepted(mouse(cleanstr, normstr, true), cmouse))
            return take(cmouse);
        if (accepted(
                cdromc(cleanstr, normstr, cdtext) || (on_freedos && fdcdromc(cleanstr, normstr)), ccdromc))
            return take(ccdromc);
        if (cleanstr.contains("ASP") || cleanstr.contains("SCSI") || cleanstr.contains("BTDOSM"))
            return take_adapter();
        if (accepted(lastdrive(cleanstr, normstr), clastdrive))
            return take_unchecked(clastdrive);
        if (accepted(stacks(cleanstr, normstr, stacksmin1, stacksmin2), cstacks))
            return take_unchecked(cstacks);
        if (accepted(files(cleanstr, normstr, filesmin), cfiles))
            return take_unchecked(cfiles);
        if (accepted(fcbs(cleanstr, normstr), cfcbs))
            return take_unchecked(cfcbs);
        if (accepted(buffers(cleanstr, normstr, buffersmin), cbuffers))
            return take_unchecked(cbuffers);
        if (accepted(shell(cleanstr, normstr), cshell))
            return take_unchecked(cshell);
        sound_card();
    }

} // namespace

void checkconfig(Line& cdtext, searcharr& soundstr1, searcharr& soundstr2, bool& foundpath, bool& foundsound,
    std::int16_t& stacksmin1, std::int16_t& stacksmin2, std::int16_t& filesmin, std::int16_t& buffersmin,
    prec& head, prec& current, explain::Observer& observer)
{
    ConfigPass pass { { true, soundstr1, soundstr2, observer }, cdtext, foundpath, foundsound, stacksmin1,
        stacksmin2, filesmin, buffersmin, head, current };
    foundsound = false;
    pass.on_freedos = freedos::detected();
    if (pass.on_freedos)
        pass.menuchoice = freedos::defaultchoice();
    for (int count = 1; count <= inlen; ++count)
        pass.line(indata[count]);
    if (pass.on_freedos)
        freedos::keepvariables(true, pass.menuchoice, observer);
}

} // namespace kestrine
