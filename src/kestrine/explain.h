// The explanation of a run: the passes, the required-lines step, the boot menu
// and the re-run lines report their decisions to the observer they are handed
// as they make them, and the --explain driver prints what became of every line
// and why. The ordinary run hands them an observer that keeps nothing; the
// steps do the same with either.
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

// What the steps tell as they decide. The base keeps nothing: it is the
// ordinary run's, so a step calls it unconditionally and never asks whether
// anyone listens.
class Observer {
public:
    virtual ~Observer() = default;

    // A new file begins: CONFIG.SYS (choice true) or AUTOEXEC.BAT. outdata is
    // empty at this point, and changes from here only by addtolist.
    virtual void begin_file(bool /*choice*/) { }
    // The pass is over; what is inserted now is no source line's.
    virtual void end_pass() { }
    // The file is complete: its lines are in outdata.
    virtual void end_file() { }

    virtual void source_line(const Line& /*source*/) { }
    virtual void skipped(const Line& /*cleanstr*/) { }
    // A rule recognised the line under step.
    virtual void offered(int /*step*/) { }
    virtual void refused(Refusal /*why*/, std::int16_t /*location*/) { }
    // The rule table refused the line (use: whether the kind is enabled at
    // all); tempstr is the line as the store would have it.
    virtual void table_refused(const Line& /*tempstr*/, bool /*choice*/, bool /*use*/) { }
    // The acceptance test admitted the line.
    virtual void admitted() { }
    virtual void adding(Added /*what*/) { }
    // A line becomes line location of outdata (1..outlen+1).
    virtual void inserted(int /*location*/) { }
    // The pass set the found flag of code after taking the current line.
    virtual void found(int /*code*/) { }
    virtual void requiring(int /*code*/) { }
    virtual void boot_menu() { }
    virtual void menu_copy(int /*number*/) { }
    virtual void rerun(bool /*changedir*/) { }
    // After the PATH step of the AUTOEXEC.BAT pass, when a PATH line had been
    // recognised before this one.
    virtual void path_refused(const Line& /*cleanstr*/, const Line& /*normstr*/) { }
};

// The observer of the ordinary run: it keeps nothing.
Observer& unobserved();

class Recorder final : public Observer {
public:
    void begin_file(bool choice) override;
    void end_pass() override;
    void end_file() override;

    const std::vector<FileRecord>& files() const { return files_; }
    const std::optional<Taker>& taker(int code) const { return takers_.at(static_cast<std::size_t>(code)); }

    void source_line(const Line& source) override;
    void skipped(const Line& cleanstr) override;
    void offered(int step) override;
    void refused(Refusal why, std::int16_t location) override;
    void table_refused(const Line& tempstr, bool choice, bool use) override;
    void admitted() override;
    void adding(Added what) override;
    void inserted(int location) override;
    void found(int code) override;
    void requiring(int code) override;
    void boot_menu() override;
    void menu_copy(int number) override;
    void rerun(bool changedir) override;
    void path_refused(const Line& cleanstr, const Line& normstr) override;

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

} // namespace kestrine::explain
