#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace {

using e2e::run_program;

TEST(Host, Version_PrintsNameAndVersion)
{
    auto run = run_program({ e2e::kestrine_binary(), "--version" });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Kestrine v.971\n") << "the version as the banner shows it";
}

TEST(Host, UsageErrors_NameTheOptionAndExitWith2)
{
    const std::vector<std::vector<std::string>> cases = {
        { "--bogus" },
        { "--drive" },
        { "--drive", "Z=/tmp" },
        { "--drive", "C" },
        { "--windows=sometimes" },
        { "--mouse", "cat" },
        { "--dos-version", "six" },
        { "--keys", "<nokey>" },
        { "--cdrom=1" },
        { "--help=now" },
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> argv { e2e::kestrine_binary() };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto run = run_program(argv);
        EXPECT_EQ(run.status, 2) << arguments[0];
        EXPECT_NE(run.err.find(arguments[0].substr(0, arguments[0].find('='))), std::string::npos)
            << "stderr: " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

TEST(Host, Help_PrintsUsageAndExits0)
{
    auto run = run_program({ e2e::kestrine_binary(), "--help" });
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("--drive L=PATH"), std::string::npos);
}

} // namespace
