// The explanation recorder: what the passes, the required lines and the boot
// menu report, and the reasons made of it; and that reporting changes nothing.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include <string>
#include <vector>

#include "kestrine/explain.h"
#include "kestrine/explainview.h"
#include "kestrine/passes.h"
#include "kestrine/program.h"
#include "kestrine/report.h"
#include "kestrine/ruletable.h"
#include "kestrine/runsteps.h"
#include "kestrine/store.h"
#include "platform/dos.h"
#include "platform/host.h"
#include "unit/pc_fixture.h"
#include "unit/store_fixture.h"

namespace {

using namespace kestrine;
using namespace storetest;

// Fixture for one PC with a game in C:\GAME. A test switches rules on with enable(), makes both
// start-up files with run(), then reads the decisions through views(). The members are fresh for
// each test, but the rule table list and the output length outlen live outside the fixture, so
// SetUp has to reset them.
class Explain : public testing::Test {
protected:
    void SetUp() override
    {
        pc.put('C', "DOS\\HIMEM.SYS", "driver");
        pc.put('C', "MOUSE\\MOUSE.SYS", "driver");
        // The settings file exists but is empty. The failure test at the end of this file depends
        // on that: explain_main then stops with its message instead of printing a report.
        pc.put('C', "GAME\\KESTRINE.INI", "");
        pc.config.cd = "C:\\GAME";
        pc.start();
        // The rule table outlasts a test, so without this reset the rules enabled by one test
        // would still be on in the next.
        set_defaults();
        outlen = 0;
    }

    // Only adds to what is already enabled: codes left out keep their state. A second call for the
    // same code overwrites its required flag, by default with false. To begin from nothing, call
    // set_defaults() first, as the boot-menu test does halfway through.
    void enable(const std::vector<int>& codes, bool required = false)
    {
        for (int code : codes) {
            list[code].use = true;
            list[code].required = required;
        }
    }

    // Both passes as a run makes them, with the recorder handed in when record.
    void run(const Lines& config, const Lines& autoexec, bool multi, bool record)
    {
        // A new recorder drops the decisions of the previous run, so views() has to be called
        // again after each run() whose decisions a test wants to see.
        recorder = explain::Recorder();
        // Both branches give a reference to the common base, so nothing is copied and the same
        // calls below are made with or without recording. That lets the test of the hooks compare
        // the two kinds of run.
        explain::Observer& observer = record ? recorder : explain::unobserved();
        // The sound-card list is made once for a run and handed to both passes. Of the state
        // shared by the passes only this and the output are renewed here; foundpath, the minimums
        // and the found strings keep their values from one run() to the next, so a test that needs
        // them clean resets them itself.
        head = soundcards();
        outlen = 0;
        observer.begin_file(true);
        setin(config);
        checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
            buffersmin, head, current, observer);
        observer.end_pass();
        // The order matters. Required defaults stand in for lines the pass did not keep, so they
        // can be settled only once the pass has ended. The boot menu comes last because it puts
        // its lines around those already made, which moves their numbers.
        checkrequired(true, observer);
        if (multi)
            addmultilines(true, observer);
        observer.end_file();
        // The lines are copied out here because the next file starts by setting outlen back to 0
        // and fills the same output again.
        configout = outlines();

        outlen = 0;
        observer.begin_file(false);
        setin(autoexec);
        checkautoexec(cdtext, soundstr1, soundstr2, foundpath, foundsound, cdrommin, head, current, observer);
        observer.end_pass();
        checkrequired(false, observer);
        // The branches are not alike in the two files. A menu run adds lines to both, while an
        // ordinary run adds its closing lines, such as CD \GAME and KESTRINE CHECK, to
        // AUTOEXEC.BAT alone.
        if (multi)
            addmultilines(false, observer);
        else
            addrebootlines(changestr, change, observer);
        observer.end_file();
        autoexecout = outlines();
    }

    // The recorder holds the decisions, and the facts hold the run's numbers and names that the
    // reasons quote. With filesmin 30 the reason for FILES=20 can say "raised to the game's
    // minimum 30". The facts not set here keep their defaults, so a menu run described this way is
    // not marked as multi.
    std::vector<explain::FileView> views()
    {
        explain::Facts facts;
        facts.filesmin = filesmin;
        facts.buffersmin = buffersmin;
        facts.cdtext = cdtext;
        return explain::describe(recorder, facts);
    }

    testpc::Pc pc;
    explain::Recorder recorder;
    Line cdtext = "MSCD001";
    Line changestr;
    bool change = false;
    searcharr soundstr1 {}, soundstr2 {};
    // foundpath goes from the CONFIG.SYS pass into the AUTOEXEC.BAT pass, so a SET PATH in the
    // first file counts against a PATH line in the second. It also survives into the next run() of
    // the same test.
    bool foundpath = false, foundsound = false;
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 0;
    prec head = nullptr, current = nullptr;
    Lines configout, autoexecout;
};

// Each line of the new file is accounted for once: by the source line that
// became it or as an added line, at the position it has in outdata.
void expect_accounted(const explain::FileView& file)
{
    // Numbers in the views count from 1 and 0 means that the source line has no place in the new
    // file, so slot 0 stays unused and the vector is one longer than the output.
    std::vector<int> seen(file.output.size() + 1, 0);
    for (const auto& line : file.lines) {
        if (line.newnumber == 0)
            continue;
        // The bound is asserted before the number is used as an index. A failed ASSERT leaves this
        // helper only; the calling test goes on.
        ASSERT_LE(static_cast<std::size_t>(line.newnumber), file.output.size()) << line.text;
        EXPECT_EQ(file.output[static_cast<std::size_t>(line.newnumber) - 1], line.newtext) << line.text;
        ++seen[static_cast<std::size_t>(line.newnumber)];
    }
    for (const auto& added : file.added) {
        ASSERT_LE(static_cast<std::size_t>(added.newnumber), file.output.size()) << added.text;
        EXPECT_EQ(file.output[static_cast<std::size_t>(added.newnumber) - 1], added.text);
        ++seen[static_cast<std::size_t>(added.newnumber)];
    }
    // Exactly 1 catches both kinds of error: 0 is a new line that no source line or added line
    // explains, and 2 is a new line claimed twice, for instance both as rewritten and as added.
    for (std::size_t at = 1; at < seen.size(); ++at)
        EXPECT_EQ(seen[at], 1) << file.name << " line " << at << ": " << file.output[at - 1];
}

// One expected decision. The line text is the key used to find the source line, and rule is empty
// where no rule had a say, as for remarks, blanks and lines no rule needs.
struct ReasonCase {
    const char* line;
    const char* fate;
    const char* why;
    const char* rule;
    const char* reason;
};

// Texts kept earlier stay as they were while later ones fill new blocks, a
// blank first among them, and one longer than a block.
TEST(ExplainTextBlocks, KeptTextsStayWholeAcrossBlocks)
{
    explain::TextBlocks blocks;
    std::vector<std::pair<std::string_view, std::string>> kept;
    // Every seventh text is blank, from the first on; the others grow from 19 characters at i = 1
    // to 251 at i = 59. Together they come to 6837 characters. Each string dies at the end of its
    // turn, so a view stays good only if keep() made its own copy.
    for (int i = 0; i < 60; ++i) {
        std::string text
            = i % 7 == 0 ? std::string() : std::string(static_cast<std::size_t>(i * 4 + 15), 'A' + i % 26);
        kept.emplace_back(blocks.keep(text), text);
    }
    kept.emplace_back(blocks.keep(std::string(255, 'Z')), std::string(255, 'Z'));
    // A reason made of a long settings text may pass a block's size.
    kept.emplace_back(blocks.keep(std::string(5000, 'L')), std::string(5000, 'L'));
    // A short text after the oversized one shows that keeping goes on normally once a text has
    // needed more room than a block has.
    kept.emplace_back(blocks.keep("after"), "after");
    // The comparison waits until everything is kept, so a block that moved or was written over by
    // a later text would show up here.
    for (const auto& [view, text] : kept)
        EXPECT_EQ(view, text);
}

// Control characters at every place of the words the caret form looks at in
// eights, among characters that are none (space, "~", codes from 0x80 up).
TEST(ExplainForms, CaretFormFindsControlCharactersAnywhere)
{
    // Ten characters, repeated to fill the text of twenty. The literal is split before B because B
    // is a hexadecimal digit, and "\xa0B" would be read as one escape.
    const std::string filler = "A ~\x80\xff\x7e\x20Z\xa0"
                               "B";
    for (char control : { '\x01', '\x1b', '\x1f', '\x7f', '\n' }) {
        // The places 0 to 17 cover two full groups of eight and the start of the last four
        // characters, so the handling of a remainder shorter than eight is tried as well.
        for (std::size_t at = 0; at < 18; ++at) {
            std::string text, shown;
            for (std::size_t i = 0; i < 20; ++i) {
                char c = i == at ? control : filler[i % filler.size()];
                text += c;
                if (i == at) {
                    shown += '^';
                    // Flipping bit 40h gives the usual caret letter: 01h becomes ^A, 1Bh becomes
                    // ^[, 1Fh becomes ^_, the newline becomes ^J, and 7Fh becomes ^? with the same
                    // operation.
                    shown += static_cast<char>(c ^ 0x40);
                } else {
                    shown += c;
                }
            }
            // The view is built by hand, without a PC or a recorder, with just the fields that a
            // line of the report shows.
            std::vector<explain::FileView> files(1);
            explain::LineView line;
            line.number = 1;
            line.text = text;
            line.fate = "dropped";
            files[0].lines.push_back(line);
            const std::string out = explain::text_form(files, explain::Facts(), false);
            EXPECT_NE(out.find("    1 dropped   " + shown + "\n"), std::string::npos)
                << "control " << int(control) << " at " << at << ":\n"
                << out;
        }
    }
}

TEST_F(Explain, Describe_EachSourceLineGetsTheDecisionOfThePass)
{
    // SETVER and LASTDRIVE are left out on purpose of this set, which gives their lines the
    // not-enabled reason. The minimum of 30 below makes FILES=20 a rewritten line instead of a
    // kept one.
    enable({ chimem, cemm386, cfiles, cmouse, ccdromc });
    filesmin = 30;
    const Lines config { "REM start", "", "DEVICE=C:\\DOS\\SETVER.EXE", "device=c:\\dos\\himem.sys",
        "FILES=20", "FILES=40", "LASTDRIVE=E", "FCBS=4,0", "DEVICE=\\MOUSE\\MOUSE.SYS",
        "DEVICE=C:\\LOGI\\LMOUSE.SYS", "DEVICE=C:\\DOS\\EMM386.EXE RAM", "DEVICE=C:\\EMM\\EMM386.EXE",
        "DOS=HIGH,UMB", "DEVICE=C:\\SCSI\\ASPI.SYS", "DEVICE=C:\\SCSI\\ASPI.SYS",
        "DEVICE=C:\\CD\\CD.SYS /D:MSCD001" };
    run(config, {}, false, true);
    auto files = views();
    ASSERT_EQ(files.size(), 2u);
    const std::vector<ReasonCase> cases {
        { "REM start", "dropped", "remark", "", "a remark, label, jump, CD or menu line" },
        { "", "dropped", "blank", "", "a blank line" },
        { "DEVICE=C:\\DOS\\SETVER.EXE", "dropped", "not-enabled", "setver",
            "SETVER: the settings file does not ask for this kind of line (SETVER=YES)" },
        { "device=c:\\dos\\himem.sys", "rewritten", "taken", "himem",
            "memory manager HIMEM: it goes first, with DOS=HIGH after it; loaded high" },
        { "FILES=20", "rewritten", "taken", "files", "FILES raised to the game's minimum 30" },
        { "FILES=40", "dropped", "only-one", "files",
            "FILES: only one line of this kind is taken, line 5 of C:\\CONFIG.SYS has it" },
        { "LASTDRIVE=E", "dropped", "not-enabled", "lastdrive",
            "LASTDRIVE: the settings file does not ask for this kind of line (LASTDRIVE=YES)" },
        { "FCBS=4,0", "dropped", "not-enabled", "fcbs",
            "FCBS: Kestrine never carries this kind of line over" },
        { "DEVICE=\\MOUSE\\MOUSE.SYS", "rewritten", "taken", "mouse", "mouse driver; loaded high" },
        { "DEVICE=C:\\LOGI\\LMOUSE.SYS", "dropped", "only-one", "mouse",
            "mouse driver: only one line of this kind is taken, line 9 of C:\\CONFIG.SYS has it" },
        { "DEVICE=C:\\EMM\\EMM386.EXE", "dropped", "duplicate", "emm386",
            "EMM386: an equivalent line is already there: line 11 of C:\\CONFIG.SYS (new line 5)" },
        { "DOS=HIGH,UMB", "dropped", "no-rule", "", "no rule needs it" },
        { "DEVICE=C:\\SCSI\\ASPI.SYS", "kept", "taken", "adapter",
            "SCSI host-adapter driver: always kept, once" },
        { "DEVICE=C:\\CD\\CD.SYS /D:MSCD001", "rewritten", "taken", "cdromc",
            "CD-ROM driver MSCD001; loaded high" },
    };
    const auto& lines = files[0].lines;
    ASSERT_EQ(lines.size(), config.size());
    // The search takes the first source line with this exact text, case included. The second
    // ASPI.SYS line therefore cannot be reached from the table and is checked by its index, 14,
    // after the loop.
    for (const auto& c : cases) {
        std::size_t at = 0;
        while (at < config.size() && config[at] != c.line)
            ++at;
        // Stops a case whose text is not in config, before at is used as an index one past the
        // end.
        ASSERT_LT(at, config.size());
        SCOPED_TRACE(c.line);
        EXPECT_EQ(lines[at].fate, c.fate);
        EXPECT_EQ(lines[at].why, c.why);
        EXPECT_EQ(lines[at].rule, c.rule);
        EXPECT_EQ(lines[at].reason, c.reason);
    }
    // The second ASPI line: the adapter step found the first one.
    EXPECT_EQ(lines[14].why, "duplicate");
    EXPECT_EQ(lines[14].reason,
        "SCSI host-adapter driver: an equivalent line is already there: line 14 of C:\\CONFIG.SYS (new line "
        "7)");
    // The EMM386 line passed over by the rules before it is taken.
    EXPECT_EQ(lines[10].fate, "rewritten");
    EXPECT_EQ(lines[10].newtext, "DEVICEHIGH=C:\\DOS\\EMM386.EXE NOEMS");
    expect_accounted(files[0]);
    // AUTOEXEC.BAT had no source lines here, so whatever its new file holds must be found among
    // the added lines.
    expect_accounted(files[1]);
    EXPECT_EQ(files[0].added[0].text, "DOS=HIGH");
    EXPECT_EQ(files[0].added[0].kind, "companion");
    EXPECT_EQ(files[0].added[0].newnumber, 2);
}

// The report the program prints, made a line at a time, is the text form of
// every view at once, in both kinds of run, plain and coloured.
TEST_F(Explain, Forms_TextReportIsTheTextFormOfTheViews)
{
    enable({ chimem, cemm386, cfiles, cmouse, ccdromc, csetblaster, cpath });
    filesmin = 30;
    const Lines config { "REM start", "", "DEVICE=C:\\DOS\\SETVER.EXE", "device=c:\\dos\\himem.sys",
        "FILES=20", "FILES=40", "DEVICE=\\MOUSE\\MOUSE.SYS", "DEVICE=C:\\LOGI\\LMOUSE.SYS",
        "DEVICE=C:\\DOS\\EMM386.EXE RAM", "DEVICE=C:\\EMM\\EMM386.EXE", "DEVICE=C:\\SCSI\\ASPI.SYS",
        "DEVICE=C:\\SCSI\\ASPI.SYS", "DEVICE=C:\\CD\\CD.SYS /D:MSCD001", "SET PATH=C:\\DOS" };
    // The escape sequence in SET BLASTER is there because plain and coloured reports treat control
    // characters differently in the new file, so both ways of making the report must agree on it.
    const Lines autoexec { "@ECHO OFF", "PATH C:\\DOS", "SET BLASTER=A220\x1b[2J", "C:\\SB16\\DIAGNOSE /S",
        "LH C:\\SB16\\SBCONFIG", "C:\\MOUSE\\MOUSE.COM" };
    for (bool multi : { false, true }) {
        run(config, autoexec, multi, true);
        explain::Facts facts;
        facts.multi = multi;
        facts.settings = "C:\\GAME\\KESTRINE.INI";
        facts.filesmin = filesmin;
        facts.cdtext = cdtext;
        // Both forms must get the same facts, multi and the settings path included. Otherwise a
        // difference could come from the facts and not from the two ways of making the text.
        const auto files = explain::describe(recorder, facts);
        for (bool colour : { false, true })
            EXPECT_EQ(explain::text_report(recorder, facts, colour), explain::text_form(files, facts, colour))
                << "multi " << multi << ", colour " << colour;
    }
}

TEST_F(Explain, Describe_SoundCardLinesAndTheirLoadHighRefusal)
{
    enable({ csetblaster });
    // Only the SET BLASTER rule is enabled, yet the DIAGNOSE and MIXERSET lines are taken: the
    // first card line found settles the card, and a later line of that card follows it. SBCONFIG
    // belongs to the same folder but is refused because of its LH.
    const Lines autoexec { "@ECHO OFF", "SET BLASTER=A220", "C:\\SB16\\DIAGNOSE /S", "C:\\SB16\\MIXERSET /P",
        "LH C:\\SB16\\SBCONFIG", "C:\\SB16\\MIXERSET /P" };
    run({}, autoexec, false, true);
    auto files = views();
    const auto& lines = files[1].lines;
    EXPECT_EQ(lines[0].why, "no-rule");
    EXPECT_EQ(lines[1].reason, "sound-card setting SET BLASTER");
    EXPECT_EQ(lines[2].reason, "sound card: the first one found");
    EXPECT_EQ(lines[3].reason, "sound card: a line of the card found first");
    EXPECT_EQ(lines[3].refusals.size(), 0u) << "its own copy is no refusal";
    EXPECT_EQ(lines[4].why, "loaded-high");
    EXPECT_EQ(lines[5].why, "duplicate");
}

// A reason that names another line names the one that decided: the line that
// set the kind's flag, the stored equivalent, the last rule's refusal.
TEST_F(Explain, Describe_ReasonsNameTheLineThatDecided)
{
    enable({ cmouse, ccdroma, ccdromc });
    run({ "DEVICE=C:\\SB16\\DRV\\CTSB16.SYS", "DEVICE=C:\\SB16\\DRV\\CTMMSYS.SYS",
            "DEVICE=C:\\SB16\\DRV\\CTMMSYS.SYS" },
        { "SET MOUSE=C:\\MOUSE", "C:\\MOUSE\\MOUSE.COM", "C:\\GMOUSE\\GMOUSE.COM",
            "C:\\DOS\\MSCDEX.EXE /D:MSCD001", "C:\\MOUSE\\MSCDEX.EXE /D:MSCD001", "C:\\SB16\\DIAGNOSE /S",
            "C:\\SB16\\MIXERSET /P", "C:\\SB16\\MIXERSET /P" },
        false, true);
    auto files = views();
    const auto& config = files[0].lines;
    const auto& autoexec = files[1].lines;
    // SET MOUSE is taken under the mouse rule but does not stop it: line 2 did.
    EXPECT_EQ(autoexec[2].reason,
        "mouse driver: only one line of this kind is taken, line 2 of C:\\AUTOEXEC.BAT has it");
    // The repeat of a card line is a duplicate in either file.
    EXPECT_EQ(config[2].why, "duplicate");
    EXPECT_EQ(config[2].reason,
        "sound-card: an equivalent line is already there: line 2 of C:\\CONFIG.SYS (new line 2)");
    EXPECT_EQ(autoexec[7].why, "duplicate");
    // Refused by the mouse rule, then by the CD-ROM rule: the CD-ROM rule decided.
    ASSERT_EQ(autoexec[4].refusals.size(), 2u);
    // The rule and reason of a line are those of its last refusal. The earlier one stays in
    // refusals, and the text form prints it after "also:", which the end of this test looks for.
    EXPECT_EQ(autoexec[4].rule, "cdroma");
    EXPECT_EQ(autoexec[4].reason,
        "CD-ROM extensions: an equivalent line is already there: line 4 of C:\\AUTOEXEC.BAT (new line 4)");
    const std::string text = explain::text_form(files, explain::Facts(), false);
    EXPECT_NE(text.find("also: " + autoexec[4].refusals[0].reason), std::string::npos);
}

TEST_F(Explain, Forms_OneLineIsCountedInTheSingular)
{
    enable({ cfiles });
    run({ "FILES=30" }, {}, false, true);
    const std::string text = explain::text_form(views(), explain::Facts(), false);
    EXPECT_NE(text.find("C:\\CONFIG.SYS, 1 line, for A:\\CONFIG.SYS"), std::string::npos) << text;
    // The 10 bytes are the 8 characters of FILES=30 and the CR LF that ends the line.
    EXPECT_NE(text.find("New A:\\CONFIG.SYS, 1 line, 10 bytes:"), std::string::npos) << text;
    EXPECT_EQ(text.find(" 1 lines"), std::string::npos) << text;
}

// For PCs of random start-up files: every reason that names a source line
// names one the new file holds; a kind that takes one line names the line
// taken under that kind.
TEST_F(Explain, Describe_PropertyNamedLinesAreHeldAndOfTheirKind)
{
    // The pools hold rivals and repeats by design: two HIMEMs, two EMM386s, two mouse drivers, and
    // CD.SYS in a MOUSE folder, so that lines often compete for one rule or meet two.
    const Lines config_pool { "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\WIN\\HIMEM.SYS",
        "DEVICE=C:\\DOS\\EMM386.EXE RAM", "DEVICE=C:\\EMM\\EMM386.EXE", "FILES=20", "FILES=40", "BUFFERS=20",
        "DEVICE=C:\\MOUSE\\MOUSE.SYS", "DEVICE=C:\\LOGI\\LMOUSE.SYS", "DEVICE=C:\\CD\\CD.SYS /D:MSCD001",
        "DEVICE=C:\\MOUSE\\CD.SYS /D:MSCD001", "DEVICE=C:\\SB16\\DRV\\CTSB16.SYS",
        "DEVICE=C:\\SB16\\DRV\\CTMMSYS.SYS", "DEVICE=C:\\SCSI\\ASPI.SYS", "SET PATH=C:\\DOS", "LASTDRIVE=Z",
        "DEVICE=C:\\DOS\\SETVER.EXE" };
    const Lines autoexec_pool { "SET MOUSE=C:\\MOUSE", "C:\\MOUSE\\MOUSE.COM", "C:\\GMOUSE\\GMOUSE.COM",
        "LH C:\\MOUSE\\MOUSE.COM /Y", "C:\\DOS\\MSCDEX.EXE /D:MSCD001", "C:\\MOUSE\\MSCDEX.EXE /D:MSCD001",
        "C:\\SB16\\DIAGNOSE /S", "C:\\SB16\\MIXERSET /P", "LH C:\\SB16\\SBCONFIG", "PATH C:\\DOS",
        "PATH C:\\GAMES", "SET BLASTER=A220", "PROMPT $P$G", "C:\\VESA\\VVESA.COM",
        "C:\\MOUSE\\VESAMOUSE.COM" };
    const int codes[] = { chimem, cemm386, cfiles, cbuffers, cmouse, ccdromc, ccdroma, cpath, cvesa,
        csetblaster, cprompt, clastdrive, csetver, csetpath };
    const std::regex named(R"(line (\d+) of C:\\(CONFIG\.SYS|AUTOEXEC\.BAT))");
    // The seed is fixed, and the numbers are cut down with a plain remainder, so the same PCs come
    // up each time and the PC number in a failure message can be found again.
    std::mt19937 random(17);
    for (int pc_number = 0; pc_number < 300; ++pc_number) {
        set_defaults();
        for (int code : codes)
            list[code].use = random() % 2 == 0;
        // set_defaults() does not reach this member. Left set by the previous PC, it would refuse
        // a PATH line with a reason that names no line of this PC.
        foundpath = false;
        Lines config, autoexec;
        for (unsigned count = random() % 8; count > 0; --count)
            config.push_back(config_pool[random() % config_pool.size()]);
        for (unsigned count = random() % 10; count > 0; --count)
            autoexec.push_back(autoexec_pool[random() % autoexec_pool.size()]);
        run(config, autoexec, false, true);
        const auto files = views();
        for (const auto& file : files) {
            for (const auto& line : file.lines) {
                for (const auto& refusal : line.refusals) {
                    std::smatch match;
                    // The match keeps iterators into this string, so it needs a named copy that
                    // lives as long as match does.
                    const std::string reason(refusal.reason);
                    if (!std::regex_search(reason, match, named))
                        continue;
                    SCOPED_TRACE("PC " + std::to_string(pc_number) + ", " + file.name + ": "
                        + std::string(line.text) + ": " + reason);
                    // The line named may be in the other file: a PATH line of AUTOEXEC.BAT can be
                    // refused because of a SET PATH line in CONFIG.SYS.
                    const auto& target = files[match[2] == "CONFIG.SYS" ? 0 : 1];
                    const auto number = static_cast<std::size_t>(std::stoi(match[1]));
                    ASSERT_GE(number, 1u);
                    ASSERT_LE(number, target.lines.size());
                    const auto& held = target.lines[number - 1];
                    // PATH is left out because its first line counts even when it was not taken,
                    // so the line named need not be in the new file. The next test shows that
                    // case.
                    if (refusal.why == "only-one" && refusal.rule != "path") {
                        EXPECT_EQ(held.why, "taken");
                        EXPECT_EQ(held.rule, refusal.rule);
                        // The line that stopped the kind: a SET MOUSE line does not.
                        if (refusal.rule == "mouse") {
                            EXPECT_EQ(std::string(held.newtext).find("SET"), std::string::npos);
                        }
                    } else if (refusal.why == "duplicate") {
                        EXPECT_NE(held.newnumber, 0) << "the equivalent line is in the new file";
                    }
                }
            }
        }
    }
}

// The PATH rule answers for the first PATH line of the run only, whether it
// was taken or not; a SET PATH line of CONFIG.SYS counts.
TEST_F(Explain, Describe_OnlyTheFirstPathLineOfTheRunCounts)
{
    enable({ cpath });
    run({}, { "PATH C:\\DOS", "PATH C:\\GAMES" }, false, true);
    auto files = views();
    EXPECT_EQ(files[1].lines[0].fate, "kept");
    EXPECT_EQ(files[1].lines[1].why, "only-one");
    EXPECT_EQ(files[1].lines[1].reason,
        "PATH: only the first PATH line of a run counts, line 1 of C:\\AUTOEXEC.BAT was it");

    // Makes the next run() count as a new run of the program; the flag still stands from the PATH
    // line taken above.
    foundpath = false;
    // The SET PATH rule is off, so the CONFIG.SYS line is dropped, and yet it is the first PATH
    // line of the run. The PATH line of AUTOEXEC.BAT is then refused although its own rule is
    // enabled.
    run({ "SET PATH=C:\\DOS" }, { "PATH C:\\DOS" }, false, true);
    files = views();
    EXPECT_EQ(files[0].lines[0].why, "not-enabled");
    EXPECT_EQ(files[1].lines[0].reason,
        "PATH: only the first PATH line of a run counts, line 1 of C:\\CONFIG.SYS was it");
    EXPECT_EQ(files[1].lines[0].rule, "path");
}

TEST_F(Explain, Describe_RequiredDefaultsBootMenuAndRerunLines)
{
    enable({ chimem, cemm386, cfiles, cpath }, true);
    run({ "BUFFERS=20" }, { "SET TEMP=C:\\TEMP" }, false, true);
    auto boot = views();
    const auto& config = boot[0];
    // The extra parentheses around the expected list keep the commas inside its braces from
    // splitting the macro's arguments.
    ASSERT_EQ(Lines(config.output.begin(), config.output.end()),
        (Lines { "DEVICE=C:\\DOS\\HIMEM.SYS", "DOS=HIGH", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", "DOS=UMB",
            "FILES=30" }));
    // DOS=HIGH is a "default" here because it came with a default HIMEM line. After a HIMEM line
    // taken from the old file it is a "companion".
    for (const auto& added : config.added)
        EXPECT_EQ(added.kind, "default") << added.text;
    EXPECT_EQ(config.added[0].reason,
        "the settings file requires HIMEM (HIMEM=YES in [REQUIRED]) and no such line was kept: the default "
        "line");
    EXPECT_EQ(config.added[1].reason, "goes with the default HIMEM line");
    const auto& autoexec = boot[1];
    EXPECT_EQ(autoexec.added.back().text, "KESTRINE CHECK");
    EXPECT_EQ(autoexec.added.back().kind, "rerun");
    EXPECT_EQ(autoexec.added[autoexec.added.size() - 2].text, "CD \\GAME");
    expect_accounted(config);
    expect_accounted(autoexec);

    set_defaults();
    enable({ cfiles });
    run({ "FILES=30", "LASTDRIVE=Z" }, { "PATH C:\\DOS" }, true, true);
    auto menu = views();
    expect_accounted(menu[0]);
    expect_accounted(menu[1]);
    EXPECT_EQ(menu[0].lines[0].newnumber, 11) << "after the menu, the NORMAL copy and [QUARVENTOS]";
    EXPECT_EQ(menu[0].added[6].kind, "menu-copy");
    EXPECT_EQ(menu[0].added[6].reason, "line 1 of C:\\CONFIG.SYS, unchanged, for the menu item NORMAL");
    EXPECT_EQ(menu[1].added[0].reason, "jumps to the part of the item chosen at the menu");
}

// The hooks report; they never steer. The same files and flags with and
// without a recorder.
TEST_F(Explain, Hooks_ChangeNothingThePassesDo)
{
    const Lines config { "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICEHIGH /L:1 =C:\\DOS\\ANSI.SYS",
        "DEVICE=C:\\SCSI\\ASPI.SYS", "DEVICE=C:\\SB16\\CTSB16.SYS", "DEVICE=C:\\SB16\\CTMMSYS.SYS",
        "FILES=10", "SET PATH=C:\\DOS", "STACKS=0,0" };
    const Lines autoexec { "PATH C:\\DOS", "LH C:\\MOUSE\\MOUSE.COM", "C:\\DOS\\MSCDEX.EXE /D:MSCD001",
        "C:\\SB16\\DIAGNOSE /S", "LH C:\\SB16\\X", "PROMPT $P$G" };
    for (bool multi : { false, true }) {
        set_defaults();
        enable({ chimem, cemm386, cfiles, cmouse, ccdroma, csetpath, cpath, cprompt });
        list[cfiles].required = true;
        filesmin = 20;
        run(config, autoexec, multi, false);
        const Lines plainconfig = configout, plainautoexec = autoexecout;
        // The whole table is copied before the second set_defaults() wipes the found flags that
        // the passes left in it.
        const ruletable plainlist = list;

        set_defaults();
        enable({ chimem, cemm386, cfiles, cmouse, ccdroma, csetpath, cpath, cprompt });
        list[cfiles].required = true;
        // The first run may have set this flag. Without the reset the second would start from
        // another state, and a difference in the output would say nothing about the recorder.
        foundpath = false;
        run(config, autoexec, multi, true);
        EXPECT_EQ(configout, plainconfig) << multi;
        EXPECT_EQ(autoexecout, plainautoexec) << multi;
        for (int code = 1; code <= maxchecks; ++code)
            EXPECT_EQ(list[code].found, plainlist[code].found) << code;
        auto files = views();
        expect_accounted(files[0]);
        expect_accounted(files[1]);
        foundpath = false;
    }
}

TEST_F(Explain, Failure_AnExplanationEndsTheRunWithTheMessageOnStderr)
{
    // The ordinary run: its own screen follows, and ends the run.
    bool shown = false;
    // The 1 given to fail() is not the exit code here: the screen passed to it runs first and
    // halts with 3.
    int code = testpc::exit_code_of([&shown] {
        kestrine::fail(ordinary_effects(), "Unable to read kestrine.ini", 1, [&shown] {
            shown = true;
            dos::halt(3);
        });
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(code, 3);
    // The settings file of this PC is empty: no settings file at all.
    testing::internal::CaptureStderr();
    code = testpc::exit_code_of([] { kestrine::explain_main(false); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrine: Unable to read kestrine.ini\n");
    EXPECT_EQ(code, 1);
}

TEST_F(Explain, Forms_TextIsPlainUnlessColouredAndJsonKeepsCodePage437)
{
    run({ "REM caf\x82", "FILES=9" }, {}, false, true);
    explain::Facts facts;
    auto files = views();
    std::string plain = explain::text_form(files, facts, false);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_NE(plain.find("    1 dropped   REM caf\x82\n"), std::string::npos) << plain;
    std::string coloured = explain::text_form(files, facts, true);
    // The colour covers the fate and its padding only, and it is switched off before the text of
    // the line begins.
    EXPECT_NE(coloured.find("\x1b[31mdropped   \x1b[0mREM caf\x82\n"), std::string::npos) << coloured;
    // A control character of a line is shown, not obeyed; the new file keeps
    // it, except on a terminal.
    list[csetblaster].use = true;
    run({}, { "SET BLASTER=A220\x1b[2J" }, false, true);
    files = views();
    plain = explain::text_form(files, facts, false);
    EXPECT_NE(plain.find("kept      SET BLASTER=A220^[[2J\n"), std::string::npos) << plain;
    // In the plain form the listing of the new file holds the raw escape character between its CR
    // LF pairs, while the list of source lines above shows the same character as ^[.
    EXPECT_NE(plain.find("\r\nSET BLASTER=A220\x1b[2J\r\n"), std::string::npos) << plain;
    coloured = explain::text_form(files, facts, true);
    EXPECT_NE(coloured.find("\r\nSET BLASTER=A220^[[2J\r\n"), std::string::npos) << coloured;
    // Colour codes put escape characters elsewhere in this text, so the check looks only at what
    // follows A220.
    EXPECT_EQ(coloured.find("A220\x1b"), std::string::npos) << coloured;
    run({ "REM caf\x82", "FILES=9" }, {}, false, true);
    files = views();
    std::string json = explain::json_form(files, facts);
    // Byte 82h is an e with an acute accent in code page 437, and the JSON form writes it as the
    // two UTF-8 bytes C3h A9h.
    EXPECT_NE(json.find("\"text\": \"REM caf\xc3\xa9\""), std::string::npos) << json;
}

// The value is optional and never the next argument, which stays a command word.
TEST(ExplainOption, ParseCommandLine_TextByDefaultJsonOnRequest)
{
    using platform::ExplainForm;
    using Kind = platform::ParsedCommandLine::Kind;
    EXPECT_EQ(platform::parse_command_line({}).config.explain, ExplainForm::none);
    auto parsed = platform::parse_command_line({ "--explain", "M" });
    ASSERT_EQ(parsed.kind, Kind::run) << parsed.message;
    EXPECT_EQ(parsed.config.explain, ExplainForm::text);
    EXPECT_EQ(parsed.config.command_tail, "M");
    EXPECT_EQ(platform::parse_command_line({ "--explain=json" }).config.explain, ExplainForm::json);
    EXPECT_EQ(platform::parse_command_line({ "--explain=text" }).config.explain, ExplainForm::text);
    // The value is compared with its case: "json" is accepted above, and "JSON" is a usage error
    // that quotes the option as typed.
    parsed = platform::parse_command_line({ "--explain=JSON" });
    EXPECT_EQ(parsed.kind, Kind::usage_error);
    EXPECT_EQ(parsed.message, "malformed option --explain=JSON (text or json)");
}

} // namespace
