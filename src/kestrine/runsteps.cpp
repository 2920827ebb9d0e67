// The order of a run, the same for the ordinary run and for its explanation.
#include "kestrine/runsteps.h"

#include "kestrine/bootdisk.h"
#include "kestrine/passes.h"
#include "kestrine/program.h"
#include "kestrine/report.h"
#include "kestrine/settings.h"
#include "platform/dos.h"

namespace kestrine {

void fail(RunEffects& effects, std::string_view message, int code, const std::function<void()>& screen)
{
    effects.fail(message, code, screen);
    // Either way the run has ended by now; this only says so to the compiler.
    dos::halt(code);
}

void run_steps(RunEffects& effects, const RunWords& words, RunState& state)
{
    explain::Observer& observer = effects.observer();
    const bool multi = words.multi;

    // The settings are read before the first write (the backups), not after the
    // floppy is prepared: a missing or broken kestrine.ini then ends the run
    // before anything is written or erased. The guard, which writes nothing,
    // still comes first. Neither the backups nor the opening dialogue read what
    // readini fills, and readini shows a screen only when it ends the run, so a
    // run that goes on shows the same screens.
    effects.guard(words.noscan);
    if (multi)
        refuse_freedos_menu(effects);
    readini(state.stacksmin1, state.stacksmin2, state.filesmin, state.buffersmin, state.cdrommin,
        state.change, state.changestr, state.head, state.current, effects);
    effects.backups();
    effects.opening(multi);
    if (multi)
        refuse_existing_menu(effects);
    else
        effects.prepare_floppy(words.noformat);
    effects.analysing();

    bool choice = false;
    FileFit fit = getdata(choice, effects);
    if (multi)
        refuse_cut_file(choice, fit, effects);
    prereadauto(state.cdtext);

    state.foundpath = false;
    state.foundsound = false;
    choice = true;
    fit = multi ? getmenuconfig(effects) : getdata(choice, effects);
    if (multi)
        refuse_cut_file(choice, fit, effects);
    outlen = 0;
    observer.begin_file(choice);
    checkconfig(state.cdtext, state.soundstr1, state.soundstr2, state.foundpath, state.foundsound,
        state.stacksmin1, state.stacksmin2, state.filesmin, state.buffersmin, state.head, state.current,
        observer);
    observer.end_pass();
    checkrequired(choice, observer);
    if (multi)
        addmultilines(choice, observer);
    observer.end_file();
    effects.save(choice, multi, SaveKind::first);

    outlen = 0;
    choice = false;
    getdata(choice, effects);
    observer.begin_file(choice);
    checkautoexec(state.cdtext, state.soundstr1, state.soundstr2, state.foundpath, state.foundsound,
        state.cdrommin, state.head, state.current, observer);
    observer.end_pass();
    checkrequired(choice, observer);
    if (multi)
        addmultilines(choice, observer);
    effects.save(choice, multi, SaveKind::first);

    // The boot floppy's AUTOEXEC.BAT gets the lines that start the verification
    // run once the report's key says the run goes on, and is written again.
    effects.report(multi);
    if (!multi) {
        effects.preparing_reboot();
        addrebootlines(state.changestr, state.change, observer);
        effects.save(choice, multi, SaveKind::again);
    }
    observer.end_file();
    effects.reboot(multi);
}

} // namespace kestrine
