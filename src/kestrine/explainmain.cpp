// --explain: the steps of a full run, with no dialogue and nothing written, and
// what the recorder kept of them printed on standard output.
#include <string>

#include "kestrine/explain.h"
#include "kestrine/explainview.h"
#include "kestrine/program.h"
#include "kestrine/runsteps.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "platform/notes.h"
#include "tools/text.h"

namespace kestrine {

namespace {

    // Only "M" changes what a run writes. N and F steer the guard and the floppy's
    // preparation, which an explanation does not run; CHECK and V are no runs that
    // write start-up files, so they are not followed here either.
    bool multi_word()
    {
        bool multi = false;
        for (int index = 1; index <= dos::paramcount(); ++index) {
            Line word = dos::paramstr(index);
            tools::upstring(word);
            if (word == "M")
                multi = true;
        }
        return multi;
    }

    // An explanation changes nothing on any drive and shows no screen: each
    // effect of the run is left out, and what the steps decide is recorded.
    class Explanation final : public RunEffects {
    public:
        explain::Observer& observer() override { return recorder; }
        // Ends as the run would, with the message instead of its screen and key.
        void fail(std::string_view message, int code, const std::function<void()>&) override
        {
            std::string text = "kestrine: ";
            text += message;
            text += '\n';
            dos::write_stderr(text);
            dos::halt(code);
        }
        void guard(bool) override { }
        void backups() override { }
        void opening(bool) override { }
        void prepare_floppy(bool) override { }
        void analysing() override { }
        void save(bool, bool, SaveKind) override { }
        void report(bool) override { }
        void preparing_reboot() override { }
        void reboot(bool) override { }

        explain::Recorder recorder;
    };

    // The host's facts of --vm: which file it took for which drive.
    void machine_facts(explain::Facts& facts)
    {
        const platform::VmUse& use = platform::vm_use();
        if (use.file.empty())
            return;
        facts.machine = use.file;
        facts.machine_kind = use.kind == platform::VmKind::box86 ? "86box" : "dosbox";
        for (const auto& row : use.rows) {
            std::string_view source = row.source == platform::VmUse::Source::drive_option ? "drive-option"
                : row.source == platform::VmUse::Source::new_floppy                       ? "new-floppy"
                                                                                          : "configuration";
            facts.machine_drives.push_back({ row.letter, row.path, row.line, source });
        }
    }

    std::string settings_name()
    {
        std::string directory = dos::getdir(0);
        if (!directory.ends_with('\\'))
            directory += '\\';
        return directory + "KESTRINE.INI";
    }

} // namespace

void explain_main(bool json)
{
    Explanation explanation;
    RunWords words;
    words.multi = multi_word();
    RunState state;
    run_steps(explanation, words, state);
    const explain::Recorder& recorder = explanation.recorder;

    explain::Facts facts;
    facts.multi = words.multi;
    facts.settings = settings_name();
    facts.stacksmin1 = state.stacksmin1;
    facts.stacksmin2 = state.stacksmin2;
    facts.filesmin = state.filesmin;
    facts.buffersmin = state.buffersmin;
    facts.cdrommin = state.cdrommin;
    facts.cdtext = state.cdtext;
    machine_facts(facts);
    facts.notes = platform::notes();
    // The text form is made a line at a time; the document needs every view at once.
    const std::string out = json ? explain::json_form(explain::describe(recorder, facts), facts)
                                 : explain::text_report(recorder, facts, dos::stdout_is_console());
    // An explanation that did not reach its reader is no success.
    if (!dos::write_stdout(out)) {
        dos::write_stderr("kestrine: the explanation could not be written to standard output\n");
        dos::halt(1);
    }
}

} // namespace kestrine
