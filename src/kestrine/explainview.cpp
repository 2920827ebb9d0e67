// The words of an explanation: each recorded decision as a reason a user
// understands.
#include "kestrine/explainview.h"

#include <array>
#include <string_view>
#include <utility>

#include "kestrine/rulefacts.h"
#include "kestrine/ruletable.h"

namespace kestrine::explain {

namespace {

    // A kind of line as the rule table describes it.
    using Kind = RuleFact;

    // The range test comes first because the table is asked only for steps 1 to maxchecks. For
    // other numbers the callers get a null pointer and turn it into an empty name.
    const Kind* kind_of(int step) { return step >= 1 && step <= maxchecks ? &rulefact(step) : nullptr; }

    // The short word for a rule, set as the rule field of kept and refused lines; kind_name gives
    // the longer words that go into the sentences.
    std::string_view rule_name(int step)
    {
        // The two special steps are answered before the table is asked, here and in kind_name, so
        // their words do not depend on a table row.
        if (step == adapter_step)
            return "adapter";
        if (step == sound_later)
            return "soundcard";
        const Kind* kind = kind_of(step);
        return kind ? kind->rule : "";
    }

    // Returns a string, not a view, so that the reasons can be joined to it with +.
    std::string kind_name(int step)
    {
        if (step == adapter_step)
            return "SCSI host-adapter driver";
        if (step == sound_later)
            return "sound-card";
        const Kind* kind = kind_of(step);
        return kind ? kind->name : "";
    }

    std::string filename(bool choice) { return choice ? "CONFIG.SYS" : "AUTOEXEC.BAT"; }

    // The text upper-cased, without its spaces: how the rules see a line.
    std::string clean_upper(std::string_view text)
    {
        // Only the space is dropped and only a to z are raised: "Files = 20" becomes "FILES=20",
        // while tabs and characters beyond ASCII stay as they are.
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            if (c == ' ')
                continue;
            out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return out;
    }

    // The value after the first "=" of a setting, as far as the end or a comma
    // (whole: the rest of the line).
    std::string_view setting_value(std::string_view text, bool whole)
    {
        auto equals = text.find('=');
        if (equals == std::string_view::npos)
            return {};
        // With "BUFFERS=30,8" the result is "30", or "30,8" when whole is set. Without a comma
        // find gives npos, and substr then takes all the rest. The result points into text, which
        // must outlive it.
        std::string_view value = text.substr(equals + 1);
        return whole ? value : value.substr(0, value.find(','));
    }

    // The driver name after "/D:" in a line, up to the next blank or switch.
    std::string_view driver_name(std::string_view text)
    {
        auto at = text.find("/D:");
        if (at == std::string_view::npos)
            return {};
        // The 3 is the length of "/D:". From "/D:MSCD001 /V" this yields "MSCD001"; with nothing
        // after the name, npos makes substr take the rest. The search is case-sensitive, so "/d:"
        // is not found.
        std::string_view name = text.substr(at + 3);
        return name.substr(0, name.find_first_of(" /"));
    }

    // True when the line begins with one of the three loader words, whatever its case or spacing.
    // taken_reason asks it of the old and the new text to see whether the run made the change.
    bool loads_high(std::string_view text)
    {
        // The longest loader word is ten characters: only the first ten that
        // are no spaces are looked at.
        char head[10];
        std::size_t size = 0;
        for (char c : text) {
            if (c == ' ')
                continue;
            // size counts the characters stored, not those read, so leading and inner spaces use
            // up no room: "Device High = X" still fills head with "DEVICEHIGH".
            head[size++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            // Stops once the array is full; another round would write past its end.
            if (size == sizeof head)
                break;
        }
        // head has no terminating zero, so the view needs the length. A line shorter than ten
        // characters gives a shorter view, and an empty line an empty one, which matches no word.
        const std::string_view clean(head, size);
        return clean.starts_with("DEVICEHIGH") || clean.starts_with("LH") || clean.starts_with("LOADHIGH");
    }

    // A numeric setting: raised when the number the game asks for replaced the
    // one the line had.
    std::string minimum_reason(const char* name, std::string_view source, std::string_view written,
        const std::string& minimum, bool whole)
    {
        // The old line may have spaces and small letters, so it is cleaned before its value is
        // read; the new line is read as written. The cleaned string needs a name here because
        // before points into it.
        const std::string clean = clean_upper(source);
        const std::string_view before = setting_value(clean, whole);
        const std::string_view after = setting_value(written, whole);
        // The values are compared as text. With "files = 20" rewritten to "FILES=40", "20" differs
        // from "40" and the line counts as raised; with "FILES=50" left alone both are "50".
        if (before != after)
            return std::string(name) + " raised to the game's minimum " + minimum;
        return std::string(name) + " at or above the game's minimum " + minimum;
    }

    // The reason for a line that was taken over: step is the rule that took it, source the old
    // text and written the new one. Some rules need both texts, or the limits in facts, to word
    // the reason.
    std::string taken_reason(int step, std::string_view source, std::string_view written, const Facts& facts)
    {
        std::string reason;
        switch (step) {
        case chimem:
            reason = "memory manager HIMEM: it goes first, with DOS=HIGH after it";
            break;
        case csetver:
            reason = "SETVER: the DOS version table old programs need";
            break;
        case cemm386:
            reason = "memory manager EMM386, without expanded memory (NOEMS), with DOS=UMB after it";
            break;
        case cstacks:
            // STACKS has two numbers, so the minimum is joined as "9,256" would be and the values
            // are compared whole; FILES and BUFFERS below compare only the part before a comma.
            reason = minimum_reason("STACKS", source, written,
                std::to_string(facts.stacksmin1) + "," + std::to_string(facts.stacksmin2), true);
            break;
        case cfiles:
            reason = minimum_reason("FILES", source, written, std::to_string(facts.filesmin), false);
            break;
        case cbuffers:
            reason = minimum_reason("BUFFERS", source, written, std::to_string(facts.buffersmin), false);
            break;
        case clastdrive:
            reason = "LASTDRIVE";
            break;
        case csetpath:
            reason = "SET PATH";
            break;
        case cpath:
            reason = "PATH: the first PATH line";
            break;
        case ccdromc:
            // The name is read from the new line, so the reason names the driver as the new file
            // loads it. Without "/D:" the name is empty.
            reason = "CD-ROM driver ";
            reason += driver_name(written);
            break;
        case cvesa:
            reason = "VESA video driver";
            break;
        case cmouse:
            reason = "mouse driver";
            break;
        case cprompt:
            reason = "PROMPT: the boot disk's own prompt";
            break;
        case csoundcard:
            reason = "sound card: the first one found";
            break;
        case sound_later:
            reason = "sound card: a line of the card found first";
            break;
        case csetblaster:
            reason = "sound-card setting SET BLASTER";
            break;
        case csetsound:
            reason = "sound-card setting SET SOUND";
            break;
        case csstore:
        case cstacker:
        case cdblspace:
        case cdrvspace:
            reason = "disk compression: " + kind_name(step) + ", always kept";
            break;
        case ccdroma:
            reason = "CD-ROM extensions for the driver " + std::string(facts.cdtext.view()) + ", at least "
                + std::to_string(facts.cdrommin) + " buffers";
            break;
        case adapter_step:
            reason = "SCSI host-adapter driver: always kept, once";
            break;
        // Steps without a sentence of their own show the name from the rule table.
        default:
            reason = kind_name(step);
            break;
        }
        // Added only when the run changed the loading: DEVICE= turned into DEVICEHIGH= gets it, a
        // line that was DEVICEHIGH= from the start does not.
        if (loads_high(written) && !loads_high(source))
            reason += "; loaded high";
        return reason;
    }

    // Where a line of the new file came from, for the duplicate refusals.
    std::string entry_place(const FileRecord& file, int id, const std::vector<int>& position)
    {
        // An id that names no entry gives an empty place, which refusal_reason leaves out along
        // with its colon. The negative test must come before the cast, which would make a huge
        // number of it.
        if (id < 0 || static_cast<std::size_t>(id) >= file.entries.size())
            return "";
        const OutEntry& entry = file.entries[static_cast<std::size_t>(id)];
        // Zero means that the entry has no line in the finished output, since new lines are
        // numbered from 1; the wording then names no number.
        const int at = position[static_cast<std::size_t>(id)];
        std::string where = at ? "new line " + std::to_string(at) : "a line of the new file";
        switch (entry.origin) {
        case Origin::source:
            return "line " + std::to_string(entry.number) + " of C:\\" + filename(file.choice) + " (" + where
                + ")";
        case Origin::companion: {
            // For a companion, step is an index into this list and not a rule number. The reasons
            // in added_view are indexed the same way, so both lists must keep the same order.
            static constexpr const char* names[] = { "DOS=HIGH, added after HIMEM",
                "DOS=UMB, added after EMM386", "@ECHO OFF, the first line" };
            return std::string(names[entry.step]) + " (" + where + ")";
        }
        default:
            return where;
        }
    }

    // Puts a refusal into a sentence. Where another line was the cause, that line is named:
    // through position for a duplicate, through the recorder's takers for the rules that accept
    // one line.
    std::string refusal_reason(const Refused& refusal, const FileRecord& file,
        const std::vector<int>& position, const Recorder& recorder)
    {
        const std::string name = kind_name(refusal.step);
        switch (refusal.why) {
        case Refusal::duplicate: {
            std::string place = entry_place(file, refusal.entry, position);
            return name + ": an equivalent line is already there" + (place.empty() ? "" : ": " + place);
        }
        case Refusal::not_enabled: {
            const Kind* kind = kind_of(refusal.step);
            // The key carries its own "=", so "HIMEM=" and "YES" join to "(HIMEM=YES)". A kind
            // without a key cannot be switched on in the settings, hence the other sentence.
            if (kind && !kind->key.empty())
                return name + ": the settings file does not ask for this kind of line ("
                    + std::string(kind->key) + "YES)";
            return name + ": Kestrine never carries this kind of line over";
        }
        case Refusal::path_seen: {
            // The line that took PATH may stand in the other start-up file, so its file is read
            // from the taker's own choice and not from the file being described.
            std::string reason = "PATH: only the first PATH line of a run counts";
            if (const auto& taker = recorder.path_taker())
                reason += ", line " + std::to_string(taker->number) + " of C:\\" + filename(taker->choice)
                    + " was it";
            return reason;
        }
        case Refusal::only_one: {
            std::string reason = name + ": only one line of this kind is taken";
            // The recorder is asked for a taker only for steps of the rule table; other steps get
            // the sentence without a line number.
            if (refusal.step >= 1 && refusal.step <= maxchecks) {
                if (const auto& taker = recorder.taker(refusal.step))
                    reason += ", line " + std::to_string(taker->number) + " of C:\\" + filename(taker->choice)
                        + " has it";
            }
            return reason;
        }
        }
        return name;
    }

    std::string_view refusal_word(Refusal why)
    {
        // path_seen and only_one share a word here; only the sentence from refusal_reason tells
        // them apart.
        switch (why) {
        case Refusal::duplicate:
            return "duplicate";
        case Refusal::not_enabled:
            return "not-enabled";
        case Refusal::only_one:
        case Refusal::path_seen:
            return "only-one";
        }
        return "";
    }

    // The settings key without its "=", as the reasons write it: "HIMEM".
    std::string settings_key(int code)
    {
        const Kind* kind = kind_of(code);
        return kind ? std::string(kind->key.substr(0, kind->key.find('='))) : "";
    }

    // Describes an output line that the constructor did not match to an old one. The new line
    // number is left for the constructor to fill in.
    AddedView added_view(const OutEntry& entry, std::string_view text, bool choice)
    {
        AddedView view;
        view.text = text;
        switch (entry.origin) {
        case Origin::companion: {
            static constexpr const char* reasons[]
                = { "goes with the memory manager HIMEM: DOS in high memory",
                      "goes with the memory manager EMM386: upper memory for DOS",
                      "every new AUTOEXEC.BAT begins so" };
            view.kind = "companion";
            view.reason = reasons[entry.step];
            break;
        }
        case Origin::required:
            view.kind = "default";
            // A required driver can bring its DOS= line with it. Both entries carry the driver's
            // step, so the text decides whether this is the companion line or the default line
            // itself.
            if (text == "DOS=HIGH" || text == "DOS=UMB")
                view.reason = "goes with the default " + kind_name(entry.step) + " line";
            else
                view.reason = std::string("the settings file requires ") + kind_name(entry.step) + " ("
                    + settings_key(entry.step)
                    + "=YES in [REQUIRED]) and no such line was kept: the default line";
            break;
        case Origin::boot_menu: {
            struct Frame {
                const char* text;
                const char* reason;
            };
            // The texts must equal the written menu lines character for character; a line that
            // matches none keeps the general reason "boot menu".
            static constexpr Frame frames[] = {
                { "[MENU]", "the boot menu begins" },
                { "MENUITEM=NORMAL", "menu item NORMAL: the PC's own start-up files" },
                { "MENUITEM=QUARVENTOS", "menu item QUARVENTOS: the game's start-up files" },
                { "MENUDEFAULT=NORMAL,5", "NORMAL starts unless another item is chosen within 5 seconds" },
                { "[NORMAL]", "the NORMAL item: the old CONFIG.SYS follows unchanged" },
                { "[QUARVENTOS]", "the QUARVENTOS item: the game's lines follow" },
                { "GOTO %CONFIG%", "jumps to the part of the item chosen at the menu" },
                { ":NORMAL", "the NORMAL part: the old AUTOEXEC.BAT follows unchanged" },
                { ":QUARVENTOS", "the QUARVENTOS part: the game's lines follow" },
                { "GOTO END", "the end of a part" },
                { ":END", "the end of the boot menu's parts" },
                { " ", "a blank line between the parts" },
            };
            view.kind = "boot-menu";
            view.reason = "boot menu";
            for (const auto& frame : frames) {
                if (text == frame.text)
                    view.reason = frame.reason;
            }
            break;
        }
        case Origin::menu_copy:
            view.kind = "menu-copy";
            view.reason = "line " + std::to_string(entry.number) + " of C:\\" + filename(choice)
                + ", unchanged, for the menu item NORMAL";
            break;
        case Origin::changedir:
            view.kind = "change-dir";
            // Changing directory in DOS takes two lines, the drive ("C:") and the directory ("CD
            // ..."); the "CD " prefix tells them apart.
            view.reason = text.starts_with("CD ")
                ? "to the directory the settings file names (CHANGEDIR)"
                : "to the drive of the directory the settings file names (CHANGEDIR)";
            break;
        case Origin::rerun:
            view.kind = "rerun";
            // The exact command is tested first, then the directory and the blank line; what is
            // left is taken as the drive line.
            if (text == "KESTRINE CHECK")
                view.reason
                    = "after the reboot Kestrine runs again, checks the drivers and takes these lines off";
            else if (text.starts_with("CD "))
                view.reason = "back to the directory Kestrine was started from";
            else if (text == " ")
                view.reason = "a blank line before the re-run lines";
            else
                view.reason = "back to the drive Kestrine was started from";
            break;
        // Also reached by a source entry whose number lies outside the old file, since the
        // constructor cannot tie it to a line.
        default:
            view.kind = "other";
            view.reason = "added";
            break;
        }
        return view;
    }

} // namespace

// Builds both indexes in one pass: position_ leads from an entry to its new line number,
// of_source_ from an old line number to its entry. The latter has one slot more than there are
// lines because these count from 1; -1 marks a line that was not carried over.
FileDescription::FileDescription(const Recorder& recorder, const FileRecord& file, const Facts& facts)
    : recorder_(recorder)
    , file_(file)
    , facts_(facts)
    , position_(file.entries.size(), 0)
    , of_source_(file.lines.size() + 1, -1)
{
    for (std::size_t at = 0; at < file.order.size() && at < file.output.size(); ++at) {
        const int id = file.order[at];
        position_[static_cast<std::size_t>(id)] = static_cast<int>(at) + 1;
        const OutEntry& entry = file.entries[static_cast<std::size_t>(id)];
        if (entry.origin == Origin::source && entry.number >= 1
            && static_cast<std::size_t>(entry.number) <= file.lines.size()) {
            of_source_[static_cast<std::size_t>(entry.number)] = id;
            // A carried-over line is described by line() together with its old text, so it must
            // not appear among the added ones too.
            continue;
        }
        AddedView added = added_view(entry, file.output[at], file.choice);
        added.newnumber = static_cast<int>(at) + 1;
        added_.push_back(std::move(added));
    }
}

FileView FileDescription::heading(Content content) const
{
    FileView view;
    view.name = filename(file_.choice);
    view.source = "C:\\" + view.name;
    view.target = (facts_.multi ? "C:\\" : "A:\\") + view.name;
    view.output = file_.output;
    // Leaves content empty for a caller that needs only the names and the output lines.
    if (content == Content::heading_only)
        return view;
    // Each line, the last one included, gets the DOS line end: "A" and "B" give "A\r\nB\r\n".
    for (const auto& line : file_.output) {
        view.content += line;
        view.content += "\r\n";
    }
    return view;
}

// Appends this line's refusals to the caller's vector and returns a span of them. If the vector
// later had to grow, earlier spans would point to freed storage, so the caller must reserve room
// first. line.number must lie between 1 and the number of old lines.
LineView FileDescription::line(
    const SourceLine& line, std::vector<RefusalView>& refusals, TextBlocks& reasons) const
{
    LineView item;
    item.number = line.number;
    item.text = line.text;
    // Marks where this line's own refusals start; the span made from here leaves out those of
    // earlier lines.
    const std::size_t first = refusals.size();
    for (const Refused& refusal : file_.refusals_of(line))
        refusals.push_back({ rule_name(refusal.step), refusal_word(refusal.why),
            refusal_reason(refusal, file_, position_, recorder_) });
    item.refusals = std::span<const RefusalView>(refusals).subspan(first);
    const int id = of_source_[static_cast<std::size_t>(line.number)];
    // The order of the tests decides the fate: a skipped line first, then a taken one, and
    // refusals only after that, so a line that one rule refused and a later rule took counts as
    // taken.
    if (line.skipped) {
        item.fate = "dropped";
        item.why = line.blank ? "blank" : "remark";
        item.reason = line.blank ? "a blank line" : "a remark, label, jump, CD or menu line";
    } else if (id >= 0) {
        const OutEntry& entry = file_.entries[static_cast<std::size_t>(id)];
        item.newnumber = position_[static_cast<std::size_t>(id)];
        // newnumber counts from 1 and output from 0. An id in of_source_ was given a position in
        // the same pass, so the subtraction cannot go below zero.
        item.newtext = file_.output[static_cast<std::size_t>(item.newnumber) - 1];
        // Compared exactly, so a change of case or spacing alone already counts as rewritten.
        item.fate = item.newtext == item.text ? "kept" : "rewritten";
        item.why = "taken";
        item.rule = rule_name(entry.step);
        // The sentence is put together for this line, so it is handed to reasons to hold; the
        // fixed texts in the other branches need no such store.
        item.reason = reasons.keep(taken_reason(entry.step, item.text, item.newtext, facts_));
    } else if (!item.refusals.empty()) {
        // The last rule that refused the line decided: the earlier ones let it
        // go on down the chain (C:\MOUSE\MSCDEX.EXE is the mouse rule's first,
        // but the CD-ROM rule's to refuse).
        item.fate = "dropped";
        item.why = item.refusals.back().why;
        item.rule = item.refusals.back().rule;
        item.reason = item.refusals.back().reason;
    } else if (line.admitted_only == sound_later) {
        // No rule took or refused the line, yet it was admitted for the later sound-card step
        // alone; it gets its own reason instead of "no rule needs it".
        item.fate = "dropped";
        item.why = "loaded-high";
        item.rule = "soundcard";
        item.reason = "a line of the sound card that loads high or names a PATH is not carried over";
    } else {
        item.fate = "dropped";
        item.why = "no-rule";
        item.reason = "no rule needs it";
    }
    return item;
}

std::vector<FileView> describe(const Recorder& recorder, const Facts& facts)
{
    std::vector<FileView> views;
    for (const FileRecord& file : recorder.files()) {
        // Made once per file, before its lines, because line() relies on the indexes built by the
        // constructor.
        const FileDescription description(recorder, file, facts);
        FileView view = description.heading();
        view.lines.reserve(file.lines.size());
        // Reserved whole: the lines' spans of it stay where they point.
        view.refusals.reserve(file.refusals.size());
        for (const SourceLine& line : file.lines)
            view.lines.push_back(description.line(line, view.refusals, view.reasons));
        view.added = description.added();
        // Moved, not copied: a moved vector keeps its storage, so the spans in the lines still
        // point at this view's refusals.
        views.push_back(std::move(view));
    }
    return views;
}

} // namespace kestrine::explain
