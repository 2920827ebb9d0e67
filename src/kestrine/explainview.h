// What an explanation says, in words, built from what the recorder kept; the
// text and JSON forms both print it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/explain.h"
#include "platform/bstring.h"

namespace kestrine::explain {

// What the run knew besides the recorded decisions: the settings' minimums
// and the CD-ROM driver name, for the reasons' numbers and names.
// A drive --vm took from an emulator's configuration (or that --drive gave
// in its place).
struct MachineDrive {
    char letter = 0;
    std::string path; // the host file or folder
    int line = 0; // the configuration's line; 0: none
    std::string_view source; // "configuration", "drive-option", "new-floppy"
};

struct Facts {
    bool multi = false;
    std::string settings; // the settings file's full DOS name
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 0;
    Line cdtext;
    std::string machine; // --vm: the emulator's configuration file (a host path); empty: none
    std::string_view machine_kind; // "86box", "dosbox"
    std::vector<MachineDrive> machine_drives; // in letter order
    // What the host noted while the files were read (a file with Linux line
    // ends): the same lines stderr gets.
    std::vector<std::string> notes;
};

// The views name the recorder's texts and the system's own words, and copy
// neither: a 105-line file's explanation stays a few pages of memory. They are
// valid while the recorder they were made from is; a file view can be moved,
// not copied, as its lines name its own refusals and reasons.
struct RefusalView {
    std::string_view rule; // the step's name ("himem", "adapter", ...)
    std::string_view why; // "duplicate", "not-enabled", "only-one"
    std::string reason;
};

struct LineView {
    int number = 0;
    std::string_view text;
    std::string_view fate; // "kept", "rewritten", "dropped"
    std::string_view why; // "taken", "remark", "blank", "duplicate", "not-enabled", "only-one",
                          // "loaded-high", "no-rule"
    std::string_view rule; // the step that took or first refused it; empty for none
    std::string_view reason; // in words
    int newnumber = 0; // kept and rewritten: its line in the new file
    std::string_view newtext;
    std::span<const RefusalView> refusals; // in the file view's refusals
};

struct AddedView {
    int newnumber = 0;
    std::string_view text;
    std::string_view kind; // "companion", "default", "boot-menu", "menu-copy", "change-dir", "rerun", "other"
    std::string reason;
};

struct FileView {
    std::string name; // "CONFIG.SYS"
    std::string source; // "C:\CONFIG.SYS"
    std::string target; // "A:\CONFIG.SYS" or "C:\CONFIG.SYS"
    std::vector<LineView> lines;
    std::vector<RefusalView> refusals; // of all lines, line after line
    TextBlocks reasons; // the lines' reasons made of parts
    std::vector<AddedView> added;
    std::span<const std::string> output;
    std::string content; // the file as written: every line and CR LF
};

std::vector<FileView> describe(const Recorder& recorder, const Facts& facts);

// What describe makes of one file, a line at a time, for a form that needs one
// line's view at a time and not all of them at once.
class FileDescription {
public:
    FileDescription(const Recorder& recorder, const FileRecord& file, const Facts& facts);
    // Names, targets and the new file's lines (and with_content its whole
    // text); no source lines and no added lines.
    enum class Content { with_lines, heading_only };
    FileView heading(Content content = Content::with_lines) const;
    // A source line's view; its refusals are appended to refusals and a
    // reason made of parts is kept in reasons, both to outlive the view. The
    // view's span points into refusals: it must not grow past its capacity
    // while the view is used (reserved whole, or cleared for each line).
    LineView line(const SourceLine& line, std::vector<RefusalView>& refusals, TextBlocks& reasons) const;
    // The lines added, in the order of the new file.
    const std::vector<AddedView>& added() const { return added_; }

private:
    const Recorder& recorder_;
    const FileRecord& file_;
    const Facts& facts_;
    std::vector<int> position_; // each entry's line in the new file, 0 for none
    std::vector<int> of_source_; // the entry of each source line, -1 for none
    std::vector<AddedView> added_;
};

// The two printed forms. colour: ANSI colours for a terminal.
std::string text_form(const std::vector<FileView>& files, const Facts& facts, bool colour);
// The text form of what the recorder kept, the same as text_form of describe,
// made a line at a time.
std::string text_report(const Recorder& recorder, const Facts& facts, bool colour);
std::string json_form(const std::vector<FileView>& files, const Facts& facts);

} // namespace kestrine::explain
