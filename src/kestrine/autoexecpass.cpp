// The AUTOEXEC.BAT pass: "@ECHO OFF", then the source lines that a rule
// recognises and the rule table accepts, in source order.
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

struct AutoexecPass : PassLine {
    Line& cdtext;
    bool& foundpath;
    bool& foundsound;
    std::int16_t& cdrommin;
    prec& head;
    prec& current;

    // A SET MOUSE line is copied without counting as the mouse driver, so the
    // driver line itself can still follow.
    void takemouse()
    {
        appendchecked();
        if (!normstr.contains("SET") && !normstr.contains("PATH"))
            list[cmouse].found = true;
    }

    void soundcard();

    void line(const Line& source);
};

void AutoexecPass::soundcard()
{
    if (foundsound) {
        takesoundline();
        return;
    }
    if (!normstr.empty() && issoundcard(cleanstr, normstr, soundstr1, soundstr2, foundsound, head, current)
        && explain::offered(csoundcard) && addline(csoundcard, normstr, false))
        take(csoundcard);
}

void AutoexecPass::line(const Line& source)
{
    if (!read(source))
        return;
    remqemma(cleanstr, normstr);

    const bool pathseen = foundpath;
    if (accepted(path(cleanstr, normstr, foundpath), cpath))
        return takeunchecked(cpath);
    explain::pathrefused(pathseen, cleanstr, normstr);
    if (accepted(mouse(cleanstr, normstr, false), cmouse))
        return takemouse();
    if (accepted(vesa(cleanstr, normstr), cvesa))
        return take(cvesa);
    if (accepted(cdroma(cleanstr, normstr, cdtext, cdrommin), ccdroma))
        return take(ccdroma);
    if (accepted(setblaster(cleanstr, normstr), csetblaster))
        return takeunchecked(csetblaster);
    if (accepted(prompt(cleanstr, normstr), cprompt))
        return takeunchecked(cprompt);
    if (accepted(setsound(cleanstr, normstr), csetsound))
        return take(csetsound);
    if (accepted(setgalaxy(cleanstr, normstr), csetgalaxy))
        return takeunchecked(csetgalaxy);
    soundcard();
}

} // namespace

void checkautoexec(Line& cdtext, searcharr& soundstr1, searcharr& soundstr2, bool& foundpath,
                   bool& foundsound, std::int16_t& cdrommin, prec& head, prec& current)
{
    AutoexecPass pass { { false, soundstr1, soundstr2 }, cdtext, foundpath, foundsound, cdrommin, head, current };
    foundsound = false;
    explain::adding(explain::Added::echooff);
    addtolist("@ECHO OFF", outlen + 1);
    for (int count = 1; count <= inlen; ++count)
        pass.line(indata[count]);
}

} // namespace kestrine
