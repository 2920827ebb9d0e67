// SYS from a folder C: to a folder A:: each system file is copied host file to
// host file, by the kernel where the host lets it and through a buffer where
// it does not, and a copy the host disk refuses fails as a refused write does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/host_files.h"
#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace {

using bootpc::game_cd;
using e2e::TempPc;

// The system files of C:, of sizes that take several buffers through the copy.
struct SystemFileOnC {
    const char* name;
    std::size_t size;
};
constexpr SystemFileOnC system_on_c[]
    = { { "IO.SYS", 150001 }, { "MSDOS.SYS", 38138 }, { "COMMAND.COM", 65536 }, { "DRVSPACE.BIN", 1 } };

std::string content_of(const SystemFileOnC& file)
{
    std::string content(file.size, '\0');
    for (std::size_t i = 0; i < file.size; ++i)
        content[i] = static_cast<char>(i * 31 + i / 997 + file.name[0]);
    return content;
}

void put_pc(TempPc& pc)
{
    bootpc::put_hard_disk(pc);
    for (const auto& file : system_on_c)
        pc.put('C', file.name, content_of(file));
    pc.drive('A');
}

// A write's temporary files are gone from the floppy.
std::string read_host_file(const e2e::fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), {} };
}

// Whatever way the copy takes, the floppy's files are C:'s byte for byte.
TEST(SysFolders, BootDisk_TheFloppysSystemFilesAreCsByteForByte_WhicheverWayTheHostCopies)
{
    const std::string strace = testhost::find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    struct Case {
        const char* name;
        std::string inject; // empty: the kernel copies
    };
    const Case cases[] = {
        { "in the kernel", "" },
        { "another file system", "copy_file_range:error=EXDEV" },
        { "no such call", "copy_file_range:error=ENOSYS" },
        { "refused for the second file only", "copy_file_range:error=EOPNOTSUPP:when=2" },
        { "refused for the first file only", "copy_file_range:error=EINVAL:when=1" },
        { "an input/output error the buffer's read and write do not meet", "copy_file_range:error=EIO" },
    };
    for (const auto& [name, inject] : cases) {
        SCOPED_TRACE(name);
        TempPc pc;
        put_pc(pc);
        e2e::fs::path log = pc.root() / "strace.log";
        std::vector<std::string> wrap { strace, "-o", log.string(), "-e", "trace=copy_file_range" };
        if (!inject.empty()) {
            wrap.push_back("-e");
            wrap.push_back("inject=" + inject);
        }
        pc.wrap(wrap);
        auto run = pc.run({ game_cd }, e2e::keys::standard_run(true));
        pc.wrap({});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "kestrine: warm boot: the PC restarts now\n");
        for (const auto& file : system_on_c)
            EXPECT_TRUE(pc.get('A', file.name) == content_of(file)) << file.name;
        EXPECT_TRUE(pc.exists('A', "CONFIG.SYS"));
        e2e::expect_no_temporary_files(pc);
        if (inject.empty()) {
            std::string calls = read_host_file(log);
            EXPECT_NE(calls.find("copy_file_range("), std::string::npos) << calls;
            EXPECT_EQ(calls.find("= -1"), std::string::npos) << calls;
        }
    }
}

// The copy refused by the host disk (full, over quota, over the file-size
// limit), at the first file or a later one: the run ends as one whose
// write the host refused, with the disk not bootable and no start-up files on
// it.
TEST(SysFolders, BootDisk_ACopyTheHostDiskRefuses_FailsAsARefusedWrite)
{
    const std::string strace = testhost::find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    const std::string full
        = "kestrine: the host disk of drive A: is full: the system was not transferred to A:\n";
    struct Case {
        const char* error;
        int status;
        std::string err;
    };
    const Case cases[] = {
        { "ENOSPC", 1, full },
        { "EDQUOT", 1, full },
        { "EFBIG", 1,
            "kestrine: a write to drive A: passed the file-size limit (ulimit -f): the system was not "
            "transferred to A:\n" },
    };
    for (const auto& [error, status, err] : cases) {
        for (int when : { 1, 3 }) {
            SCOPED_TRACE(std::string(error) + " at call " + std::to_string(when));
            TempPc pc;
            put_pc(pc);
            pc.wrap({ strace, "-o", "/dev/null", "-e", "trace=copy_file_range", "-e",
                "inject=copy_file_range:error=" + std::string(error) + ":when=" + std::to_string(when) });
            auto run = pc.run({ game_cd }, e2e::keys::standard_run(true));
            pc.wrap({});
            EXPECT_EQ(run.status, status) << run.err;
            EXPECT_EQ(run.err, err);
            EXPECT_FALSE(bootpc::bootable(pc));
            EXPECT_FALSE(pc.exists('A', "CONFIG.SYS"));
            e2e::expect_no_temporary_files(pc);
        }
    }
}

// Killed while any system file is copied over an older one: each file on
// the floppy is its old or its new content, whole, and the next run removes
// what the killed one left and transfers the system.
TEST(SysFolders, KilledWhileCopying_EachFileIsOldOrNewAndTheNextRunTidiesUp)
{
    const std::string strace = testhost::find_program("strace");
    if (strace.empty())
        GTEST_SKIP() << "strace is not installed";
    int kills = 0;
    for (int when = 1; when < 10; ++when) {
        SCOPED_TRACE("copy " + std::to_string(when));
        TempPc pc;
        put_pc(pc);
        for (const auto& file : system_on_c)
            pc.put('A', file.name, "old");
        pc.wrap(e2e::killed_at_call(strace, "copy_file_range", when));
        auto killed = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
        pc.wrap({});
        if (killed.status != 128 + 9)
            break;
        ++kills;
        for (const auto& file : system_on_c) {
            std::string held = pc.get('A', file.name);
            EXPECT_TRUE(held == "old" || held == content_of(file)) << file.name;
        }
        auto next = pc.run({ game_cd, "F" }, e2e::keys::standard_run(true));
        EXPECT_EQ(next.status, 0) << next.err;
        for (const auto& file : system_on_c)
            EXPECT_TRUE(pc.get('A', file.name) == content_of(file)) << file.name;
        e2e::expect_no_temporary_files(pc);
    }
    EXPECT_EQ(kills, static_cast<int>(std::size(system_on_c)));
}

} // namespace
