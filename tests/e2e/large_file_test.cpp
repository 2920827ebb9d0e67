// A start-up file far larger than any a user keeps: the run copies it and reads
// it without ever holding it whole, so a process whose address space is
// smaller than the file still runs to the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

using e2e::TempPc;

TEST(LargeStartupFile, BootDiskRunInLessMemoryThanTheFileCopiesItByteForByte)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.drive('A');
    // 24 MB of remarks after the lines that count, in a run held to 20 MB of
    // address space.
    std::string config = bootpc::config_sys;
    std::string remark = "REM a line of a very long start-up file\r\n";
    while (config.size() < 24u * 1024 * 1024)
        config += remark;
    pc.put('C', "CONFIG.SYS", config);

    auto run = [&] {
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // The sanitizers reserve far more address space than any limit here.
#if !defined(__SANITIZE_ADDRESS__)
            rlimit limit { 20u << 20, 20u << 20 };
            ::setrlimit(RLIMIT_AS, &limit);
#endif
            std::string binary = e2e::kestrine_binary(), c = "--drive=C=" + pc.host_path('C', "").string(),
                        a = "--drive=A=" + pc.host_path('A', "").string(),
                        keys = "--keys=" + e2e::keys::standard_run(false), screen = "--screen=/dev/null";
            ::execl(binary.c_str(), binary.c_str(), c.c_str(), a.c_str(), keys.c_str(), screen.c_str(),
                bootpc::game_cd.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    // Esc at the report: the boot disk is made, the run ends with 1.
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(pc.get('C', "CONFIG.ATS") == config) << "CONFIG.ATS differs";
    EXPECT_TRUE(bootpc::bootable(pc));
    auto floppy = e2e::split_dos_lines(pc.get('A', "CONFIG.SYS"));
    // The lines that count reach the floppy; none of the remarks does.
    EXPECT_TRUE(std::any_of(floppy.begin(), floppy.end(), [](const std::string& line) {
        return line.ends_with("\\DOS\\HIMEM.SYS");
    })) << ::testing::PrintToString(floppy);
    EXPECT_LT(floppy.size(), 10u);
}

// Runs kestrine with these arguments, all output to /dev/null; the exit status
// and the most memory the process held (kB, from wait4).
struct Measured {
    int status = -1;
    long max_rss_kb = 0;
};

Measured run_measured(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = { e2e::kestrine_binary() };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (auto& argument : argv)
            args.push_back(argument.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    return { WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss };
}

const std::vector<std::string> sound_blocks = { "SEARCH=AUDIO16,AUDIOPRO", "DIRECTORY=\\AUDIO16,\\AUDIOPRO",
    "ID=AUDIO", "SEARCH=WAVEMIX", "DIRECTORY=\\WAVE", "ID=WAVE" };

// A settings file that gives its two sound-card blocks again and again (40 MB)
// makes the same start-up files as the file that gives them once, in a few MB.
TEST(LargeSettingsFile, RepeatedSoundCardBlocksCostNoMemoryAndChangeNothing)
{
    const std::string once = e2e::dos_lines(sound_blocks);
    // The blocks are written a copy at a time: the test's own memory is part of
    // the child's until it starts kestrine.
    auto floppy_of = [&](std::size_t copies, long& max_rss_kb) {
        TempPc pc;
        bootpc::put_hard_disk(pc);
        pc.put('C', "CONFIG.SYS", bootpc::config_sys + e2e::dos_lines({ "DEVICE=C:\\AUDIO16\\AUDIO16.SYS" }));
        pc.put('C', "AUTOEXEC.BAT", bootpc::autoexec_bat + e2e::dos_lines({ "C:\\WAVE\\WAVEMIX.EXE" }));
        {
            std::ofstream ini(pc.host_path('C', "GAME\\KESTRINE.INI"), std::ios::binary | std::ios::app);
            for (std::size_t n = 0; n < copies; ++n)
                ini << once;
        }
        pc.drive('A');
        Measured run = run_measured(
            { "--drive=C=" + pc.host_path('C', "").string(), "--drive=A=" + pc.host_path('A', "").string(),
                "--keys=" + e2e::keys::standard_run(false), bootpc::game_cd });
        EXPECT_EQ(run.status, 1) << "Esc at the report";
        max_rss_kb = run.max_rss_kb;
        return pc.get('A', "CONFIG.SYS") + pc.get('A', "AUTOEXEC.BAT");
    };

    long small_rss = 0, large_rss = 0;
    std::string small = floppy_of(1, small_rss);
    EXPECT_NE(small.find("AUDIO16.SYS"), std::string::npos) << small;
    EXPECT_NE(small.find("WAVEMIX.EXE"), std::string::npos) << small;
    EXPECT_EQ(floppy_of(40u * 1024 * 1024 / once.size(), large_rss), small);
#if !defined(__SANITIZE_ADDRESS__)
    // Holding every block would take some 200 MB.
    EXPECT_LT(large_rss, small_rss + 16 * 1024) << "kB";
#endif
}

// More different sound-card records than a DOS program's heap holds end the
// run as an exhausted heap does (run-time error 203), instead of taking the
// host's memory without bound.
TEST(LargeSettingsFile, TooManyDifferentRecordsAreAHeapOverflow)
{
    TempPc pc;
    bootpc::put_hard_disk(pc);
    pc.drive('A');
    std::vector<std::string> lines;
    for (int n = 0; n < 20000; ++n) {
        lines.push_back("SEARCH=CARD" + std::to_string(n));
        lines.push_back("ID=" + std::to_string(n));
    }
    pc.put('C', "GAME\\KESTRINE.INI", bootpc::ini() + e2e::dos_lines(lines));
    auto run = pc.run({ bootpc::game_cd, "CHECK" });
    EXPECT_EQ(run.status, 203) << run.err;
    ASSERT_FALSE(run.screens.empty());
    EXPECT_TRUE(run.last().contains("Runtime error 203"));
}

} // namespace
