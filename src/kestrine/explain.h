// The explanation of a run: the passes, the required-lines step, the boot menu
// and the re-run lines report their decisions here as they make them, and the
// --explain driver prints what became of every line and why. With no recorder
// active every hook is one test of a null pointer; no hook changes what the
// steps do.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine/ruletable.h"
#include "platform/bstring.h"

namespace kestrine::explain {

// Steps that take lines without a rule code of their own, numbered past the
// rule codes.
constexpr int adapter_step = 100; // SCSI host-adapter drivers
constexpr int sound_later = 101; // a later line of the sound card found first

// Why the rule table refused a line that a rule recognised.
enum class Refusal {
    duplicate, // an equivalent line is in the new file already
    not_enabled, // the settings file does not enable the kind (use false)
    only_one, // a line of the kind was taken and the kind allows one (found, not multi)
    path_seen, // the PATH rule answers for the first PATH line of a run only
};

// Lines a step adds of its own beside the line it takes.
enum class Added { dos_high, dos_umb, echo_off };

// Where a line of the new file comes from.
enum class Origin {
    source, // a source line the pass took (number, step)
    companion, // DOS=HIGH, DOS=UMB, @ECHO OFF (added)
    required, // a default line of a required kind (code)
    boot_menu, // a line of the boot menu's frame
    menu_copy, // the hard disk's own line (number) in the NORMAL entry
    changedir, // the re-run lines that change to the settings file's directory
    rerun, // the re-run lines that start the verification run
    unknown, // inserted by nothing the recorder was told about
};

struct OutEntry {
    Origin origin = Origin::unknown;
    int number = 0; // source line (source, menu_copy)
    int step = 0; // rule code or step (source), rule code (required), Added (companion)
};

struct Refused {
    int step = 0;
    Refusal why = Refusal::duplicate;
    int entry = -1; // duplicate: the entry of the equivalent line, -1 when unknown
};

struct SourceLine {
    int number = 0;
    std::string_view text; // in the file record's text blocks
    bool skipped = false; // a remark, label, jump, CD or menu line, or blank
    bool blank = false;
    bool inserted = false;
    // Its refusals: refusal_count of the file record's refusals from first_refusal.
    std::uint32_t first_refusal = 0;
    std::uint32_t refusal_count = 0;
    // A step whose acceptance test admitted the line, which it then did not
    // append (a sound-card line that loads high or names a PATH).
    int admitted_only = 0;
};

// Texts kept one after another in blocks that never move: a view of one stays
// valid while the blocks are kept, and needs no allocation of its own.
class TextBlocks {
public:
    std::string_view keep(std::string_view text);

private:
    static constexpr std::size_t block_size = 4096;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0, size_ = 0; // of the last block
};

// One start-up file: its source lines, and where each line of the new file
// comes from, kept in the order of outdata as lines are inserted.
struct FileRecord {
    bool choice = true; // CONFIG.SYS
    TextBlocks texts; // the source lines' texts
    std::vector<SourceLine> lines;
    std::vector<Refused> refusals; // of all lines, line after line
    std::span<const Refused> refusals_of(const SourceLine& line) const
    {
        return std::span<const Refused>(refusals).subspan(line.first_refusal, line.refusal_count);
    }
    std::vector<OutEntry> entries; // every insertion, by id
    std::vector<int> order; // ids, in outdata order
    std::vector<std::string> output; // the new file's lines, as written
};

// Which source line set the kind's found flag, for "only one line is taken" (a
// SET MOUSE line is taken under the mouse rule without it).
struct Taker {
    bool choice = true;
    int number = 0;
};

class Recorder {
public:
    // A new file begins: CONFIG.SYS (choice true) or AUTOEXEC.BAT. outdata is
    // empty at this point.
    void begin_file(bool choice);
    // The pass is over; what is inserted now is no source line's.
    void end_pass();
    // The file is complete: its lines are taken from outdata.
    void end_file();

    const std::vector<FileRecord>& files() const { return files_; }
    const std::optional<Taker>& taker(int code) const { return takers_.at(static_cast<std::size_t>(code)); }

    // The hooks' work.
    void source_line(const Line& source);
    void skipped(const Line& cleanstr);
    void offered(int step);
    void refused(Refusal why, std::int16_t location);
    void admitted();
    void adding(Added what);
    void inserted(int location);
    void found(int code);
    void requiring(int code);
    void boot_menu();
    void menu_copy(int number);
    void rerun(bool changedir);
    void path_refused(const Line& cleanstr, const Line& normstr);

    // The line whose SET PATH or PATH made the PATH rule answer no more.
    const std::optional<Taker>& path_taker() const { return path_taker_; }

private:
    enum class Context { none, pass, required, boot_menu, changedir, rerun };

    FileRecord* file();
    SourceLine* line();

    std::vector<FileRecord> files_;
    std::array<std::optional<Taker>, maxchecks + 1> takers_ {};
    std::optional<Taker> path_taker_;
    Context context_ = Context::none;
    int context_code_ = 0;
    int step_ = 0;
    bool offer_pending_ = false;
    std::optional<Added> adding_;
    int menu_copy_ = 0;
};

// The recorder the hooks report to; null when no explanation is made.
extern Recorder* active;

// Ends the run as the failure it is, when an explanation is made: the message on
// standard error and the exit code, instead of a screen and a key. Returns when
// no explanation is made, so the run shows its own screen.
void on_failure(std::string_view message, int code);

inline void source_line(const Line& source)
{
    if (active)
        active->source_line(source);
}
inline void skipped(const Line& cleanstr)
{
    if (active)
        active->skipped(cleanstr);
}
// A rule recognised the line under step; always true, so it can stand in a
// chain of conditions before the acceptance test.
inline bool offered(int step)
{
    if (active)
        active->offered(step);
    return true;
}
inline void refused(Refusal why, std::int16_t location = 0)
{
    if (active)
        active->refused(why, location);
}
// The acceptance test's answer for a rule table entry.
inline void decided(bool result, bool use)
{
    if (!active)
        return;
    if (result)
        active->admitted();
    else
        active->refused(use ? Refusal::only_one : Refusal::not_enabled, 0);
}
inline void adding(Added what)
{
    if (active)
        active->adding(what);
}
inline void inserted(int location)
{
    if (active)
        active->inserted(location);
}
// The pass set the found flag of code after taking the current line.
inline void found(int code)
{
    if (active)
        active->found(code);
}
inline void requiring(int code)
{
    if (active)
        active->requiring(code);
}
inline void boot_menu()
{
    if (active)
        active->boot_menu();
}
inline void menu_copy(int number)
{
    if (active)
        active->menu_copy(number);
}
inline void rerun(bool changedir)
{
    if (active)
        active->rerun(changedir);
}
// After the PATH step of the AUTOEXEC.BAT pass: seen tells whether a PATH line
// had been recognised before this line.
inline void path_refused(bool seen, const Line& cleanstr, const Line& normstr)
{
    if (active && seen)
        active->path_refused(cleanstr, normstr);
}
inline void failure(std::string_view message, int code)
{
    if (active)
        on_failure(message, code);
}

} // namespace kestrine::explain
