// A start-up file far larger than any a user keeps: the run copies it and reads
// it without ever holding it whole, so a process whose address space is
// smaller than the file still runs to the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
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

} // namespace
