/*
 * Runs readini on settings files written to an emulated drive C: and checks the rule table's
 * flags, the five minimums, the change directory and the sound card records it gives back. IniPc
 * writes the file, starts the PC and calls readini under exit_code_of, so an error that ends the
 * run becomes an exit code in Settings. The flags lie in the global table list and the records in
 * one list at a time, so both must be checked before the next read. The error cases look at the
 * screen saved at the wait for a key. The last tests call maketrue, parsesearch and finddir
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestrine/ruletable.h"
#include "kestrine/settings.h"
#include "platform/crt.h"
#include "tools/searchlist.h"
#include "unit/pc_fixture.h"

namespace {

using kestrine::list;
using tools::prec;
using tools::searcharr;

// The last line gets its line end too; no lines at all give an empty text.
std::string dos_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

// Makes the label that names a case in a failure message, such as "[REQUIRED] | HIMEM=NO".
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : " | ") + line;
    return text;
}

// Slots without a text stay empty, as a short SEARCH= line leaves them; texts beyond the array's
// size are dropped.
searcharr entries(std::vector<std::string> texts)
{
    searcharr result {};
    for (std::size_t i = 0; i < texts.size() && i < result.size(); ++i)
        result[i] = texts[i];
    return result;
}

// One screen snapshot as the platform writes it for each wait for a key.
struct Snapshot {
    std::string event;
    int x = 0, y = 0;
    // One string for each screen row. In fg and bg each cell is one hex digit, so yellow on blue
    // is an E in fg and a 1 in bg.
    std::vector<std::string> rows, fg, bg;
};

std::vector<Snapshot> parse_snapshots(const std::string& path)
{
    std::ifstream file(path);
    std::vector<Snapshot> result;
    std::string line;
    while (std::getline(file, line)) {
        // Anything that is not a header is skipped, so the reader finds its place again at the
        // next one.
        if (!line.starts_with("=== screen "))
            continue;
        Snapshot shot;
        // In "=== screen 1: wait, cursor 5,7" the event is the text between the two marks, here
        // "wait". The 2 steps over ": " and the 9 over ", cursor ", which leaves "5,7" for sscanf.
        auto colon = line.find(": ");
        auto comma = line.find(", cursor ");
        if (colon != std::string::npos && comma != std::string::npos) {
            shot.event = line.substr(colon + 2, comma - colon - 2);
            std::sscanf(line.c_str() + comma + 9, "%d,%d", &shot.x, &shot.y);
        }
        // The row count is tested before getline, so the loop does not swallow the marker line
        // after row 25. A file that ends early leaves fewer rows, which is why the tests assert
        // the size before they index.
        for (int row = 0; row < 25 && std::getline(file, line); ++row)
            shot.rows.push_back(line);
        std::getline(file, line); // --- foreground
        for (int row = 0; row < 25 && std::getline(file, line); ++row)
            shot.fg.push_back(line);
        std::getline(file, line); // --- background
        for (int row = 0; row < 25 && std::getline(file, line); ++row)
            shot.bg.push_back(line);
        result.push_back(shot);
    }
    return result;
}

struct Minimums {
    std::int16_t stacksmin1 = 0, stacksmin2 = 0, filesmin = 0, buffersmin = 0, cdrommin = 0;
    // Lets one EXPECT_EQ compare all five minimums; the operator<< below makes a failure print
    // them by name.
    bool operator==(const Minimums&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Minimums& m)
{
    return out << "stacks " << m.stacksmin1 << "," << m.stacksmin2 << " files " << m.filesmin << " buffers "
               << m.buffersmin << " cdrom " << m.cdrommin;
}

struct Settings {
    int exit_code = -1; // -1: readini returned
    // Start values unlike those readini sets, so that every reset shows.
    Minimums minimums { 11, 12, 13, 14, 15 };
    bool change = true;
    // A marker: it is still there after the read when readini did not store a directory.
    Line changestr = "UNCHANGED";
    // Settings does not own the records. They are dropped when the next list is begun, so they
    // must be used before another readini.
    prec head = nullptr;
    prec current = nullptr;
};

// A PC with drive C:, the current directory C:\ and a screen file, on which
// readini runs.
class IniPc {
public:
    // Only prepares the PC. It is started in read(), so a test can still write files or change the
    // configuration in between.
    IniPc()
    {
        pc.drive('C');
        pc.config.cd = "C:\\";
        screen_file = (pc.root() / "screens.txt").string();
        pc.config.screen_file = screen_file;
    }

    void ini(const std::string& text, const std::string& directory = "")
    {
        pc.put('C', directory + "\\KESTRINE.INI", text);
    }

    // The key answers the pause of an error screen.
    Settings read(const std::function<void()>& before = {}, const std::string& keys = "x")
    {
        // The order matters: before() may write to the screen, which needs a started PC, or fill
        // the rule table, which has to be done before readini clears it.
        pc.start(keys);
        if (before)
            before();
        Settings s;
        Minimums& m = s.minimums;
        // readini fills s through references, so what it had stored before an error ended the run
        // is still there beside the exit code.
        s.exit_code = testpc::exit_code_of([&] {
            kestrine::readini(m.stacksmin1, m.stacksmin2, m.filesmin, m.buffersmin, m.cdrommin, s.change,
                s.changestr, s.head, s.current);
        });
        return s;
    }

    std::vector<Snapshot> screens() const { return parse_snapshots(screen_file); }

    testpc::Pc pc;
    std::string screen_file;
};

// The PC is gone when this returns, but the flags in list and the records of head outlive it, so
// the caller can still check them.
Settings read_lines(const std::vector<std::string>& lines)
{
    IniPc pc;
    pc.ini(dos_lines(lines));
    return pc.read();
}

// The codes in use even when the file names no key.
const std::set<int> defaultuse = { kestrine::csoundcard, kestrine::csstore, kestrine::cstacker,
    kestrine::cdblspace, kestrine::cdrvspace };
// A set of its own, because the two flags do not go together: csetpath and cpath are multi without
// being in use by default, while cdblspace and cdrvspace are the reverse.
const std::set<int> defaultmulti
    = { kestrine::csetpath, kestrine::cpath, kestrine::csoundcard, kestrine::csstore, kestrine::cstacker };

// Every code of the table: the defaults, plus use for the codes named, plus
// required for the codes named in [REQUIRED]; found always clear.
void expect_flags(const std::set<int>& use, const std::set<int>& required, const std::string& what)
{
    // Codes count from 1, so slot 0 is not looked at. Checking every code, not only those named,
    // also catches a key that sets a flag too many.
    for (int code = 1; code <= kestrine::maxchecks; ++code) {
        const auto& e = list[code];
        // A required code is always in use as well, so callers list it in required only; use is
        // for codes that are in use and not required.
        bool wantuse = defaultuse.count(code) || use.count(code) || required.count(code);
        EXPECT_EQ(e.use, wantuse) << what << ": use of code " << code;
        EXPECT_EQ(e.required, required.count(code) != 0) << what << ": required of code " << code;
        EXPECT_EQ(e.multi, defaultmulti.count(code) != 0) << what << ": multi of code " << code;
        EXPECT_FALSE(e.found) << what << ": found of code " << code;
    }
}

// A copy of one record in plain values, used both for what was read and for what is expected.
struct Record {
    searcharr name;
    searcharr directory;
    std::string id;
};

// The records between the head and the end record; checks the list's frame.
std::vector<Record> records_of(const Settings& s, const std::string& what)
{
    std::vector<Record> result;
    EXPECT_NE(s.head, nullptr) << what;
    // EXPECT_NE does not leave the function, so without this return a missing list would be
    // dereferenced below.
    if (s.head == nullptr)
        return result;
    const searcharr start = entries({ "START", "START", "START", "START", "START" });
    const searcharr end = entries({ "END", "END", "END", "END", "END" });
    EXPECT_EQ(s.head->id, "START") << what;
    EXPECT_EQ(s.head->name, start) << what;
    EXPECT_EQ(s.head->directory, start) << what;
    prec record = s.head->next;
    // Stops on the record with no successor, which is checked as the end record and not returned.
    // With no sound cards head->next is already that record, and the result is empty.
    while (record != nullptr && record->next != nullptr) {
        result.push_back({ record->name, record->directory, record->id.str() });
        record = record->next;
    }
    EXPECT_NE(record, nullptr) << what << ": no end record";
    if (record != nullptr) {
        EXPECT_EQ(record->id, "END") << what;
        EXPECT_EQ(record->name, end) << what;
        EXPECT_EQ(record->directory, end) << what;
        EXPECT_EQ(s.current, record) << what << ": current rests on the end record";
    }
    return result;
}

// The brackets make empty slots visible: A, an empty entry and B give "[A][][B][][]".
std::string describe(const searcharr& list)
{
    std::string text;
    for (const auto& entry : list)
        text += "[" + entry.str() + "]";
    return text;
}

void expect_records(const Settings& s, const std::vector<Record>& expected, const std::string& what)
{
    auto got = records_of(s, what);
    // Must be an assert, since the loop indexes expected by the positions of got. It leaves only
    // this function; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, expected[i].id) << what << ": record " << i + 1;
        EXPECT_EQ(describe(got[i].name), describe(expected[i].name)) << what << ": names of record " << i + 1;
        EXPECT_EQ(describe(got[i].directory), describe(expected[i].directory))
            << what << ": directories of record " << i + 1;
    }
}

const std::vector<std::string> example_file = {
    "[KESTRINE_INI]",
    "[REQUIRED]",
    "HIMEM=YES",
    "EMM386=YES",
    "FILES=YES,MIN=30",
    "BUFFERS=YES,MIN=20",
    "STACKS=YES,MIN=9,256",
    "CDROM=YES,MIN=10",
    "MOUSE=YES",
    "* PROMPT=YES  (a comment: not read)",
    "[NOT_REQUIRED]",
    "SETVER=YES",
    "PATH=YES",
    "PROMPT=YES",
    "SETBLASTER=YES",
    "CHANGEDIR=YES,C:\\GAMES\\PLAY",
    "[SOUNDCARDS]",
    "* first card family",
    "SEARCH=AUDIO16,AUDIOPRO",
    "DIRECTORY=\\AUDIO16,\\AUDIOPRO",
    "ID=AUDIO",
    "SEARCH=WAVEMIX",
    "DIRECTORY=\\WAVE",
    "ID=WAVE",
};

using namespace kestrine;

TEST(Settings, Readini_ExampleFileInTheGameDirectory)
{
    IniPc pc;
    // The file lies in the game directory and nowhere else, so it is found only through the
    // current directory set on the next line.
    pc.ini(dos_lines(example_file), "\\GAMES\\PLAY");
    pc.pc.config.cd = "C:\\GAMES\\PLAY";
    Settings s = pc.read();
    ASSERT_EQ(s.exit_code, -1);
    // cprompt is in use but not required: its line under [REQUIRED] begins with * and is not read,
    // so only the one under [NOT_REQUIRED] counts. CDROM= sets two codes, ccdroma and ccdromc.
    expect_flags({ chimem, cemm386, cfiles, cbuffers, cstacks, ccdroma, ccdromc, cmouse, csetver, cpath,
                     cprompt, csetblaster },
        { chimem, cemm386, cfiles, cbuffers, cstacks, ccdroma, ccdromc, cmouse }, "example");
    EXPECT_EQ(s.minimums, (Minimums { 9, 256, 30, 20, 10 }));
    EXPECT_TRUE(s.change);
    EXPECT_EQ(s.changestr, "C:\\GAMES\\PLAY");
    expect_records(s,
        {
            { entries({ "AUDIO16", "AUDIOPRO" }), entries({ "\\AUDIO16", "\\AUDIOPRO" }), "AUDIO" },
            { entries({ "WAVEMIX" }), entries({ "\\WAVE" }), "WAVE" },
        },
        "example");
}

TEST(Settings, Readini_HeaderOnlyGivesTheDefaultsAndAnEmptyList)
{
    Settings s = read_lines({ "[KESTRINE_INI]" });
    ASSERT_EQ(s.exit_code, -1);
    expect_flags({}, {}, "header only");
    EXPECT_EQ(s.minimums, Minimums {});
    EXPECT_FALSE(s.change);
    EXPECT_EQ(s.changestr, "UNCHANGED") << "changestr is only set together with change";
    expect_records(s, {}, "header only");
}

TEST(Settings, Readini_ClearsTheWholeRuleTableFirst)
{
    IniPc pc;
    pc.ini(dos_lines({ "[KESTRINE_INI]" }));
    // Runs after the PC has started and just before readini, so each flag that is clear afterwards
    // was cleared by readini itself.
    Settings s = pc.read([] {
        for (auto& e : list)
            e = entry { true, true, true, true };
    });
    ASSERT_EQ(s.exit_code, -1);
    expect_flags({}, {}, "after a table with every flag set");
}

// use holds only the codes beyond the defaults and the required ones. A case names just the
// minimums it sets, and those left out are expected to be 0, not the start values in Settings.
struct KeyCase {
    std::vector<std::string> lines; // the file after its first line
    std::set<int> use;
    std::set<int> required;
    Minimums minimums {};
    std::vector<std::string> ids {}; // the records of [SOUNDCARDS]
};

void run_key_cases(const std::vector<KeyCase>& cases)
{
    for (const auto& c : cases) {
        std::vector<std::string> lines = { "[KESTRINE_INI]" };
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        const std::string what = joined(c.lines);
        Settings s = read_lines(lines);
        // Ends the whole run of cases at the first file that is refused, since flags and records
        // mean nothing after an error.
        ASSERT_EQ(s.exit_code, -1) << what;
        expect_flags(c.use, c.required, what);
        EXPECT_EQ(s.minimums, c.minimums) << what;
        std::vector<std::string> ids;
        // records_of also checks the start and end records, so every case tests the frame of the
        // list even when no ids are expected.
        for (const auto& record : records_of(s, what))
            ids.push_back(record.id);
        EXPECT_EQ(ids, c.ids) << what;
    }
}

TEST(Settings, Readini_KeyLines)
{
    // A key counts wherever it stands in the line, so ;HIMEM=YES still sets it, while a * drops
    // the line. YES must be there too: HIMEM= alone sets nothing. MIN=$14 is hexadecimal and gives
    // 20. A later minimum replaces the earlier one, but a line without MIN leaves it, so FILES=YES
    // after MIN=40 keeps 40.
    run_key_cases({
        { { "[REQUIRED]", "HIMEM=NO" }, {}, {} },
        { { "[REQUIRED]", "himem = yes" }, {}, { chimem } },
        { { "[REQUIRED]", "*HIMEM=YES" }, {}, {} },
        { { "[REQUIRED]", "  *  HIMEM=YES  " }, {}, {} },
        { { "[REQUIRED]", ";HIMEM=YES" }, {}, { chimem } },
        { { "[REQUIRED]", "HIMEM=" }, {}, {} },
        { { "[REQUIRED]", "YES" }, {}, {} },
        { { "[REQUIRED]", "", "   ", "NOTAKEY=YES" }, {}, {} },
        { { "[REQUIRED]", "EMM386=YES", "SETVER=YES", "LASTDRIVE=YES", "VESA=YES" }, {},
            { cemm386, csetver, clastdrive, cvesa } },
        { { "[REQUIRED]", "MOUSE=YES", "PROMPT=YES", "SETBLASTER=YES", "SETSOUND=YES" }, {},
            { cmouse, cprompt, csetblaster, csetsound } },
        { { "[REQUIRED]", "SETPATH=YES" }, {}, { csetpath } },
        { { "[REQUIRED]", "PATH=YES" }, {}, { cpath } },
        { { "[REQUIRED]", "SET PATH = YES" }, {}, { csetpath } },
        // The first key of the table found anywhere in the line decides.
        { { "[REQUIRED]", "MOUSE=YES HIMEM=YES" }, {}, { chimem } },
        { { "[REQUIRED]", "FILES=YES,MIN=30" }, {}, { cfiles }, { .filesmin = 30 } },
        { { "[REQUIRED]", "BUFFERS=YES,MIN=$14" }, {}, { cbuffers }, { .buffersmin = 20 } },
        { { "[REQUIRED]", "FILES=YES,MIN=-5" }, {}, { cfiles }, { .filesmin = -5 } },
        { { "[REQUIRED]", "FILES=YES,MIN=32767", "BUFFERS=YES,MIN=-32768" }, {}, { cfiles, cbuffers },
            { .filesmin = 32767, .buffersmin = -32768 } },
        { { "[REQUIRED]", "STACKS=YES,MIN=9,256" }, {}, { cstacks }, { .stacksmin1 = 9, .stacksmin2 = 256 } },
        { { "[REQUIRED]", "STACKS=YES,MIN=9" }, {}, { cstacks }, { .stacksmin1 = 9 } },
        { { "[REQUIRED]", "FILES=YES,MIN=40", "FILES=YES,MIN=30" }, {}, { cfiles }, { .filesmin = 30 } },
        { { "[REQUIRED]", "FILES=YES,MIN=40", "FILES=YES" }, {}, { cfiles }, { .filesmin = 40 } },
        // Minimums on keys that keep none are read and dropped.
        { { "[REQUIRED]", "HIMEM=YES,MIN=5,6", "MOUSE=YES,MIN=7" }, {}, { chimem, cmouse } },
        { { "[REQUIRED]", "FILES=YES,MIN=5,6" }, {}, { cfiles }, { .filesmin = 5 } },
        { { "[NOT_REQUIRED]", "CDROM=YES,MIN=10" }, {}, {} }, // no [REQUIRED]: nothing is read
        { { "[REQUIRED]", "[NOT_REQUIRED]", "CDROM=YES,MIN=10" }, { ccdroma, ccdromc }, {},
            { .cdrommin = 10 } },
        { { "[REQUIRED]", "CDROM=YES" }, {}, { ccdroma, ccdromc } },
        { { "[REQUIRED]", "[NOT_REQUIRED]", "MOUSE=YES", "STACKS=YES,MIN=3,128" }, { cmouse, cstacks }, {},
            { .stacksmin1 = 3, .stacksmin2 = 128 } },
        // A code named in both sections keeps required.
        { { "[REQUIRED]", "MOUSE=YES", "[NOT_REQUIRED]", "MOUSE=YES" }, {}, { cmouse } },
        { { "[REQUIRED]", "REBOOT=YES", "[NOT_REQUIRED]", "REBOOT=YES" }, {}, {} },
    });
}

// The reader's keys in the order it tests them, each with the codes it sets:
// each key alone sets its codes, and of two neighbours in one line the first
// wins, which pins the whole order.
TEST(Settings, Readini_EveryKeyInItsTestOrder)
{
    struct Key {
        std::string key;
        std::set<int> codes;
    };
    const Key keys[] = {
        { "HIMEM=", { chimem } },
        { "EMM386=", { cemm386 } },
        { "SETVER=", { csetver } },
        { "CDROM=", { ccdroma, ccdromc } },
        { "FILES=", { cfiles } },
        { "BUFFERS=", { cbuffers } },
        { "LASTDRIVE=", { clastdrive } },
        { "VESA=", { cvesa } },
        { "MOUSE=", { cmouse } },
        { "SETPATH=", { csetpath } },
        { "PATH=", { cpath } },
        { "PROMPT=", { cprompt } },
        { "SETBLASTER=", { csetblaster } },
        { "SETSOUND=", { csetsound } },
        { "STACKS=", { cstacks } },
        { "REBOOT=", {} },
    };
    std::vector<KeyCase> cases;
    // The 16 keys give 31 cases, 16 alone and 15 pairs. A pair puts the later key first in the
    // line, so the place in the line cannot be what decides: "EMM386=YES HIMEM=YES" must set
    // chimem only. The pair "PATH=YES SETPATH=YES" must set csetpath, whose key contains PATH= and
    // so has to be tested before it.
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        cases.push_back({ { "[REQUIRED]", keys[i].key + "YES" }, {}, keys[i].codes });
        if (i + 1 < std::size(keys))
            cases.push_back(
                { { "[REQUIRED]", keys[i + 1].key + "YES " + keys[i].key + "YES" }, {}, keys[i].codes });
    }
    run_key_cases(cases);
}

TEST(Settings, Readini_SectionHeaders)
{
    // The sections come in one fixed order, and inside a section only the header of the next one
    // counts. With [SOUNDCARDS] straight after [REQUIRED], SEARCH=X and ID=X are still lines of
    // [REQUIRED] and give no record; the [NOT_REQUIRED] that follows is then recognised, so
    // MOUSE=YES is in use without being required. Once in [SOUNDCARDS] the key lines set no flags,
    // and a second [REQUIRED] does not lead back.
    run_key_cases({
        // Without an exact [REQUIRED] header the rest of the file is ignored.
        { { "HIMEM=YES" }, {}, {} },
        { { "[required]", "HIMEM=YES", "[NOT_REQUIRED]", "MOUSE=YES", "[SOUNDCARDS]", "SEARCH=A", "ID=A" },
            {}, {} },
        { { "[REQUIRED] ", "HIMEM=YES" }, {}, {} },
        { { " [REQUIRED]", "HIMEM=YES" }, {}, {} },
        // Lines before the header are skipped.
        { { "HIMEM=YES", "junk", "[REQUIRED]", "MOUSE=YES" }, {}, { cmouse } },
        // The later headers are recognised after upper-casing and space removal.
        { { "[REQUIRED]", " [ not_required ] ", "MOUSE=YES", "[sound cards]", "SEARCH=A", "ID=A" },
            { cmouse }, {}, {}, { "A" } },
        // Out of order: a header is then no header.
        { { "[NOT_REQUIRED]", "SETVER=YES", "[REQUIRED]", "HIMEM=YES" }, {}, { chimem } },
        { { "[REQUIRED]", "[SOUNDCARDS]", "SEARCH=X", "ID=X", "[NOT_REQUIRED]", "MOUSE=YES" }, { cmouse },
            {} },
        { { "[REQUIRED]", "[NOT_REQUIRED]", "[SOUNDCARDS]", "MOUSE=YES", "[REQUIRED]", "HIMEM=YES" }, {},
            {} },
        { { "[REQUIRED]", "HIMEM=YES", "[SOUNDCARDS]", "SEARCH=X", "ID=X" }, {}, { chimem } },
        { { "[REQUIRED]", "[NOT_REQUIRED]", "[NOT_REQUIRED]", "MOUSE=YES" }, { cmouse }, {} },
        { { "[REQUIRED]", "[NOT_REQUIRED]", "[SOUNDCARDS]", "HIMEM=YES", "ID=K" }, {}, {}, {}, { "K" } },
        // Ctrl-Z ends the file.
        { { "[REQUIRED]", "HIMEM=YES", "\x1a", "MOUSE=YES" }, {}, { chimem } },
        { { "[REQUIRED]", "HIMEM=YES\x1aMOUSE=YES" }, {}, { chimem } },
    });
}

TEST(Settings, Readini_MinSeparatorIsAnyCharacter_Quirk)
{
    // The character after MIN is skipped whatever it is: spaces go before the
    // test, so "MIN 30" reads as MIN30 and the 3 is lost.
    run_key_cases({
        { { "[REQUIRED]", "FILES=YES MIN 30" }, {}, { cfiles }, { .filesmin = 0 } },
        { { "[REQUIRED]", "FILES=YES,MIN:30" }, {}, { cfiles }, { .filesmin = 30 } },
    });
}

TEST(Settings, Readini_ChangeDirectory)
{
    struct Case {
        std::vector<std::string> lines;
        bool change;
        const char* changestr;
    };
    // An expected false also shows readini's reset, since Settings starts with change set to true.
    // YES without a directory is still a change, to an empty string, and of two such lines the
    // later one wins.
    const Case cases[] = {
        { { "[REQUIRED]", "CHANGEDIR=YES,c:\\games" }, true, "C:\\GAMES" },
        { { "[REQUIRED]", "[NOT_REQUIRED]", "CHANGEDIR = YES , C:\\GAMES\\FLY" }, true, "C:\\GAMES\\FLY" },
        { { "[REQUIRED]", "CHANGEDIR=YES" }, true, "" },
        { { "[REQUIRED]", "CHANGEDIR=NO,C:\\GAMES" }, false, "UNCHANGED" },
        { { "[REQUIRED]", "CHANGEDIR=YES,C:\\ONE", "CHANGEDIR=YES,C:\\TWO" }, true, "C:\\TWO" },
        // REBOOT= is tested first: the line changes nothing.
        { { "[REQUIRED]", "CHANGEDIR=YES,C:\\GAMES REBOOT=YES" }, false, "UNCHANGED" },
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines = { "[KESTRINE_INI]" };
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        Settings s = read_lines(lines);
        ASSERT_EQ(s.exit_code, -1) << joined(c.lines);
        EXPECT_EQ(s.change, c.change) << joined(c.lines);
        EXPECT_EQ(s.changestr.str(), c.changestr) << joined(c.lines);
    }
}

TEST(Settings, Readini_SoundCardRecords)
{
    struct Case {
        std::vector<std::string> lines; // the lines of [SOUNDCARDS]
        std::vector<Record> records;
    };
    // An ID= line makes a record from the two lists as they stand at that moment, so SEARCH=X
    // without an ID= makes none. A * anywhere drops the line: after SEARCH=B* and DIRECTORY=\*
    // only SEARCH=C counts, and record 3 has C and no directory. Entries are cut to 20 characters,
    // A to T, and identifiers to 25, A to Y.
    const Case cases[] = {
        { { "SEARCH=A,B,C,D,E,F", "ID=X" }, { { entries({ "A", "B", "C", "D", "E" }), {}, "X" } } },
        { { "DIRECTORY=\\X", "ID=Y" }, { { {}, entries({ "\\X" }), "Y" } } },
        // A list a block does not give again keeps the entries of the block before.
        { { "SEARCH=A", "DIRECTORY=\\A", "ID=1", "SEARCH=B", "ID=2" },
            { { entries({ "A" }), entries({ "\\A" }), "1" },
                { entries({ "B" }), entries({ "\\A" }), "2" } } },
        // An ID= line before any list gives a record that can never match.
        { { "ID=FIRST", "SEARCH=A", "ID=2" }, { { {}, {}, "FIRST" }, { entries({ "A" }), {}, "2" } } },
        { { "* SEARCH=A", "SEARCH=B*", "DIRECTORY=\\*", "SEARCH=C", "", "   ", "NOTAKEY=1", "HIMEM=YES",
              "ID=3" },
            { { entries({ "C" }), {}, "3" } } },
        { { "search = audio16 , mixer", "directory= \\audio16", "id = sb 16" },
            { { entries({ "AUDIO16", "MIXER" }), entries({ "\\AUDIO16" }), "SB16" } } },
        { { "SEARCH=ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ID=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123" },
            { { entries({ "ABCDEFGHIJKLMNOPQRST" }), {}, "ABCDEFGHIJKLMNOPQRSTUVWXY" } } },
        { { "SEARCH=A,,B,", "ID=E" }, { { entries({ "A", "", "B", "" }), {}, "E" } } },
        { { "SEARCH=", "DIRECTORY=", "ID=" }, { { {}, {}, "" } } },
        // SEARCH= is tested before ID=, so this line completes no record.
        { { "SEARCH=X,ID=Y", "ID=Z" }, { { entries({ "X", "ID=Y" }), {}, "Z" } } },
        { { "SEARCH=X" }, {} },
    };
    for (const auto& c : cases) {
        // All three headers are needed, because [SOUNDCARDS] is recognised only after
        // [NOT_REQUIRED].
        std::vector<std::string> lines = { "[KESTRINE_INI]", "[REQUIRED]", "[NOT_REQUIRED]", "[SOUNDCARDS]" };
        lines.insert(lines.end(), c.lines.begin(), c.lines.end());
        Settings s = read_lines(lines);
        ASSERT_EQ(s.exit_code, -1) << joined(c.lines);
        expect_records(s, c.records, joined(c.lines));
        // One case has HIMEM=YES among its sound card lines; it must not reach the rule table.
        expect_flags({}, {}, joined(c.lines));
    }
}

TEST(Settings, Readini_ReadsLongLinesCutTo255)
{
    const std::string filler(1000, 'X');
    // The cut comes before the spaces are removed. "FILES=YES" and 1000 spaces fill the 255
    // characters, so MIN=30 is lost; with the spaces taken out first it would have been read as
    // 30. The key and YES stand before the cut, so cfiles is still required.
    Settings s = read_lines({
        "[KESTRINE_INI]",
        filler,
        "[REQUIRED]",
        filler,
        "MOUSE=YES" + filler,
        "FILES=YES" + std::string(1000, ' ') + ",MIN=30", // the minimum lies beyond the cut
        "[NOT_REQUIRED]",
        "SETVER=YES",
        "[SOUNDCARDS]",
        "SEARCH=" + filler,
        "ID=LONG" + filler,
    });
    ASSERT_EQ(s.exit_code, -1);
    expect_flags({ csetver }, { cmouse, cfiles }, "long lines");
    EXPECT_EQ(s.minimums, Minimums {});
    // The cut line still runs past both field sizes: 20 X for the entry, and for the identifier
    // LONG with 21 X, 25 characters together.
    expect_records(
        s, { { entries({ std::string(20, 'X') }), {}, "LONG" + std::string(21, 'X') } }, "long lines");

    // The first line must be the header and nothing more, so text after it makes the file unusable
    // even though the line begins correctly.
    Settings longheader = read_lines({ "[KESTRINE_INI]" + filler });
    EXPECT_EQ(longheader.exit_code, 1);
}

TEST(Settings, Readini_TwoHundredRecordsInFileOrder)
{
    std::vector<std::string> lines = { "[KESTRINE_INI]", "[REQUIRED]", "[NOT_REQUIRED]", "[SOUNDCARDS]" };
    std::vector<Record> expected;
    for (int n = 1; n <= 200; ++n) {
        char tag[8];
        // Three digits with leading zeros and the X behind them make every name different, and
        // none is part of another: C001X, C002X, up to C200X.
        std::snprintf(tag, sizeof tag, "%03d", n);
        lines.push_back(std::string("SEARCH=C") + tag + "X,S" + tag + "X");
        lines.push_back(std::string("DIRECTORY=\\D") + tag + "X");
        lines.push_back(std::string("ID=CARD") + tag);
        expected.push_back({ entries({ std::string("C") + tag + "X", std::string("S") + tag + "X" }),
            entries({ std::string("\\D") + tag + "X" }), std::string("CARD") + tag });
    }
    Settings s = read_lines(lines);
    ASSERT_EQ(s.exit_code, -1);
    expect_records(s, expected, "200 records");

    // The path holds the directory of record 200 and the name of record 199, so the name and
    // directory searches must each stop on a record of their own. Counted from 0 these are
    // expected[199] and expected[198].
    Line cleanstr = "C:\\D200X\\C199X.EXE", normstr = cleanstr;
    searcharr soundstr1 {}, soundstr2 {};
    bool foundsound = false;
    EXPECT_TRUE(issoundcard(cleanstr, normstr, soundstr1, soundstr2, foundsound, s.head, s.current));
    EXPECT_EQ(soundstr1, expected[198].name);
    EXPECT_EQ(soundstr2, expected[199].directory);
}

// A record with the same two lists as one before it can never be found first:
// blocks given again and again are held once, the first time each comes.
TEST(Settings, Readini_ARecordGivenAgainIsHeldOnce)
{
    std::vector<std::string> lines = { "[KESTRINE_INI]", "[REQUIRED]", "[NOT_REQUIRED]", "[SOUNDCARDS]" };
    // Lists carry over from one ID= line to the next, so one round gives four pairs: A with \A, B
    // with \A, B with \B and A with \B. The next round starts again from A with \A, and the 4000
    // ID= lines of all rounds leave four records.
    for (int copy = 0; copy < 1000; ++copy) {
        for (const char* line : { "SEARCH=A", "DIRECTORY=\\A", "ID=1", "SEARCH=B", "ID=2", "DIRECTORY=\\B",
                 "ID=3", "SEARCH=A", "ID=4" })
            lines.push_back(line);
    }
    Settings s = read_lines(lines);
    ASSERT_EQ(s.exit_code, -1);
    expect_records(s,
        { { entries({ "A" }), entries({ "\\A" }), "1" }, { entries({ "B" }), entries({ "\\A" }), "2" },
            { entries({ "B" }), entries({ "\\B" }), "3" }, { entries({ "A" }), entries({ "\\B" }), "4" } },
        "blocks given 1000 times");
}

// The settings file cannot be used: the screen is cleared to black, the
// message is written in white, a key ends the run with exit code 1.
TEST(Settings, Readini_UnreadableFileScreen)
{
    struct Case {
        const char* what;
        std::string content; // empty with missing: no file at all
        bool missing = false;
        std::string directory = "";
    };
    // The header has to match exactly, in case and in spaces, on the very first line. The binary
    // case gives its length of 13, because the text begins with a zero byte and would otherwise
    // end there.
    const Case cases[] = {
        { "no file", "", true },
        { "file elsewhere than the current directory", dos_lines(example_file), false, "\\GAMES" },
        { "empty file", "" },
        { "mixed case", dos_lines({ "[Kestrine_Ini]", "[REQUIRED]" }) },
        { "trailing space", dos_lines({ "[KESTRINE_INI] ", "[REQUIRED]" }) },
        { "leading space", dos_lines({ " [KESTRINE_INI]" }) },
        { "header not first", dos_lines({ "", "[KESTRINE_INI]" }) },
        { "Ctrl-Z first", "\x1a[KESTRINE_INI]\r\n" },
        { "binary", std::string("\x00\xff\x13\x10garbage\r\n", 13) },
    };
    for (const auto& c : cases) {
        IniPc pc;
        if (!c.missing)
            pc.ini(c.content, c.directory);
        // Paints the screen blue and leaves yellow text on row 10, so that the black background,
        // the white message and the empty rows checked below can only come from the error screen.
        Settings s = pc.read([] {
            crt::textbackground(crt::Blue);
            crt::textcolor(crt::Yellow);
            crt::clrscr();
            crt::gotoxy(3, 10);
            crt::write("EARLIER TEXT");
        });
        EXPECT_EQ(s.exit_code, 1) << c.what;
        auto shots = pc.screens();
        // front() needs an element, so a run that never waited for a key must stop here.
        ASSERT_FALSE(shots.empty()) << c.what << ": no wait for a key";
        // The first snapshot is taken while the error screen waits for its key.
        const Snapshot& shot = shots.front();
        ASSERT_EQ(shot.rows.size(), 25u) << c.what;
        ASSERT_EQ(shot.bg.size(), 25u) << c.what;
        const std::string message = "Unable to read kestrine.ini";
        // The message has 27 characters, so 53 spaces fill the rest of the 80 columns.
        EXPECT_EQ(shot.rows[0], message + std::string(80 - message.size(), ' ')) << c.what;
        EXPECT_EQ(shot.fg[0].substr(0, message.size()), std::string(message.size(), 'F')) << c.what;
        for (int row = 1; row < 25; ++row)
            EXPECT_EQ(shot.rows[row], std::string(80, ' ')) << c.what << ": row " << row + 1;
        for (int row = 0; row < 25; ++row)
            EXPECT_EQ(shot.bg[row], std::string(80, '0')) << c.what << ": background of row " << row + 1;
        EXPECT_EQ(shot.y, 2) << c.what << ": the message is a whole line";
        EXPECT_EQ(shot.x, 1) << c.what;
    }
}

// A minimum that is no number: the message at the cursor, in the colours in
// force, the screen otherwise as it was; a key ends the run with exit code 1.
TEST(Settings, Readini_InvalidMinimumScreen)
{
    // A $ or a + needs digits after it, and the numbers must fit 16 bits, so 32768 and -32769 each
    // lie one step outside. STACKS=YES,MIN,256 fails although another character may follow MIN:
    // the comma also divides the two numbers, and the first is then empty. In the last case the
    // line is cut at its first MIN, which leaves ADMIN as the number.
    const std::vector<std::vector<std::string>> cases = {
        { "[REQUIRED]", "FILES=YES,MIN=3O" }, // letter O
        { "[REQUIRED]", "HIMEM=YES,MIN=X" }, // although HIMEM= keeps no minimum
        { "[REQUIRED]", "FILES=YES,MIN=" },
        { "[REQUIRED]", "FILES=YES,MIN" },
        { "[REQUIRED]", "STACKS=YES,MIN=9," },
        { "[REQUIRED]", "STACKS=YES,MIN=,256" },
        { "[REQUIRED]", "STACKS=YES,MIN,256" },
        { "[REQUIRED]", "STACKS=YES,MIN=9,2,5" },
        { "[REQUIRED]", "FILES=YES,MIN=32768" }, // outside 16 bits
        { "[REQUIRED]", "FILES=YES,MIN=-32769" },
        { "[REQUIRED]", "FILES=YES,MIN=99999999999999999999" },
        { "[REQUIRED]", "FILES=YES,MIN=$" },
        { "[REQUIRED]", "FILES=YES,MIN=$G" },
        { "[REQUIRED]", "FILES=YES,MIN=+" },
        { "[REQUIRED]", "[NOT_REQUIRED]", "CDROM=YES,MIN=1X" },
        { "[REQUIRED]", "MOUSE=YES", "FILES=NO", "FILES=YES,MIN=ADMIN" },
    };
    for (const auto& lines : cases) {
        std::vector<std::string> file = { "[KESTRINE_INI]" };
        file.insert(file.end(), lines.begin(), lines.end());
        IniPc pc;
        pc.ini(dos_lines(file));
        // Leaves text on row 3 and the cursor at column 5 of row 7, in yellow on blue. The message
        // must start at that cursor in those colours, and the earlier text must survive.
        Settings s = pc.read([] {
            crt::textbackground(crt::Blue);
            crt::textcolor(crt::Yellow);
            crt::gotoxy(1, 3);
            crt::write("EARLIER");
            crt::gotoxy(5, 7);
        });
        const std::string what = joined(lines);
        EXPECT_EQ(s.exit_code, 1) << what;
        auto shots = pc.screens();
        ASSERT_FALSE(shots.empty()) << what << ": no wait for a key";
        const Snapshot& shot = shots.front();
        ASSERT_EQ(shot.rows.size(), 25u) << what;
        const std::string message = "Error in ini file";
        // Rows and columns of a snapshot count from 0 here, so column 5 of row 7 is index 4 of
        // rows[6].
        EXPECT_EQ(shot.rows[6].substr(4, message.size()), message) << what;
        EXPECT_EQ(shot.fg[6].substr(4, message.size()), std::string(message.size(), 'E')) << what;
        EXPECT_EQ(shot.bg[6].substr(4, message.size()), std::string(message.size(), '1')) << what;
        EXPECT_EQ(shot.rows[2].substr(0, 7), "EARLIER") << what << ": the screen is not cleared";
        EXPECT_EQ(shot.y, 7) << what << ": no line end";
        // The message has 17 characters and starts in column 5, so the cursor rests in column 22
        // of the same row.
        EXPECT_EQ(shot.x, 5 + static_cast<int>(message.size())) << what;
    }
}

// Garbage of every kind ends in the defaults, a record list, or one of the two
// error screens, never in a crash.
TEST(Settings, Readini_GarbageNeverCrashes)
{
    const char* tokens[] = { "[KESTRINE_INI]", "[REQUIRED]", "[NOT_REQUIRED]", "[SOUNDCARDS]",
        "HIMEM=", "STACKS=", "CHANGEDIR=", "YES", "MIN", ",", "=", "$", "-", "9",
        "SEARCH=", "DIRECTORY=", "ID=", "*", " ", "\r\n", "\r", "\n", "\x1a", "END" };
    // A fixed seed gives the same 40 files on every run, so a failing round can be run again.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        // The product wraps at 32 bits, which is defined for unsigned numbers. The upper half is
        // returned because the low bits of such a generator repeat after a short period.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 40; ++round) {
        // Even rounds open [REQUIRED] so that the tokens reach the key lines. Odd rounds stop
        // after the first header, and the content has to supply the section itself.
        std::string content = round % 2 == 0 ? "[KESTRINE_INI]\r\n[REQUIRED]\r\n" : "[KESTRINE_INI]\r\n";
        for (int piece = 0; piece < 600; ++piece) {
            // Rounds 3, 7, 11 and so on use any byte at all, zero bytes and Ctrl-Z included; the
            // others string together tokens the reader knows.
            if (round % 4 == 3)
                content += static_cast<char>(next() & 0xFF);
            else
                content += tokens[next() % std::size(tokens)];
        }
        IniPc pc;
        pc.ini(content);
        Settings s = pc.read();
        // read() scripts a single key, enough for one error screen. A second wait would find the
        // script empty and end the run with another code.
        EXPECT_TRUE(s.exit_code == -1 || s.exit_code == 1) << "round " << round << ": exit " << s.exit_code;
        // Called for its checks only: even after garbage the list must run from the start record
        // to the end record, with current on the latter.
        if (s.exit_code == -1)
            records_of(s, "round " + std::to_string(round));
    }
}

struct MinCase {
    const char* loadstr; // as readini hands it over: upper case, no spaces
    std::int16_t num;
    Minimums expected;
};

TEST(Settings, Maketrue_ReadsTheMinimumPart)
{
    // Five different values, so a minimum stored in the wrong place or changed without need shows
    // in the comparison.
    const Minimums before { 1, 2, 3, 4, 5 };
    // The number of CDROM= is kept for ccdroma only; with ccdromc the same line changes nothing.
    // For cstacks a MIN with one number sets the second to 0 and does not leave the 2 that was
    // there, while a line without MIN leaves both. The character after MIN is skipped, so YESMIN30
    // gives 0, and $1F gives 31.
    const MinCase cases[] = {
        { "FILES=YES,MIN=30", cfiles, { 1, 2, 30, 4, 5 } },
        { "BUFFERS=YES,MIN=20", cbuffers, { 1, 2, 3, 20, 5 } },
        { "CDROM=YES,MIN=10", ccdroma, { 1, 2, 3, 4, 10 } },
        { "CDROM=YES,MIN=10", ccdromc, before },
        { "STACKS=YES,MIN=9,256", cstacks, { 9, 256, 3, 4, 5 } },
        { "STACKS=YES,MIN=9", cstacks, { 9, 0, 3, 4, 5 } },
        { "STACKS=YES", cstacks, before },
        { "FILES=YESMIN30", cfiles, { 1, 2, 0, 4, 5 } },
        { "FILES=YES,MIN=$1F", cfiles, { 1, 2, 31, 4, 5 } },
        { "FILES=YES,MIN=+7", cfiles, { 1, 2, 7, 4, 5 } },
        { "FILES=YES,MIN=30,40", cfiles, { 1, 2, 30, 4, 5 } },
        // Everything before the first MIN goes, commas included.
        { "STACKS=YES,9,MIN=8,128", cstacks, { 8, 128, 3, 4, 5 } },
        { "HIMEM=YES,MIN=5", chimem, before },
    };
    for (const auto& c : cases) {
        // The rule table is global, so the flags of the case before must be cleared or the checks
        // of use and required would prove nothing.
        set_defaults();
        Minimums m = before;
        // The 2 stands for the second section, so the code comes into use but must not become
        // required.
        maketrue(Line(c.loadstr), c.num, 2, m.stacksmin1, m.stacksmin2, m.filesmin, m.buffersmin, m.cdrommin);
        EXPECT_EQ(m, c.expected) << "loadstr: " << c.loadstr << ", code " << c.num;
        EXPECT_TRUE(list[c.num].use) << c.loadstr;
        EXPECT_FALSE(list[c.num].required) << c.loadstr;
    }
}

TEST(Settings, Maketrue_SetsRequiredOnlyForTheFirstSection)
{
    Minimums m;
    // Called once for both lines: the second maketrue must not disturb the flags the first has
    // set.
    set_defaults();
    maketrue(Line("HIMEM=YES"), chimem, 1, m.stacksmin1, m.stacksmin2, m.filesmin, m.buffersmin, m.cdrommin);
    maketrue(Line("MOUSE=YES"), cmouse, 2, m.stacksmin1, m.stacksmin2, m.filesmin, m.buffersmin, m.cdrommin);
    EXPECT_TRUE(list[chimem].use);
    EXPECT_TRUE(list[chimem].required);
    EXPECT_TRUE(list[cmouse].use);
    EXPECT_FALSE(list[cmouse].required);
    EXPECT_FALSE(list[cmouse].multi);
}

TEST(Settings, Parsesearch_FillsUpToFiveEntries)
{
    struct Case {
        const char* loadstr;
        searcharr expected;
    };
    // An entry is cut to 20 characters, but the next one still starts after the comma, so B stays
    // second. Entries after the fifth are dropped. SEARCH= has 7 characters, and 7 are cut from
    // the front even when the key stands later: XSEARCH=A loses XSEARCH and leaves "=A".
    const Case cases[] = {
        { "SEARCH=A,B,C,D,E,F", entries({ "A", "B", "C", "D", "E" }) },
        { "SEARCH=A,B,C,D,E,F,G", entries({ "A", "B", "C", "D", "E" }) },
        { "SEARCH=A,B,C,D,E", entries({ "A", "B", "C", "D", "E" }) },
        { "DIRECTORY=\\X", entries({ "\\X" }) },
        { "DIRECTORY=\\A,\\B", entries({ "\\A", "\\B" }) },
        { "SEARCH=,A", entries({ "", "A" }) },
        { "SEARCH=A,", entries({ "A", "" }) },
        { "SEARCH=", {} },
        { "SEARCH=123456789012345678901234,B", entries({ "12345678901234567890", "B" }) },
        { "*SEARCH=A", {} },
        { "ID=A", {} },
        // The key is cut off by its length, wherever it stands in the line.
        { "XSEARCH=A", entries({ "=A" }) },
    };
    for (const auto& c : cases) {
        // Filled with old entries to show that the whole array is emptied first, also for
        // *SEARCH=A and ID=A, which give no entries.
        searcharr temparr = entries({ "OLD", "OLD", "OLD", "OLD", "OLD" });
        parsesearch(Line(c.loadstr), temparr);
        EXPECT_EQ(describe(temparr), describe(c.expected)) << "loadstr: " << c.loadstr;
    }
}

TEST(Settings, Finddir_TakesTheLineAfterItsFourteenthCharacter)
{
    struct Case {
        const char* loadstr;
        const char* changestr;
    };
    // CHANGEDIR=YES has 13 characters. The 14th is skipped whatever it is, so an X does as well as
    // a comma, and the directory starts at the 15th. A shorter line gives an empty directory.
    const Case cases[] = {
        { "CHANGEDIR=YES,C:\\GAMES", "C:\\GAMES" },
        { "CHANGEDIR=YESXC:\\GAMES", "C:\\GAMES" },
        { "CHANGEDIR=YES", "" },
        { "", "" },
    };
    for (const auto& c : cases) {
        Line changestr = "OLD";
        bool change = false;
        finddir(Line(c.loadstr), changestr, change);
        // Set even for an empty line: finddir does not look for the key or for YES, so its caller
        // has to do that first.
        EXPECT_TRUE(change) << c.loadstr;
        EXPECT_EQ(changestr.str(), c.changestr) << "loadstr: " << c.loadstr;
    }
}

} // namespace
