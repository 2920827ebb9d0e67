// The CONFIG.SYS pass: each source line through the chain of rules, the first
// rule that recognises it and is accepted by the rule table winning.
#include "kestrine/explain.h"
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
    void takeadapter()
    {
        explain::offered(explain::adapterstep);
        if (!islinethere(normstr, location, true))
            appendchecked();
        else
            explain::refused(explain::Refusal::duplicate, location);
    }

    void soundcard();

    void line(const Line& source);
};

void ConfigPass::soundcard()
{
    if (foundsound) {
        // Later lines of the recognised card are taken by its names and
        // directories; the duplicate test of addline keeps each to one copy.
        // A line that names none of them needs no search of the store.
        if (soundlinematchesany() && !islinethere(normstr, location, true))
            takesoundline();
        return;
    }
    if (!normstr.empty() && issoundcard(cleanstr, normstr, soundstr1, soundstr2, foundsound, head, current)
        && explain::offered(csoundcard) && addline(csoundcard, normstr, true))
        take(csoundcard);
}

void ConfigPass::line(const Line& source)
{
    if (!read(source))
        return;
    remqemmc(cleanstr, normstr, foundqemm);

    // Code 27 is never enabled, but asking turns every later DEVICE= line
    // into DEVICEHIGH= for the steps below.
    if (foundqemm && addline(cqemm, normstr, true)) {
        list[cqemm].found = true;
        return;
    }
    if (accepted(himem(cleanstr, normstr), chimem)) {
        checkpath(cleanstr, normstr);
        addtolist(normstr, 1);
        explain::adding(explain::Added::doshigh);
        addtolist("DOS=HIGH", 2);
        list[chimem].found = true;
        return;
    }
    if (accepted(emm386(cleanstr, normstr), cemm386)) {
        appendchecked();
        explain::adding(explain::Added::dosumb);
        addtolist("DOS=UMB", outlen + 1);
        list[cemm386].found = true;
        return;
    }
    if (accepted(setpath(cleanstr, normstr, foundpath), csetpath))
        return takeunchecked(csetpath);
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
    if (accepted(cdromc(cleanstr, normstr, cdtext), ccdromc))
        return take(ccdromc);
    if (cleanstr.contains("ASP") || cleanstr.contains("SCSI") || cleanstr.contains("BTDOSM"))
        return takeadapter();
    if (accepted(lastdrive(cleanstr, normstr), clastdrive))
        return takeunchecked(clastdrive);
    if (accepted(stacks(cleanstr, normstr, stacksmin1, stacksmin2), cstacks))
        return takeunchecked(cstacks);
    if (accepted(files(cleanstr, normstr, filesmin), cfiles))
        return takeunchecked(cfiles);
    if (accepted(fcbs(cleanstr, normstr), cfcbs))
        return takeunchecked(cfcbs);
    if (accepted(buffers(cleanstr, normstr, buffersmin), cbuffers))
        return takeunchecked(cbuffers);
    if (accepted(shell(cleanstr, normstr), cshell))
        return takeunchecked(cshell);
    soundcard();
}

} // namespace

void checkconfig(Line& cdtext, searcharr& soundstr1, searcharr& soundstr2, bool& foundpath,
                 bool& foundsound, std::int16_t& stacksmin1, std::int16_t& stacksmin2,
                 std::int16_t& filesmin, std::int16_t& buffersmin, prec& head, prec& current)
{
    ConfigPass pass { { true, soundstr1, soundstr2 }, cdtext, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
        buffersmin, head, current };
    foundsound = false;
    for (int count = 1; count <= inlen; ++count)
        pass.line(indata[count]);
}

} // namespace kestrine
