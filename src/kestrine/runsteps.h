// The steps of a run from the settings file to the two new start-up files, one
// sequence for the ordinary run and for its explanation. What the steps do to
// the PC and to the person at it (screens, backups, the floppy, writes, the
// reboot) goes through RunEffects, which the explanation supplies as "change
// nothing"; where each line comes from goes to the effects' observer.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "kestrine/explain.h"
#include "kestrine/store.h"
#include "platform/bstring.h"
#include "tools/searchlist.h"

namespace kestrine {

class RunEffects {
public:
    virtual ~RunEffects() = default;

    // Where the steps tell what they decide.
    virtual explain::Observer& observer() = 0;
    // The run cannot go on, for the reason message gives. The ordinary run
    // shows screen, which ends the run; an explanation ends with the message
    // on standard error and code.
    virtual void fail(std::string_view message, int code, const std::function<void()>& screen) = 0;

    // The Windows/OS-2 guard, before anything is read.
    virtual void guard(bool noscan) = 0;
    // The copies of the hard disk's files, once the settings are known good.
    virtual void backups() = 0;
    // The opening dialogue.
    virtual void opening(bool multi) = 0;
    // Boot-disk mode: drive A: made ready for the new files.
    virtual void prepare_floppy(bool noformat) = 0;
    // The screen shown while the files are made.
    virtual void analysing() = 0;
    // The new file in outdata written (kind: the first time, or again).
    virtual void save(bool choice, bool multi, SaveKind kind) = 0;
    // The final report and its key: the run goes on to the reboot or ends.
    virtual void report(bool multi) = 0;
    // Boot-disk mode, before the re-run lines are appended and written.
    virtual void preparing_reboot() = 0;
    virtual void reboot(bool multi) = 0;
};

// The ordinary run's effects; the steps' callers outside a run (the CHECK run,
// tests) take these too.
RunEffects& ordinary_effects();

// Ends the run through effects; never returns.
[[noreturn]] void fail(
    RunEffects& effects, std::string_view message, int code, const std::function<void()>& screen);

// What the steps read from the settings file and carry from one to the next.
struct RunState {
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 0;
    bool change = false;
    Line changestr;
    Line cdtext;
    bool foundpath = false, foundsound = false;
    tools::searcharr soundstr1 {}, soundstr2 {};
    tools::prec head = nullptr, current = nullptr;
};

// The command words that steer the steps.
struct RunWords {
    bool noscan = false;
    bool noformat = false;
    bool multi = false;
};

void run_steps(RunEffects& effects, const RunWords& words, RunState& state);

} // namespace kestrine
