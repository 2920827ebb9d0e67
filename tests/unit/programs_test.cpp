/*
 * Runs the built-in DOS commands on a small PC and compares their messages and exit codes, and the
 * files they leave, with what is expected of DOS. Each test puts files on drives, calls start,
 * then goes through run, or through command for a COMMAND.COM tail, and reads the drives back. Ran
 * keeps two streams apart: out, which redirection can send elsewhere, and console, which still
 * appears when the output goes to NUL. Drives without a disk, the write-protected Z: and unknown
 * letters supply the error cases.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/dos_state.h"
#include "platform/drive.h"
#include "platform/notes.h"
#include "platform/programs/programs.h"
#include "platform/write_faults.h"
#include "unit/pc_fixture.h"

namespace {

namespace fs = testpc::fs;
namespace programs = platform::programs;
using Lines = std::vector<std::string>;
using dos::DosError;

// COPY's closing line, compared exactly, the eight leading spaces included.
const std::string copied_one = "        1 file(s) copied";
const std::string copied_none = "        0 file(s) copied";

// out holds the lines that redirection catches. Drive errors such as Not ready and the Bad command
// message belong in console.
struct Ran {
    int code;
    Lines out;
    Lines console;
};

// Takes any built-in that accepts an argument string and an output. The program must finish before
// the lines are read, and they are copied into the result because captured ends with this call.
template <typename Program> Ran run(Program program, std::string_view arguments)
{
    programs::CapturedOutput captured;
    int code = program(arguments, captured.output());
    return { code, captured.out, captured.console };
}

// The tail is what follows the name COMMAND.COM on a command line, /C included.
Ran command(std::string_view tail) { return run(programs::command_com, tail); }

// Replaces the permissions instead of adding to them, so write access is gone. The Pc destructor
// gives the owner's rights back before it removes the folder.
void make_readonly(const fs::path& path) { fs::permissions(path, fs::perms::owner_read); }

// --- COMMAND.COM ---

TEST(CommandCom, SlashCInEveryForm_RunsTheCommand)
{
    for (const char* tail :
        { "/C COPY C:\\A.TXT C:\\B.TXT", "/c copy c:\\a.txt c:\\b.txt", "/Ccopy c:\\a.txt c:\\b.txt",
            "  /C   copy c:\\a.txt c:\\b.txt", "/E:2048 /C copy c:\\a.txt c:\\b.txt" }) {
        // A new PC for each form, or the B.TXT of an earlier one would hide a command that did
        // nothing.
        testpc::Pc pc;
        pc.put('C', "A.TXT", "a");
        pc.start();
        Ran ran = command(tail);
        EXPECT_EQ(ran.out, Lines { copied_one }) << tail;
        EXPECT_EQ(pc.get('C', "B.TXT"), "a") << tail;
    }
}

// NUL is a device in any case and also with a path or an extension: c:\dev\nul.txt discards the
// output although no folder DEV exists.
TEST(CommandCom, RedirectionToNul_DiscardsTheOutput)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", "x");
    pc.start();
    for (const char* tail :
        { "/ccopy c:\\config.sys c:\\config.ats > nul", "/ccopy c:\\config.sys c:\\config.ats >NUL",
            "/ccopy c:\\config.sys c:\\config.ats > c:\\dev\\nul.txt" }) {
        Ran ran = command(tail);
        EXPECT_TRUE(ran.out.empty() && ran.console.empty()) << tail;
    }
    // The copy itself must still have happened; silence alone would also fit a command that never
    // ran.
    EXPECT_EQ(pc.get('C', "CONFIG.ATS"), "x");
    EXPECT_FALSE(pc.exists('C', "NUL")) << "no file named NUL is made";
    EXPECT_FALSE(pc.exists('C', "NUL.TXT"));
}

TEST(CommandCom, RedirectionToAFile_WritesTheOutputThere)
{
    testpc::Pc pc;
    pc.put('C', "A.TXT", "a");
    pc.start();
    EXPECT_TRUE(command("/c copy c:\\a.txt c:\\b.txt > c:\\out.txt").out.empty());
    EXPECT_EQ(pc.get('C', "OUT.TXT"), copied_one + "\r\n");
    // A single > starts the file and >> appends, so the second run leaves the line in it twice.
    command("/c copy c:\\a.txt c:\\b.txt >> c:\\out.txt");
    EXPECT_EQ(pc.get('C', "OUT.TXT"), copied_one + "\r\n" + copied_one + "\r\n");
}

TEST(CommandCom, UnknownCommand_IsBadCommandOnTheConsoleEvenWithNul)
{
    testpc::Pc pc;
    // An empty C:, so c:\dos\format.com names a file that is not there.
    pc.drive('C');
    pc.start();
    // formatx shows that the whole name must match and not just its beginning.
    for (const char* tail : { "/c dir a:", "/c dir a: > nul", "/c c:\\dos\\format.com a:", "/cformatx a:" }) {
        Ran ran = command(tail);
        EXPECT_TRUE(ran.out.empty()) << tail;
        EXPECT_EQ(ran.console, Lines { "Bad command or file name" }) << tail;
    }
    // A missing /C and a /C followed by blanks alone are no unknown commands and must stay silent.
    EXPECT_TRUE(command("").out.empty()) << "no /C: no command";
    EXPECT_TRUE(command("/c   ").console.empty());
}

TEST(CommandCom, FormatByPathOrName_RunsTheFormatBuiltIn)
{
    for (const char* tail : { "/CFORMAT A: /s /u /v:Morvex", "/c c:\\dos\\format a: /u",
             "/c C:\\DOS\\FORMAT.COM a: /u", "/c format.com a: /u" }) {
        testpc::Pc pc;
        // An empty file is enough for FORMAT.COM to be found; the built-in does the work.
        pc.put('C', "DOS\\FORMAT.COM", "");
        pc.put('A', "OLD.TXT", "");
        pc.start();
        Ran ran = command(tail);
        EXPECT_FALSE(pc.exists('A', "OLD.TXT")) << tail;
        // /s prints one more line after Format complete., so the index steps back by one for that
        // tail. With three lines it is 3 - 1 - 1 = 1, without /s the last line counts. If nothing
        // was printed, at throws.
        EXPECT_EQ(ran.out.at(ran.out.size() - 1 - (std::string(tail).find("/s") != std::string::npos)),
            "Format complete.")
            << tail;
    }
}

// --- COPY ---

TEST(Copy, CopiesOneFileAndReplacesAnExistingTarget)
{
    testpc::Pc pc;
    pc.put('A', "CONFIG.SYS", "new");
    // The host name is in lower case, and reading it back under that spelling proves that COPY
    // found and replaced this file instead of making a second one in capitals.
    pc.put('A', "config.bak", "older");
    pc.start();
    Ran ran = run(programs::copy, " a:\\config.sys a:\\config.bak");
    EXPECT_EQ(ran.out, Lines { copied_one });
    EXPECT_EQ(pc.get('A', "config.bak"), "new");
    EXPECT_EQ(ran.code, 0);
}

TEST(Copy, IntoADirectoryOrTheCurrentOneKeepsTheName)
{
    testpc::Pc pc;
    pc.put('C', "AUTOEXEC.BAT", "bat");
    // The file X is there only so that the folder SAVE exists; COPY then takes the target as a
    // directory.
    pc.put('C', "SAVE\\X", "");
    pc.drive('A');
    pc.start();
    EXPECT_EQ(run(programs::copy, "c:\\autoexec.bat c:\\save").out, Lines { copied_one });
    EXPECT_EQ(pc.get('C', "SAVE\\AUTOEXEC.BAT"), "bat");
    EXPECT_EQ(run(programs::copy, "c:\\autoexec.bat a:\\").out, Lines { copied_one });
    EXPECT_EQ(pc.get('A', "AUTOEXEC.BAT"), "bat");
    dos::chdir("c:\\save");
    // Different content, so the last check cannot be met by the copy made into SAVE earlier.
    pc.put('A', "AUTOEXEC.BAT", "from a");
    EXPECT_EQ(run(programs::copy, "a:\\autoexec.bat").out, Lines { copied_one });
    EXPECT_EQ(pc.get('C', "SAVE\\AUTOEXEC.BAT"), "from a");
}

TEST(Copy, FailuresPrintWhatDosPrints)
{
    testpc::Pc pc;
    pc.put('C', "CONFIG.SYS", "x");
    pc.put('C', "LOCKED.TXT", "keep");
    make_readonly(pc.host_path('C', "LOCKED.TXT"));
    pc.start();
    struct Case {
        const char* arguments;
        Lines out;
        Lines console;
    };
    // Errors in the arguments stop COPY before it counts, so they print no copied line, while a
    // copy that was tried and failed reports 0 files. A wildcard is not expanded: *.SYS is not
    // found although CONFIG.SYS exists. When a drive fails, the reason goes to the console and the
    // count to the output.
    const Case cases[] = {
        { "c:\\missing.sys c:\\x", { "File not found - C:\\MISSING.SYS", copied_none }, {} },
        { "c:\\*.sys c:\\x", { "File not found - C:\\*.SYS", copied_none }, {} },
        { "c:\\config.sys c:\\CONFIG.SYS", { "File cannot be copied onto itself", copied_none }, {} },
        { "c:\\config.sys c:\\", { "File cannot be copied onto itself", copied_none }, {} },
        { "c:\\config.sys c:\\locked.txt", { "Access denied", copied_none }, {} },
        { "c:\\config.sys c:\\nodir\\x.txt", { "Path not found", copied_none }, {} },
        { "a:\\config.sys c:\\x", { copied_none }, { "Not ready reading drive A" } },
        { "c:\\config.sys a:\\x", { copied_none }, { "Not ready writing drive A" } },
        { "c:\\config.sys z:\\x", { copied_none }, { "Write protect error writing drive Z" } },
        { "q:\\config.sys c:\\x", { "Invalid drive specification" }, {} },
        { "", { "Required parameter missing" }, {} },
        { "a b c", { "Too many parameters - c" }, {} },
        { "a b /z", { "Invalid switch - /Z" }, {} },
    };
    for (const auto& c : cases) {
        Ran ran = run(programs::copy, c.arguments);
        EXPECT_EQ(ran.out, c.out) << c.arguments;
        EXPECT_EQ(ran.console, c.console) << c.arguments;
    }
    // Nothing in the table may have touched the read-only target.
    EXPECT_EQ(pc.get('C', "LOCKED.TXT"), "keep");
    // /v and /y are accepted and change nothing in the output.
    EXPECT_EQ(run(programs::copy, "c:\\config.sys c:\\copy.txt /v /y").out, Lines { copied_one });
}

// Larger than COPY's buffer, every byte value in it (Ctrl-Z too), to a folder
// and to a disk image; a failure half way leaves the old target.
TEST(Copy, AFileLargerThanTheBufferArrivesByteForByte)
{
    testpc::Pc pc;
    std::string content;
    // 7 is odd, so each run of 256 bytes holds every value once, and i / 256 shifts each run
    // against the one before. Ctrl-Z (26) first comes at offset 150, as 150 * 7 = 1050 = 4 * 256 +
    // 26, where a text-mode copy would stop. The size, 196731, is no multiple of 65536.
    for (std::size_t i = 0; content.size() < 3 * 65536 + 123; ++i)
        content += static_cast<char>((i * 7 + i / 256) % 256);
    pc.put('C', "BIG.DAT", content);
    pc.put('C', "OLD.DAT", "old");
    fs::path image = pc.root() / "a.img";
    // An empty host file as the disk; the format below must give it a file system before COPY can
    // write to it.
    std::ofstream(image).close();
    pc.config.drives['A'] = image.string();
    pc.start();
    ASSERT_EQ(platform::drive_at(0)->format(""), DosError::none);
    EXPECT_EQ(run(programs::copy, "c:\\big.dat c:\\copy.dat").out, Lines { copied_one });
    EXPECT_EQ(pc.get('C', "COPY.DAT"), content);
    EXPECT_EQ(run(programs::copy, "c:\\big.dat a:\\").out, Lines { copied_one });
    std::string on_a;
    EXPECT_EQ(platform::drive_at(0)->read_file({ "BIG.DAT" }, on_a), DosError::none);
    // Compares inside EXPECT_TRUE, so a failure prints the size and not the whole content.
    EXPECT_TRUE(on_a == content) << on_a.size();
    // Read and written on one image, part after part.
    EXPECT_EQ(run(programs::copy, "a:\\big.dat a:\\again.dat").out, Lines { copied_one });
    EXPECT_EQ(platform::drive_at(0)->read_file({ "AGAIN.DAT" }, on_a), DosError::none);
    EXPECT_TRUE(on_a == content) << on_a.size();

    // The host file system full after the first part.
    pid_t pid = ::fork();
    // The limit would stay with the process for all later tests, so a child takes it. The child
    // leaves through _exit, which skips destructors; otherwise its copy of pc would delete the
    // folder the parent still uses. Its exit status carries the verdict back.
    if (pid == 0) {
        // Going over the limit raises SIGXFSZ, which ends a process by default. When it is ignored
        // the write fails with an error, and COPY can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // 100000 bytes lie between the first part and the full 196731, so the copy starts well and
        // breaks off on the way.
        rlimit limit { 100000, 100000 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Ran ran = run(programs::copy, "c:\\big.dat c:\\old.dat");
        ::_exit(ran.code == 1 && ran.out == Lines { "Access denied", copied_none } ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Both checks are needed: a child ended by a signal has no valid exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(pc.get('C', "OLD.DAT"), "old");
}

// --- REN ---

TEST(Ren, RenamesInTheSameDirectory)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.BAT", "bat");
    pc.start();
    // The new name comes without drive or path, and the file stays in the directory of the old
    // one.
    Ran ran = run(programs::ren, "a:\\autoexec.bat autoexec.old");
    EXPECT_TRUE(ran.out.empty());
    EXPECT_FALSE(pc.exists('A', "AUTOEXEC.BAT"));
    EXPECT_EQ(pc.get('A', "AUTOEXEC.OLD"), "bat");
}

TEST(Ren, FailuresPrintWhatDosPrints)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.BAT", "bat");
    pc.put('A', "AUTOEXEC.OLD", "old");
    pc.put('A', "LOCKED.TXT", "");
    make_readonly(pc.host_path('A', "LOCKED.TXT"));
    pc.start();
    struct Case {
        const char* arguments;
        Lines out;
        Lines console;
    };
    // A taken new name and a missing old file share one message. A path in the new name is refused
    // even when it leads to the same directory.
    const Case cases[] = {
        { "a:\\autoexec.bat autoexec.old", { "Duplicate file name or file not found" }, {} },
        { "a:\\missing.bat x.bat", { "Duplicate file name or file not found" }, {} },
        { "a:\\locked.txt free.txt", { "Access denied" }, {} },
        { "a:\\nodir\\x.bat y.bat", { "Path not found" }, {} },
        { "a:\\autoexec.bat a:\\x.bat", { "Invalid parameter" }, {} },
        { "a:\\autoexec.bat", { "Required parameter missing" }, {} },
        { "b:\\autoexec.bat x.bat", {}, { "Not ready reading drive B" } },
        { "q:\\autoexec.bat x.bat", { "Invalid drive specification" }, {} },
    };
    for (const auto& c : cases) {
        Ran ran = run(programs::ren, c.arguments);
        EXPECT_EQ(ran.out, c.out) << c.arguments;
        EXPECT_EQ(ran.console, c.console) << c.arguments;
    }
    // The refused rename must not have replaced the file that already had the name.
    EXPECT_EQ(pc.get('A', "AUTOEXEC.OLD"), "old");
    EXPECT_TRUE(pc.exists('A', "LOCKED.TXT"));
}

// --- DEL ---

TEST(Del, DeletesOneFile)
{
    testpc::Pc pc;
    pc.put('A', "AUTOEXEC.OLD", "");
    // A neighbour that differs only in its extension, to show that DEL removes the named file and
    // no other.
    pc.put('A', "AUTOEXEC.BAT", "");
    pc.start();
    EXPECT_TRUE(run(programs::del, "a:\\autoexec.old").out.empty());
    EXPECT_FALSE(pc.exists('A', "AUTOEXEC.OLD"));
    EXPECT_TRUE(pc.exists('A', "AUTOEXEC.BAT"));
}

TEST(Del, FailuresPrintWhatDosPrints)
{
    testpc::Pc pc;
    pc.put('A', "LOCKED.TXT", "");
    make_readonly(pc.host_path('A', "LOCKED.TXT"));
    pc.put('A', "DIR\\X", "");
    pc.start();
    struct Case {
        const char* arguments;
        Lines out;
        Lines console;
    };
    // LOCKED.TXT would fit *.txt, but DEL does not expand wildcards either and reports File not
    // found.
    const Case cases[] = {
        { "a:\\missing.txt", { "File not found" }, {} },
        { "a:\\*.txt", { "File not found" }, {} },
        { "a:\\locked.txt", { "Access denied" }, {} },
        { "a:\\nodir\\x", { "Path not found" }, {} },
        { "", { "Required parameter missing" }, {} },
        { "a b", { "Too many parameters - b" }, {} },
        { "b:\\x.txt", {}, { "Not ready reading drive B" } },
        { "q:\\x.txt", { "Invalid drive specification" }, {} },
    };
    for (const auto& c : cases) {
        Ran ran = run(programs::del, c.arguments);
        EXPECT_EQ(ran.out, c.out) << c.arguments;
        EXPECT_EQ(ran.console, c.console) << c.arguments;
    }
    EXPECT_TRUE(pc.exists('A', "LOCKED.TXT"));
}

// --- FORMAT and SYS ---

void install_dos(testpc::Pc& pc)
{
    // IO.SYS and MSDOS.SYS form one complete system set, with COMMAND.COM beside it. Each has
    // content of its own, so a mixed-up transfer would show.
    pc.put('C', "IO.SYS", "io");
    pc.put('C', "MSDOS.SYS", "msdos");
    pc.put('C', "COMMAND.COM", "shell");
}

TEST(Format, EmptiesADirectoryDriveAndTransfersTheSystemWithS)
{
    testpc::Pc pc;
    install_dos(pc);
    pc.put('A', "GAMES\\OLD.TXT", "");
    pc.put('A', "CONFIG.SYS", "");
    pc.start();
    // Makes a directory current that FORMAT is about to remove; afterwards the root must be
    // current.
    dos::chdir("a:\\games");
    Ran ran = run(programs::format, "a: /s /u /v:Morvex /backup");
    EXPECT_EQ(ran.out, (Lines { "Formatting...", "Format complete.", "System transferred" }));
    EXPECT_TRUE(ran.console.empty());
    EXPECT_FALSE(pc.exists('A', "GAMES"));
    EXPECT_FALSE(pc.exists('A', "CONFIG.SYS"));
    EXPECT_EQ(pc.get('A', "IO.SYS"), "io");
    EXPECT_EQ(pc.get('A', "MSDOS.SYS"), "msdos");
    EXPECT_EQ(pc.get('A', "COMMAND.COM"), "shell");
    EXPECT_EQ(dos::getdir(0), "A:\\") << "the directory that was current is gone";
    // /q announces itself with other lines, and without /s no system line follows.
    EXPECT_EQ(run(programs::format, "a: /q").out,
        (Lines { "Checking existing disk format.", "QuickFormatting...", "Format complete." }));
}

TEST(Format, DriveWithoutDisk_IsNotReadyAndNothingChanges)
{
    testpc::Pc pc;
    install_dos(pc);
    // The path does not exist, which stands for an empty floppy drive. B: is not mapped at all and
    // must behave the same.
    pc.config.drives['A'] = (pc.root() / "no-floppy").string();
    pc.start();
    for (const char* arguments : { "a: /s /u /v:Morvex", "b: /u" }) {
        // Not even Formatting... may appear, since the drive is tried before the work is
        // announced.
        Ran ran = run(programs::format, arguments);
        EXPECT_TRUE(ran.out.empty()) << arguments;
        EXPECT_EQ(ran.console,
            Lines {
                std::string("Not ready reading drive ") + static_cast<char>(std::toupper(arguments[0])) });
    }
    // A failed format must not create the missing disk.
    EXPECT_FALSE(fs::exists(pc.root() / "no-floppy"));
}

TEST(Format, ArgumentErrors)
{
    testpc::Pc pc;
    pc.put('A', "KEEP.TXT", "");
    pc.start();
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        { "", "Required parameter missing" },
        { "/s /u", "Required parameter missing" },
        { "a: /x", "Invalid switch - /X" },
        { "a: b:", "Too many parameters - B:" },
        { "floppy", "Invalid drive specification" },
        { "q: /u", "Invalid drive specification" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(programs::format, c.arguments).out, Lines { c.message }) << c.arguments;
    // Two of the rows name A: correctly and fail on a later argument, so the whole line has to be
    // checked before anything is erased.
    EXPECT_TRUE(pc.exists('A', "KEEP.TXT"));
    // Empties the notes, so that the check below sees only those of the next run.
    platform::take_notes();
    Ran ran = run(programs::format, "z: /u");
    EXPECT_EQ(ran.console, Lines { "Write protect error writing drive Z" });
    EXPECT_EQ(ran.out, (Lines { "Formatting...", "Format terminated." }));
    // Whoever ran it may clear the screen next: stderr says it too, once.
    EXPECT_EQ(platform::take_notes(), Lines {});
    EXPECT_EQ(
        platform::take_write_failure_note(), "kestrine: drive Z: is write-protected: Z: was not formatted\n");
}

// A 2 GiB FAT16 partition needs clusters larger than FAT16 has: FORMAT
// refuses it, and says so beyond the screen.
TEST(Format, PartitionTooLargeForFat16_IsRefusedAndNoted)
{
    testpc::Pc pc;
    install_dos(pc);
    const std::string image = (pc.root() / "disk.img").string();
    {
        // Builds a partition table by hand: the first entry starts at byte 446, with the type at
        // offset 4, the first sector at 8 and the sector count at 12.
        std::string mbr(512, '\0');
        mbr[446 + 4] = 0x06; // FAT16 over 32 MB
        // 4194304 sectors of 512 bytes are 2 GiB. At 64 sectors, or 32 KB, a cluster, that is
        // close to 65536 clusters, more than the 65524 FAT16 can have.
        const std::uint32_t start = 2048, sectors = 4194304;
        // Writes both numbers with the lowest byte first: 2048 = 800h becomes 00 08 00 00.
        for (int i = 0; i < 4; ++i) {
            mbr[446 + 8 + i] = static_cast<char>(start >> (8 * i));
            mbr[446 + 12 + i] = static_cast<char>(sectors >> (8 * i));
        }
        // The signature 55h AAh closes the sector and marks it as a valid boot record.
        mbr[510] = '\x55';
        mbr[511] = '\xAA';
        std::ofstream(image, std::ios::binary) << mbr;
        // Only the length grows; the partition's content is never written here. The temporary
        // stream above is already closed, so the 512 bytes are in the file.
        std::filesystem::resize_file(image, (std::uint64_t(start) + sectors) * 512);
    }
    pc.config.drives['A'] = image;
    pc.start();
    platform::take_notes();
    Ran ran = run(programs::format, "a: /s /u /v:Morvex");
    EXPECT_EQ(ran.out.back(), "Format terminated.");
    auto notes = platform::take_notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("FORMAT A: did not format the disk (")) << notes[0];
}

TEST(Format, ImageGetsTheLabelInUpperCaseAndHiddenSystemFiles)
{
    testpc::Pc pc;
    install_dos(pc);
    std::ofstream(pc.root() / "floppy.img"); // an empty file: a new disk
    pc.config.drives['A'] = (pc.root() / "floppy.img").string();
    pc.start();
    Ran ran = run(programs::format, "A: /s /u /v:Morvex");
    // at(0) is evaluated only when the expectation fails, and then the console has a line to show.
    EXPECT_TRUE(ran.console.empty()) << ran.console.at(0);
    ASSERT_FALSE(ran.out.empty());
    EXPECT_EQ(ran.out.back(), "System transferred");
    EXPECT_EQ(dos::findfirst("a:\\*.*", dos::attr::volumeid), dos::DosError::none);
    // A search with attribute 0 passes over hidden files, so IO.SYS is missed here and found with
    // anyfile, while COMMAND.COM is found without it.
    EXPECT_EQ(dos::findfirst("a:\\io.sys", 0), dos::DosError::no_more_files) << "hidden";
    EXPECT_EQ(dos::findfirst("a:\\io.sys", dos::attr::anyfile), dos::DosError::none);
    EXPECT_EQ(dos::findfirst("a:\\command.com", 0), dos::DosError::none);
    // The drive is an image, not a folder, so the content is read through DOS and not from the
    // host.
    dos::TextReader file;
    ASSERT_EQ(file.open("a:\\msdos.sys"), 0);
    EXPECT_EQ(file.readln().str(), "msdos");
    file.close();
}

TEST(Sys, CopiesTheFirstCompleteSetWithCommandCom)
{
    struct Case {
        Lines on_c;
        Lines expected;
    };
    // A set counts only when complete. In the second row IO.SYS lacks MSDOS.SYS, so the IBMBIO.COM
    // pair is taken; in the fourth IBMBIO.COM lacks IBMDOS.COM, which leaves KERNEL.SYS.
    // COMMAND.COM goes along where it exists, and its absence is no error.
    const Case cases[] = {
        { { "IO.SYS", "MSDOS.SYS", "COMMAND.COM", "KERNEL.SYS" }, { "COMMAND.COM", "IO.SYS", "MSDOS.SYS" } },
        { { "IO.SYS", "IBMBIO.COM", "IBMDOS.COM", "COMMAND.COM" },
            { "COMMAND.COM", "IBMBIO.COM", "IBMDOS.COM" } },
        { { "KERNEL.SYS", "COMMAND.COM" }, { "COMMAND.COM", "KERNEL.SYS" } },
        { { "IBMBIO.COM", "KERNEL.SYS" }, { "KERNEL.SYS" } },
        // DOS 6's compressed-disk drivers come along, or a compressed C: is missing.
        { { "IO.SYS", "MSDOS.SYS", "COMMAND.COM", "DRVSPACE.BIN", "DBLSPACE.BIN" },
            { "COMMAND.COM", "DBLSPACE.BIN", "DRVSPACE.BIN", "IO.SYS", "MSDOS.SYS" } },
    };
    for (const auto& c : cases) {
        testpc::Pc pc;
        // Each file contains its own name, so the last loop notices content that ended up under
        // the wrong one.
        for (const auto& name : c.on_c)
            pc.put('C', name, name);
        fs::path a = pc.drive('A');
        pc.start();
        Ran ran = run(programs::sys, "a:");
        EXPECT_EQ(ran.out, Lines { "System transferred" }) << c.on_c[0];
        Lines names;
        for (const auto& entry : fs::directory_iterator(a))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order, so the names are sorted to match the
        // alphabetical lists in the table.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.expected) << c.on_c[0];
        for (const auto& name : names)
            EXPECT_EQ(pc.get('A', name), name);
    }
}

TEST(Sys, WithoutASystemOnC_CopiesNothing)
{
    testpc::Pc pc;
    pc.put('C', "IO.SYS", "io"); // without MSDOS.SYS no set is complete
    pc.put('C', "COMMAND.COM", "shell");
    fs::path a = pc.drive('A');
    pc.start();
    EXPECT_EQ(run(programs::sys, "a:").out, Lines { "No system on default drive" });
    // COMMAND.COM alone is not transferred either.
    EXPECT_TRUE(fs::is_empty(a));
}

TEST(Sys, Errors)
{
    testpc::Pc pc;
    install_dos(pc);
    pc.start();
    EXPECT_EQ(run(programs::sys, "a:").console, Lines { "Not ready reading drive A" });
    EXPECT_EQ(run(programs::sys, "").out, Lines { "Required parameter missing" });
    EXPECT_EQ(run(programs::sys, "q:").out, Lines { "Invalid drive specification" });
    // The surplus argument is reported although A: has no disk, so arguments are checked before
    // the drive is touched.
    EXPECT_EQ(run(programs::sys, "a: b:").out, Lines { "Too many parameters - B:" });
    EXPECT_EQ(run(programs::sys, "z:").console, Lines { "Write protect error writing drive Z" });
}

TEST(Sys, FullImage_NoRoomForSystemAndNothingChanged)
{
    testpc::Pc pc;
    // The two files need 100000 bytes. The image has 163840, of which GAME.DAT takes 100000, so at
    // most 63840 remain.
    pc.put('C', "IO.SYS", std::string(60000, 'i'));
    pc.put('C', "MSDOS.SYS", std::string(40000, 'm'));
    fs::path image = pc.root() / "small.img";
    std::ofstream(image, std::ios::binary) << std::string(160 * 1024, '\0');
    pc.config.drives['A'] = image.string();
    pc.start();
    ASSERT_EQ(run(programs::format, "a: /u").out.back(), "Format complete.");
    ASSERT_EQ(
        platform::drive_at(0)->write_file({ "GAME.DAT" }, std::string(100000, 'g')), dos::DosError::none);
    // Keeps the whole image as it was, so that a half-finished transfer shows in any byte: a file,
    // a directory entry or the FAT.
    std::ifstream before_file(image, std::ios::binary);
    std::string before((std::istreambuf_iterator<char>(before_file)), {});
    Ran ran = run(programs::sys, "a:");
    EXPECT_EQ(ran.out, Lines { "No room for system on destination disk" });
    std::ifstream after_file(image, std::ios::binary);
    EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(after_file)), {}) == before);
}

} // namespace
