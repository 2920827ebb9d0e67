/*
 * Builds the texts and files the benchmarks run on, and starts the programs they time. The line
 * lists are made in memory, so a benchmark can hand them straight to a pass, or put_hard_disk can
 * turn them into DOS text and write them under a TempFolder. run reports failure through its
 * status, while TempFolder and as_after_reboot throw when they cannot do their part. The functions
 * keep no state between calls.
 */
#include "bench_pc.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. run passes it on, so a child starts with the
// benchmark's own environment.
extern char** environ;

namespace benchpc {

namespace fs = std::filesystem;

namespace {

    // Lines that pad a file to the full store: the kind of thing that collects in
    // a CONFIG.SYS over the years and that the passes must throw away.
    void pad(std::vector<std::string>& lines, const char* pattern)
    {
        // The size of the list ends the loop and i only numbers the lines, so a longer list gets
        // less padding and the total stays 105. The pattern must take exactly one int.
        for (int i = 1; lines.size() < 105; ++i) {
            char line[128];
            std::snprintf(line, sizeof line, pattern, i);
            lines.emplace_back(line);
        }
    }

} // namespace

std::vector<std::string> config_sys_lines()
{
    std::vector<std::string> lines {
        "REM Configuration of the family PC",
        "DEVICE=C:\\DOS\\SETVER.EXE",
        "DEVICE=C:\\DOS\\HIMEM.SYS /TESTMEM:OFF",
        "DEVICE=C:\\DOS\\EMM386.EXE RAM 2048",
        "DOS=HIGH,UMB",
        "FILES=30",
        "BUFFERS=20,0",
        "STACKS=9,256",
        "FCBS=4,0",
        "LASTDRIVE=Z",
        "DEVICEHIGH /L:1,512 =C:\\DOS\\ANSI.SYS",
        "DEVICE=C:\\SCSI\\ASPI4DOS.SYS",
        "DEVICEHIGH=C:\\CDROM\\CDDRV.SYS /D:MSCD001",
        "DEVICE=C:\\MOUSE\\MOUSE.SYS",
        "DEVICE=C:\\AUDIO16\\AUDIO16.SYS /P:220 /I:5 /D:1",
        "DEVICE=C:\\SB16\\DRV\\CTSB16.SYS /UNIT=0 /BLASTER=A:220 I:5 D:1 H:5",
        "DEVICE=C:\\SB16\\DRV\\CTMMSYS.SYS",
        "DEVICE=C:\\DOS\\DBLSPACE.SYS /MOVE",
        "DEVICE=C:\\WINDOWS\\IFSHLP.SYS",
        "INSTALL=C:\\DOS\\SHARE.EXE /L:500 /F:5100",
        "COUNTRY=044,,C:\\DOS\\COUNTRY.SYS",
        "SHELL=C:\\COMMAND.COM C:\\ /E:1024 /P",
        "rem device=c:\\old\\driver.sys",
        "SET PATH=C:\\DOS",
    };
    // 24 lines stand above, so this adds 81, EXTRA01 to EXTRA81. put_hard_disk writes no files for
    // them.
    pad(lines, "DEVICE=C:\\DRIVERS\\EXTRA%02d.SYS /Q");
    return lines;
}

std::vector<std::string> autoexec_bat_lines()
{
    std::vector<std::string> lines {
        "@ECHO OFF",
        "PROMPT $P$G",
        "PATH C:\\DOS;C:\\WINDOWS;C:\\MOUSE",
        "SET TEMP=C:\\TEMP",
        "SET BLASTER=A220 I5 D1 H5 P330 T6",
        "SET SOUND=C:\\SB16",
        "C:\\SB16\\DIAGNOSE /S",
        "C:\\SB16\\MIXERSET /P /Q",
        "C:\\AUDIO16\\MIXER.EXE /INIT",
        "LH C:\\DOS\\MSCDEX.EXE /D:MSCD001 /M:10",
        "LH C:\\MOUSE\\MOUSE.COM",
        "C:\\DOS\\SMARTDRV.EXE 2048 1024",
        "LOADHIGH C:\\DOS\\DOSKEY.COM",
        "C:\\DOS\\MODE.COM CON CODEPAGE PREPARE=((850) C:\\DOS\\EGA.CPI)",
        "CALL C:\\NET\\STARTNET.BAT",
        "WIN",
    };
    // With 16 lines above, 89 are added, numbered 01 to 89.
    pad(lines, "ECHO Line %02d of the old start-up file");
    return lines;
}

// Ends each line with CR LF, the last one too, so the lines A and B give six bytes.
std::string dos_text(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

TempFolder::TempFolder()
{
    // mkdtemp writes the name it chose over the X's in place, so it needs a writable buffer, and
    // path_ is taken from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "kestrine-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code error;
    // Rights are added to a folder before increment steps into it, so one closed to its owner can
    // be listed by then. The error_code forms are used because an exception leaving a destructor
    // would end the program.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

void write_file(const std::string& path, const std::string& data)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream data;
    data << file.rdbuf();
    return data.str();
}

void make_directories(const std::string& path) { fs::create_directories(path); }

void empty_folder(const std::string& path)
{
    for (const auto& entry : fs::directory_iterator(path))
        fs::remove_all(entry.path());
}

void put_hard_disk(const std::string& root)
{
    std::string c = root + "/C/";
    write_file(c + "IO.SYS", std::string(40566, 'I'));
    write_file(c + "MSDOS.SYS", std::string(38138, 'M'));
    write_file(c + "COMMAND.COM", std::string(54645, 'C'));
    for (const char* file :
        { "DOS/HIMEM.SYS", "DOS/EMM386.EXE", "DOS/SETVER.EXE", "DOS/ANSI.SYS", "DOS/MSCDEX.EXE",
            "DOS/SMARTDRV.EXE", "DOS/FORMAT.COM", "DOS/SYS.COM", "MOUSE/MOUSE.SYS", "MOUSE/MOUSE.COM",
            "CDROM/CDDRV.SYS", "SCSI/ASPI4DOS.SYS", "AUDIO16/AUDIO16.SYS", "AUDIO16/MIXER.EXE",
            "SB16/DIAGNOSE.EXE", "SB16/MIXERSET.EXE", "SB16/DRV/CTSB16.SYS", "SB16/DRV/CTMMSYS.SYS" })
        write_file(c + file, "driver");
    write_file(c + "CONFIG.SYS", dos_text(config_sys_lines()));
    write_file(c + "AUTOEXEC.BAT", dos_text(autoexec_bat_lines()));
    // The minimums equal what the start-up files set: FILES=30 against MIN=30, STACKS=9,256
    // against MIN=9,256, and /M:10 on the MSCDEX line against MIN=10.
    write_file(c + "GAME/KESTRINE.INI",
        dos_text({ "[KESTRINE_INI]", "[REQUIRED]", "HIMEM=YES", "EMM386=YES", "FILES=YES,MIN=30",
            "BUFFERS=YES,MIN=20", "STACKS=YES,MIN=9,256", "CDROM=YES,MIN=10", "MOUSE=YES", "[NOT_REQUIRED]",
            "SETVER=YES", "PATH=YES", "PROMPT=YES", "SETBLASTER=YES", "SETSOUND=YES", "[SOUNDCARDS]",
            "SEARCH=CTSB16,CTMMSYS,DIAGNOSE", "DIRECTORY=\\SB16", "ID=SB16", "SEARCH=AUDIO16,MIXER",
            "DIRECTORY=\\AUDIO16", "ID=AUDIO" }));
}

int run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument list must end in a null pointer. The others point into argv's own strings,
    // which outlive the call.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, and after a failure there is no child to wait
    // for.
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal gives 128 plus the signal's number, so SIGKILL (9) gives 137 and
    // is not taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int as_after_reboot(const std::vector<std::string>& argv)
{
    int fd = ::open(argv.front().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + argv.front());
    // The order matters: dirty pages are not dropped on this advice, so the data is written out
    // first. Offset 0 with length 0 means the whole file.
    const bool dropped = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    if (!dropped)
        throw std::runtime_error("cannot drop " + argv.front() + " from the page cache");
    return run(argv);
}

} // namespace benchpc
