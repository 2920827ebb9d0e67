// --explain: the steps of a full run up to the new files, with no dialogue and
// nothing written, and what the recorder kept of them printed on standard output.
#include <string>

#include "kestrine/bootdisk.h"
#include "kestrine/explain.h"
#include "kestrine/explainview.h"
#include "kestrine/passes.h"
#include "kestrine/program.h"
#include "kestrine/report.h"
#include "kestrine/settings.h"
#include "kestrine/store.h"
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

    // The recorder is the hooks' only while this run lasts, however it ends.
    struct Activation {
        explicit Activation(explain::Recorder& recorder) { explain::active = &recorder; }
        ~Activation() { explain::active = nullptr; }
        Activation(const Activation&) = delete;
        Activation& operator=(const Activation&) = delete;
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
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 0;
    bool choice = false;
    bool change = false;
    Line changestr;
    Line cdtext;
    bool foundpath = false, foundsound = false;
    searcharr soundstr1 {}, soundstr2 {};
    prec head = nullptr, current = nullptr;

    explain::Recorder recorder;
    Activation activation(recorder);
    const bool multi = multi_word();

    // The order of main, so that a failure is the one a run meets first.
    if (multi)
        refuse_freedos_menu();
    readini(stacksmin1, stacksmin2, filesmin, buffersmin, cdrommin, change, changestr, head, current);
    if (multi)
        refuse_existing_menu();

    choice = false;
    FileFit fit = getdata(choice);
    if (multi)
        refuse_cut_file(choice, fit);
    prereadauto(cdtext);

    foundpath = false;
    foundsound = false;
    choice = true;
    fit = multi ? getmenuconfig() : getdata(choice);
    if (multi)
        refuse_cut_file(choice, fit);
    outlen = 0;
    recorder.begin_file(choice);
    checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
        buffersmin, head, current);
    recorder.end_pass();
    checkrequired(choice);
    if (multi)
        addmultilines(choice);
    recorder.end_file();

    outlen = 0;
    choice = false;
    getdata(choice);
    recorder.begin_file(choice);
    checkautoexec(cdtext, soundstr1, soundstr2, foundpath, foundsound, cdrommin, head, current);
    recorder.end_pass();
    checkrequired(choice);
    if (multi)
        addmultilines(choice);
    else
        addrebootlines(changestr, change); // what the space bar at the report appends
    recorder.end_file();

    explain::Facts facts;
    facts.multi = multi;
    facts.settings = settings_name();
    facts.stacksmin1 = stacksmin1;
    facts.stacksmin2 = stacksmin2;
    facts.filesmin = filesmin;
    facts.buffersmin = buffersmin;
    facts.cdrommin = cdrommin;
    facts.cdtext = cdtext;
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
