// kestrine --explain: the text and JSON forms on a small PC, its failures, that
// it changes nothing, and that the files it prints are the files a real run
// writes, on a table of PCs in both modes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/bootpc.h"
#include "e2e/harness.h"
#include "platform/cp437.h"

namespace {

using e2e::dos_lines;
using e2e::TempPc;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Every file below a folder with its content: what "nothing changed" compares.
std::map<std::string, std::string> tree(const fs::path& root)
{
    // A map is sorted by name, so two snapshots compare equal whatever order the file system lists
    // its entries in.
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(item.path(), root).string();
        if (item.is_directory()) {
            // The trailing slash keeps a folder apart from an empty file of the same name, and
            // lets a new or vanished empty folder show up as a change.
            files[name + "/"] = "";
            continue;
        }
        std::ifstream file(item.path(), std::ios::binary);
        std::ostringstream data;
        data << file.rdbuf();
        files[name] = data.str();
    }
    return files;
}

// The bytes the text form prints for one new file, after its heading.
std::string printed_file(const std::string& out, const std::string& target)
{
    // The newline in front ties the heading to the start of a line, so the same words inside a
    // printed file's line do not match.
    const std::string heading = "\nNew " + target + ", ";
    auto at = out.find(heading);
    // No start-up file reads like this, so a missing heading fails the caller's comparison with a
    // readable value.
    if (at == std::string::npos)
        return "<no " + target + ">";
    auto bytes = out.find(" bytes:\n", at);
    // The count stands between the last ", " and " bytes:". For a heading ending in ", 312 bytes:"
    // the substring is "312", the 2 skipping the comma and the space.
    auto comma = out.rfind(", ", bytes);
    std::size_t count = std::stoul(out.substr(comma + 2, bytes - comma - 2));
    // The marker " bytes:\n" is 8 characters long. Taking exactly the announced number of bytes
    // keeps blank lines and odd endings in the content, with no need for an end mark.
    return out.substr(bytes + 8, count);
}

// The demo PC's C: on a PC of its own, A: an empty floppy.
void put_demo(TempPc& pc)
{
    // A copy, so that tests can edit or delete start-up files without touching the source tree.
    fs::copy(fs::path(e2e::source_dir()) / "examples/demo-pc/C", pc.drive('C'), fs::copy_options::recursive);
    pc.drive('A');
}

// The folder the program starts in, which is also where it looks for KESTRINE.INI, as the JSON
// test checks.
const std::string demo_cd = "--cd=C:\\GAMES\\PLAY";

TEST(Explain, Text_DemoPc_EveryLineWithItsFateAndReason)
{
    TempPc pc;
    put_demo(pc);
    // Taken once the PC is complete and before the run, so a difference afterwards can only come
    // from the run.
    auto before = tree(pc.root());
    e2e::Run run = pc.run({ demo_cd, "--explain" });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string& out = run.out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "piped: no colours";
    for (const char* text : {
             "C:\\CONFIG.SYS, 13 lines, for A:\\CONFIG.SYS\n",
             "    2 rewritten DEVICE=C:\\DOS\\HIMEM.SYS\n"
             "                line 1: DEVICEHIGH=C:\\DOS\\HIMEM.SYS\n"
             "                memory manager HIMEM: it goes first, with DOS=HIGH after it; loaded high\n",
             "    5 rewritten FILES=20\n                line 7: FILES=30\n"
             "                FILES raised to the game's minimum 30\n",
             "    7 dropped   LASTDRIVE=E\n"
             "                LASTDRIVE: the settings file does not ask for this kind of line "
             "(LASTDRIVE=YES)\n",
             "    9 kept      DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /D:MSCD001\n                line 8\n"
             "                CD-ROM driver MSCD001\n",
             "   10 kept      DEVICEHIGH=C:\\AUDIO16\\AUDIO16.SYS /P:220 /I:5 /D:1\n                line 9\n"
             "                sound card: the first one found\n"
             "                passed over: CD-ROM driver: only one line of this kind is taken, line 9 of "
             "C:\\CONFIG.SYS has it\n",
             "   13 dropped   SHELL=C:\\COMMAND.COM C:\\ /P\n"
             "                SHELL: Kestrine never carries this kind of line over\n",
             "    6 dropped   DOS=HIGH,UMB\n                no rule needs it\n",
             "  line 2        DOS=HIGH\n                goes with the memory manager HIMEM",
             "    2 dropped   REM Start-up of a 1994 games PC\n                a remark, label, jump, CD or "
             "menu line\n",
             "    8 kept      C:\\AUDIO16\\MIXER.EXE /Q\n                line 6\n"
             "                sound card: a line of the card found first\n",
             "  line 14       KESTRINE CHECK\n",
         })
        EXPECT_NE(out.find(text), std::string::npos) << "missing:\n" << text << "\nin:\n" << out;
    // Fixes the order of the report: the old CONFIG.SYS, then the old AUTOEXEC.BAT, then the new
    // files.
    EXPECT_LT(out.find("C:\\CONFIG.SYS, 13"), out.find("C:\\AUTOEXEC.BAT, 12"));
    EXPECT_LT(out.find("C:\\AUTOEXEC.BAT, 12"), out.find("\nNew A:\\CONFIG.SYS"));
    auto after = tree(pc.root());
    // The screen file belongs to the test harness, which leaves one for each run, so it is no
    // change made by the program.
    after.erase("screens-1.txt");
    EXPECT_EQ(after, before) << "an explanation changes nothing";
}

TEST(Explain, Json_DemoPc_OneDocumentWithTheDocumentedFields)
{
    TempPc pc;
    put_demo(pc);
    e2e::Run run = pc.run({ demo_cd, "--explain=json" });
    ASSERT_EQ(run.status, 0) << run.err;
    // parse throws on anything before or after the document, so this also proves that stdout holds
    // nothing but JSON.
    nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["mode"], "boot-disk");
    EXPECT_EQ(document["settings"], "C:\\GAMES\\PLAY\\KESTRINE.INI");
    EXPECT_EQ(document["notes"], nlohmann::json::array());
    // Sizes are asserted before indexing, because reading past the end of a const JSON array is
    // undefined.
    ASSERT_EQ(document["files"].size(), 2u);
    const auto& config = document["files"][0];
    EXPECT_EQ(config["name"], "CONFIG.SYS");
    EXPECT_EQ(config["source"], "C:\\CONFIG.SYS");
    EXPECT_EQ(config["target"], "A:\\CONFIG.SYS");
    ASSERT_EQ(config["lines"].size(), 13u);
    const auto& files = config["lines"][4];
    EXPECT_EQ(files["number"], 5);
    EXPECT_EQ(files["text"], "FILES=20");
    EXPECT_EQ(files["fate"], "rewritten");
    EXPECT_EQ(files["why"], "taken");
    EXPECT_EQ(files["rule"], "files");
    EXPECT_EQ(files["new_number"], 7);
    EXPECT_EQ(files["new_text"], "FILES=30");
    EXPECT_EQ(files["reason"], "FILES raised to the game's minimum 30");
    const auto& lastdrive = config["lines"][6];
    EXPECT_EQ(lastdrive["fate"], "dropped");
    EXPECT_EQ(lastdrive["why"], "not-enabled");
    EXPECT_EQ(lastdrive["rule"], "lastdrive");
    // Asked with contains because looking up a missing key in a const JSON object is undefined. A
    // line that is not carried over has no new number at all.
    EXPECT_FALSE(lastdrive.contains("new_number"));
    EXPECT_EQ(config["lines"][5]["why"], "no-rule");
    // The key is still there but null, which tells a line no rule wanted from one that a named
    // rule turned down, such as LASTDRIVE.
    EXPECT_TRUE(config["lines"][5]["rule"].is_null());
    const auto& audio = config["lines"][9];
    ASSERT_EQ(audio["refusals"].size(), 1u);
    EXPECT_EQ(audio["refusals"][0]["rule"], "cdromc");
    EXPECT_EQ(audio["refusals"][0]["why"], "only-one");
    EXPECT_EQ(config["added"][0]["new_number"], 2);
    EXPECT_EQ(config["added"][0]["text"], "DOS=HIGH");
    EXPECT_EQ(config["added"][0]["kind"], "companion");
    EXPECT_EQ(config["output"].size(), 10u);
    EXPECT_EQ(config["output"][0], "DEVICEHIGH=C:\\DOS\\HIMEM.SYS");

    const auto& autoexec = document["files"][1];
    EXPECT_EQ(autoexec["lines"][1]["why"], "remark");
    const auto& rerun = autoexec["added"].back();
    EXPECT_EQ(rerun["text"], "KESTRINE CHECK");
    EXPECT_EQ(rerun["kind"], "rerun");
    EXPECT_EQ(autoexec["added"][1]["kind"], "change-dir");
    std::string content = autoexec["content"];
    // Runs the text form on the same PC and compares the bytes directly. That works while the file
    // is plain ASCII, since JSON carries higher bytes as other characters; expect_same_files
    // converts them first.
    EXPECT_EQ(content, printed_file(pc.run({ demo_cd, "--explain" }).out, "A:\\AUTOEXEC.BAT"));
}

// A start-up file edited on Linux is read as DOS reads it, and the explanation
// says why its lines ran together: the note stderr gets, in both forms.
TEST(Explain, LinuxLineEnds_NotedInBothFormsAndOnStderr)
{
    TempPc pc;
    put_demo(pc);
    std::string config = pc.get('C', "CONFIG.SYS");
    // With every CR gone DOS sees the whole file as a single line, which is why the report below
    // says "1 line".
    std::erase(config, '\r');
    pc.put('C', "CONFIG.SYS", config);
    std::string autoexec = pc.get('C', "AUTOEXEC.BAT");
    // Only the first line end is changed here, so the note must say "on some lines", unlike the
    // one for CONFIG.SYS.
    autoexec.replace(autoexec.find("\r\n"), 2, "\n"); // one line joined to the next
    pc.put('C', "AUTOEXEC.BAT", autoexec);
    const Lines notes {
        "C:\\CONFIG.SYS has Linux line ends (LF without CR): DOS reads it as one line; convert it with "
        "unix2dos",
        "C:\\AUTOEXEC.BAT has Linux line ends (LF without CR) on some lines: DOS reads each of them with the "
        "line after it; convert it with unix2dos",
    };
    // AUTOEXEC.BAT is read first, for the CD-ROM driver's name.
    const std::string err = "kestrine: " + notes[1] + "\nkestrine: " + notes[0] + "\n";

    // Both forms must send the same notes to stderr in the same order, besides carrying them in
    // their own output.
    e2e::Run text = pc.run({ demo_cd, "--explain" });
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.err, err);
    EXPECT_NE(text.out.find("Settings: C:\\GAMES\\PLAY\\KESTRINE.INI\nNote: " + notes[1]
                  + "\nNote: " + notes[0] + "\n\nC:\\CONFIG.SYS, 1 line,"),
        std::string::npos)
        << text.out;

    e2e::Run json = pc.run({ demo_cd, "--explain=json" });
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, err);
    nlohmann::json document = nlohmann::json::parse(json.out);
    // Two plain strings in braces make a JSON array, so this checks the number of notes and their
    // order as well as their text.
    EXPECT_EQ(document["notes"], nlohmann::json({ notes[1], notes[0] }));
}

TEST(Explain, Json_BootMenu_MenuLinesAndTheHardDiskCopyAreAddedLines)
{
    TempPc pc;
    put_demo(pc);
    // The lower-case m also checks that the command word is accepted in either case.
    e2e::Run run = pc.run({ demo_cd, "--explain=json", "m" });
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["mode"], "boot-menu");
    const auto& config = document["files"][0];
    EXPECT_EQ(config["target"], "C:\\CONFIG.SYS");
    EXPECT_EQ(config["added"][0]["text"], "[MENU]");
    EXPECT_EQ(config["added"][0]["kind"], "boot-menu");
    // The hard disk's own start-up lines are repeated inside the menu, and such copies are
    // reported as added lines of their own kind.
    EXPECT_EQ(config["added"][6]["kind"], "menu-copy");
    EXPECT_EQ(config["added"][6]["text"], "DEVICE=C:\\DOS\\SETVER.EXE");
    EXPECT_EQ(config["lines"][1]["new_number"], 22) << "HIMEM heads the QUARVENTOS section";
    const auto& autoexec = document["files"][1];
    EXPECT_EQ(autoexec["output"].back(), ":END");
    for (const auto& added : autoexec["added"])
        EXPECT_NE(added["kind"], "rerun") << "no re-run lines in a boot menu";
}

// The text form on a terminal: the fates in colour; the terminal stays the
// shell's (no full-screen PC) and no key is asked for.
TEST(Explain, Text_OnATerminal_FatesInColour)
{
    TempPc pc;
    put_demo(pc);
    // script hands this to a shell, so the --cd option is in single quotes to keep its
    // backslashes.
    std::string command = e2e::kestrine_binary() + " --drive=C=" + (pc.root() / "drive_C").string() + " '"
        + demo_cd + "' --explain";
    // script runs the command on a pseudo-terminal, so the program sees a terminal rather than a
    // pipe. -e passes on the command's exit status, without which the status check would prove
    // nothing, and /dev/null discards the recording.
    e2e::Run run = e2e::run_program({ "/usr/bin/script", "-qec", command, "/dev/null" });
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // Yellow, green and red mark the three fates. The padding to 10 characters lies inside the
    // colour codes, so the line texts still start in one column.
    EXPECT_NE(run.out.find("\x1b[33mrewritten \x1b[0mFILES=20"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\x1b[32mkept      \x1b[0mSTACKS=9,256"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\x1b[31mdropped   \x1b[0mFCBS=4,0"), std::string::npos) << run.out;
    // This sequence switches a terminal to its alternate screen, as a full-screen program would.
    EXPECT_EQ(run.out.find("\x1b[?1049h"), std::string::npos) << "no full-screen switch";
}

// One way to break the demo PC and the message it must give. A null remove or replace leaves that
// step out, and content counts only together with replace.
struct FailureCase {
    const char* name;
    std::vector<std::string> words;
    const char* remove; // a file taken off C:
    const char* replace; // ... or this file
    std::string content; // ... given this content
    const char* message;
};

TEST(Explain, Failures_MessageOnStderrAndExit1LikeARun)
{
    // Several rows sit on an edge: the section name in lower case is not accepted, MIN=3O ends in
    // a letter, "[ MENU ]" with spaces still counts as a menu, and 106 lines is one over the limit
    // of 105.
    const std::vector<FailureCase> cases {
        { "no settings file", {}, "GAMES\\PLAY\\KESTRINE.INI", nullptr, "",
            "kestrine: Unable to read kestrine.ini\n" },
        { "not a settings file", {}, nullptr, "GAMES\\PLAY\\KESTRINE.INI", dos_lines({ "[kestrine_ini]" }),
            "kestrine: Unable to read kestrine.ini\n" },
        { "bad minimum", {}, nullptr, "GAMES\\PLAY\\KESTRINE.INI",
            dos_lines({ "[KESTRINE_INI]", "[REQUIRED]", "FILES=YES,MIN=3O" }),
            "kestrine: Error in ini file\n" },
        { "no AUTOEXEC.BAT", {}, "AUTOEXEC.BAT", nullptr, "", "kestrine: Unable to read c:\\autoexec.bat\n" },
        { "no CONFIG.SYS", {}, "CONFIG.SYS", nullptr, "", "kestrine: Unable to read c:\\config.sys\n" },
        // A run reads the settings file first, before a boot-menu run reads CONFIG.SYS.
        { "M: no CONFIG.SYS and no settings", { "M" }, "CONFIG.SYS", "GAMES\\PLAY\\KESTRINE.INI", "x",
            "kestrine: Unable to read kestrine.ini\n" },
        { "M: a boot menu already", { "M" }, nullptr, "CONFIG.SYS", dos_lines({ "[ MENU ]", "MENUITEM=A" }),
            "kestrine: This computer is already using a multiple boot configuration, this option is not "
            "available.\n" },
        { "M: a long AUTOEXEC.BAT", { "M" }, nullptr, "AUTOEXEC.BAT", dos_lines(Lines(106, "REM")),
            "kestrine: C:\\AUTOEXEC.BAT has more than 105 lines: Kestrine cannot build a boot menu from "
            "it\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new PC for each case, so that one case's missing or replaced file cannot affect the
        // next.
        TempPc pc;
        put_demo(pc);
        if (c.remove)
            fs::remove(pc.host_path('C', c.remove));
        if (c.replace)
            pc.put('C', c.replace, c.content);
        auto before = tree(pc.root());
        std::vector<std::string> arguments { demo_cd, "--explain" };
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        e2e::Run run = pc.run(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.out, "");
        // Only the number of entries is compared here: what was there before plus the one screen
        // file the harness adds.
        EXPECT_EQ(tree(pc.root()).size(), before.size() + 1) << "only the screen file is new";
    }
}

TEST(Explain, HostOption_MalformedValueIsAUsageError)
{
    // Started without a PC, as the option is refused before one is needed. Status 2 sets a usage
    // error apart from the status 1 of a run that fails.
    e2e::Run run = e2e::run_program({ e2e::kestrine_binary(), "--explain=xml" });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "kestrine: malformed option --explain=xml (text or json)\n");
    // Its value is optional: the next argument is a command word, not its value.
    TempPc pc;
    put_demo(pc);
    run = pc.run({ demo_cd, "--explain", "M" });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("boot-menu run"), std::string::npos);
}

// A PC of the table: its start-up files, its settings, what else is on C:,
// and where the program starts.
struct TablePc {
    const char* name;
    // The rows fill these by position, so the order of the fields must match the order in table().
    std::string config, autoexec, ini;
    std::vector<const char*> files; // on C:, empty
    // The folder must agree with where expect_same_files puts KESTRINE.INI: C:\GAME, or the root
    // of D: for the one row that sets this field.
    const char* cd = "--cd=C:\\GAME";
};

// Writes the three sections in a fixed order, each with its heading even when it has no lines, so
// a row needs to give only what matters to it.
std::string ini_file(const Lines& required, const Lines& notrequired, const Lines& soundcards = {})
{
    Lines lines { "[KESTRINE_INI]", "[REQUIRED]" };
    lines.insert(lines.end(), required.begin(), required.end());
    lines.push_back("[NOT_REQUIRED]");
    lines.insert(lines.end(), notrequired.begin(), notrequired.end());
    lines.push_back("[SOUNDCARDS]");
    lines.insert(lines.end(), soundcards.begin(), soundcards.end());
    return dos_lines(lines);
}

std::vector<TablePc> table()
{
    // The minimums fall on both sides of the first PC's values: its files=40 already meets 30,
    // while its buffers=10 is below 20.
    const Lines everything { "HIMEM=YES", "EMM386=YES", "FILES=YES,MIN=30", "BUFFERS=YES,MIN=20",
        "STACKS=YES,MIN=9,256", "CDROM=YES,MIN=10", "MOUSE=YES", "LASTDRIVE=YES", "PATH=YES", "PROMPT=YES" };
    // Two cards of three lines each, a SEARCH line opening each card and its ID line closing it.
    const Lines cards { "SEARCH=SB16,CTSB16,DIAGNOSE", "DIRECTORY=\\SB16,\\SOUND", "ID=SB",
        "SEARCH=GUS,ULTRINIT", "DIRECTORY=\\ULTRASND", "ID=GUS" };
    // 110 lines, more than a boot menu can be built from; expect_same_files expects the refusal in
    // that mode and a normal run in the other.
    std::string long_config;
    for (int i = 1; i <= 110; ++i)
        long_config += "DEVICE=C:\\DRV\\D" + std::to_string(i) + ".SYS\r\n";
    // Each row brings different trouble: lower case, empty files, repeated drivers, odd bytes,
    // another drive, too many lines. In the odd-bytes row the string is split after \x1a because
    // the D of DOS is a hex digit and would otherwise join the escape.
    return {
        { "a family PC in lower case, mouse in CONFIG.SYS, SET PATH",
            dos_lines({ "device=c:\\dos\\himem.sys", "device=c:\\dos\\emm386.exe ram 2048", "dos=high,umb",
                "files=40", "buffers=10", "device=\\mouse\\mouse.sys", "set path=c:\\dos",
                "shell=c:\\command.com /p" }),
            dos_lines({ "@echo off", "prompt $p$g", "path c:\\dos;c:\\windows", "lh c:\\mouse\\mouse.com",
                "c:\\dos\\doskey", "win" }),
            ini_file(everything, { "SETPATH=YES" }),
            { "DOS\\HIMEM.SYS", "DOS\\EMM386.EXE", "MOUSE\\MOUSE.SYS" } },
        { "required defaults only, on empty start-up files", "", "",
            ini_file({ "HIMEM=YES", "EMM386=YES", "FILES=YES", "BUFFERS=YES", "LASTDRIVE=YES", "PATH=YES",
                         "PROMPT=YES" },
                {}),
            { "DOS\\HIMEM.SYS" } },
        { "SCSI CD-ROM and a sound card of several lines, CHANGEDIR",
            dos_lines({ "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICEHIGH=C:\\DOS\\ANSI.SYS",
                "DEVICE=C:\\SCSI\\ASPI4DOS.SYS", "DEVICE=C:\\SCSI\\ASPI4DOS.SYS",
                "DEVICE=C:\\CDROM\\SCSICD.SYS /D:MSCD000", "DEVICE=C:\\SB16\\DRV\\CTSB16.SYS /UNIT=0",
                "DEVICE=C:\\SB16\\DRV\\CTMMSYS.SYS", "DEVICE=C:\\DOS\\DBLSPACE.SYS /MOVE", "STACKS=0,0",
                "FCBS=4,0" }),
            dos_lines({ "SET BLASTER=A220 I5 D1", "SET SOUND=C:\\SB16", "C:\\SB16\\DIAGNOSE /S",
                "LH C:\\SB16\\MIXERSET", "C:\\DOS\\MSCDEX.EXE /D:MSCD000", "MOUSE", "SET PATH=C:\\DOS",
                "PATH C:\\SB16", "C:\\ULTRASND\\ULTRINIT" }),
            ini_file({ "HIMEM=YES", "CDROM=YES,MIN=12", "STACKS=YES,MIN=9,256" },
                { "SETBLASTER=YES", "SETSOUND=YES", "MOUSE=YES", "PATH=YES", "CHANGEDIR=YES,C:\\GAMES\\FLY" },
                cards),
            { "SB16\\DIAGNOSE.EXE", "GAMES\\FLY\\FLY.EXE" } },
        { "odd bytes: code page 437, tabs, Ctrl-Z, lone LF, no last CR",
            "DEVICE=C:\\DOS\\HIMEM.SYS\r\nREM caf\x82 "
            "\xb0\xb1\xb2\r\nFILES\t=\t20\r\nBUF\nFERS=5\r\nLASTDRIVE=Q\x1a"
            "DOS=HIGH\r\n",
            "PROMPT \x8e$G\r\n\r\n   \r\nPATH C:\\\x81",
            ini_file({ "FILES=YES,MIN=25" }, { "LASTDRIVE=YES", "PROMPT=YES", "PATH=YES" }), {} },
        { "started from the root of D:",
            dos_lines({ "DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=8" }),
            dos_lines({ "@ECHO OFF", "C:\\MOUSE\\MOUSE.COM /Y", "C:\\MOUSE2\\MOUSE.EXE" }),
            ini_file({ "MOUSE=YES" }, { "HIMEM=YES", "FILES=YES,MIN=$14" }), { "DOS\\HIMEM.SYS" },
            "--cd=D:\\" },
        { "a CONFIG.SYS longer than the store", long_config, dos_lines({ "PATH C:\\DOS" }),
            ini_file({}, { "PATH=YES" }), {} },
    };
}

// Explains, then runs, on the same PC, and compares the printed files with the
// written ones.
void expect_same_files(const TablePc& table_pc, bool multi)
{
    TempPc pc;
    // The ordinary hard disk goes on first, then the row's start-up files replace the ones it
    // brought.
    bootpc::put_hard_disk(pc);
    pc.put('C', "CONFIG.SYS", table_pc.config);
    pc.put('C', "AUTOEXEC.BAT", table_pc.autoexec);
    // Recognises the row that starts on D: by its exact option text, so a change to that text in
    // table() must be made here too.
    const bool on_d = std::string(table_pc.cd) == "--cd=D:\\";
    pc.put(on_d ? 'D' : 'C', on_d ? "KESTRINE.INI" : "GAME\\KESTRINE.INI", table_pc.ini);
    for (const char* file : table_pc.files)
        pc.put('C', file, "");
    pc.drive('A');
    std::vector<std::string> words;
    if (multi)
        words.push_back("M");

    // Builds the same command line for all three runs, so they differ only in the --explain form.
    // An empty form leaves it out and gives the real run.
    auto arguments = [&](const std::string& form) {
        std::vector<std::string> all { table_pc.cd };
        if (!form.empty())
            all.push_back(form);
        all.insert(all.end(), words.begin(), words.end());
        return all;
    };
    auto before = tree(pc.root());
    e2e::Run json_run = pc.run(arguments("--explain=json"));
    e2e::Run text_run = pc.run(arguments("--explain"));
    auto after = tree(pc.root());
    after.erase("screens-1.txt");
    after.erase("screens-2.txt");
    EXPECT_EQ(after, before) << "an explanation changes nothing";

    // Has to come after both explanations, because it writes the files. In boot-menu mode it would
    // leave a menu on C:, and an explanation after that would be refused.
    e2e::Run real = pc.run(arguments(""), e2e::keys::standard_run(true));
    // Finds the long row by the word "longer" in its name, so renaming that row breaks this test.
    // The boot-disk run of the same row goes on to the comparison below.
    if (multi && std::string(table_pc.name).find("longer") != std::string::npos) {
        EXPECT_EQ(json_run.status, 1) << "a run refuses the boot menu: nothing to print";
        EXPECT_EQ(real.status, 1);
        return;
    }
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    ASSERT_EQ(real.status, 0) << real.err;
    nlohmann::json document = nlohmann::json::parse(json_run.out);
    // A boot-menu run writes its files to C:, a boot-disk run to the floppy in A:.
    const char drive = multi ? 'C' : 'A';
    for (int index : { 0, 1 }) {
        const auto& file = document["files"][static_cast<std::size_t>(index)];
        const std::string name = file["name"];
        const std::string written = pc.get(drive, name);
        EXPECT_EQ(printed_file(text_run.out, std::string(1, drive) + ":\\" + name), written)
            << name << " (text)";
        // The JSON string carries bytes 128-255 as their code page 437 characters.
        std::string shown;
        // For example the byte 0x82 in the odd-bytes row becomes an e with an acute accent, two
        // bytes in UTF-8, while "c", "a" and "f" stay as they are.
        for (char c : written)
            shown += static_cast<unsigned char>(c) < 0x80
                ? std::string(1, c)
                : platform::cp437_utf8(static_cast<unsigned char>(c));
        EXPECT_EQ(file["content"].get<std::string>(), shown) << name << " (json)";
        std::string joined;
        // The line list and the content must describe the same file, so every output line, the
        // last one included, has to end in CR LF there, even when the source file's last line did
        // not.
        for (const auto& line : file["output"])
            joined += line.get<std::string>() + "\r\n";
        EXPECT_EQ(joined, file["content"].get<std::string>()) << name;
    }
}

TEST(Explain, PrintedFilesAreTheFilesARunWrites_BootDisk)
{
    for (const TablePc& pc : table()) {
        // Failures are reported at lines inside expect_same_files, so the row's name is needed to
        // tell which PC failed. A failed ASSERT there leaves only the helper, and the remaining
        // rows still run.
        SCOPED_TRACE(pc.name);
        expect_same_files(pc, false);
    }
}

TEST(Explain, PrintedFilesAreTheFilesARunWrites_BootMenu)
{
    for (const TablePc& pc : table()) {
        SCOPED_TRACE(pc.name);
        // The same table in the other mode, where the long CONFIG.SYS is expected to be refused
        // and the other rows are compared on C:.
        expect_same_files(pc, true);
    }
}

} // namespace
