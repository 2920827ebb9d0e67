// The two analysis passes over full 105-line stores, one analysis per
// iteration: the rule table is set directly, as the settings reader would.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "bench_pc.h"
#include "kestrine/passes.h"
#include "kestrine/ruletable.h"
#include "kestrine/store.h"
#include "platform/host.h"
#include "tools/searchlist.h"

namespace {

using namespace kestrine;

// The PC the passes look at (the drive-letter completion searches C:).
struct PassesPc {
    benchpc::TempFolder folder;
    // Both stores count from 1: slot 0 stays empty and line n sits at index n, hence the extra
    // element.
    std::array<Line, maxlength + 1> config {}, autoexec {};
    tools::prec head = nullptr;

    PassesPc()
    {
        benchpc::put_hard_disk(folder.path());
        platform::HostConfig host;
        host.drives['C'] = folder.path() + "/C";
        host.scripted = true;
        host.host_cwd = "/";
        platform::start(host);
        auto fill = [](std::array<Line, maxlength + 1>& store, const std::vector<std::string>& lines) {
            for (std::size_t i = 0; i < lines.size() && i < static_cast<std::size_t>(maxlength); ++i)
                store[i + 1] = lines[i];
        };
        fill(config, benchpc::config_sys_lines());
        fill(autoexec, benchpc::autoexec_bat_lines());
        // The search list of the settings file: two card families.
        tools::prec current = nullptr;
        tools::createnode(head, current);
        // Fills the first slots in order and leaves the rest value-initialised. There must be no
        // more texts than a searcharr holds.
        auto entries = [](std::initializer_list<const char*> texts) {
            tools::searcharr result {};
            int index = 0;
            for (const char* text : texts)
                result[static_cast<std::size_t>(index++)] = text;
            return result;
        };
        tools::addnode(current, entries({ "CTSB16", "CTMMSYS", "DIAGNOSE" }), entries({ "\\SB16" }), "SB16");
        tools::addnode(current, entries({ "AUDIO16", "MIXER" }), entries({ "\\AUDIO16" }), "AUDIO");
        tools::searcharr end {};
        // Unlike the nodes above, the last one has its text in every slot of both arrays.
        for (auto& entry : end)
            entry = "END";
        tools::addnode(current, end, end, "END");
    }
};

// Both benchmarks call this before their timed loop, so writing the disk, starting the host and
// building the search list, done on the first call, stay out of the figures.
PassesPc& passes_pc()
{
    // Kept for the whole benchmark run; its folder goes at exit.
    static PassesPc pc;
    return pc;
}

// The rule table of the settings file above, before a pass.
void set_rule_table()
{
    // The defaults come first, so that the flags below are set on top of them. The eight required
    // codes are also in the first list; the other seven, from csetver to csoundcard, are used but
    // not required.
    set_defaults();
    for (int code : { chimem, cemm386, cfiles, cbuffers, cstacks, ccdromc, ccdroma, cmouse, csetver, cpath,
             csetpath, cprompt, csetblaster, csetsound, csoundcard })
        list[code].use = true;
    for (int code : { chimem, cemm386, cfiles, cbuffers, cstacks, ccdromc, ccdroma, cmouse })
        list[code].required = true;
}

void BM_checkconfig(benchmark::State& state)
{
    PassesPc& pc = passes_pc();
    // The driver name that both start-up files give after /D:.
    Line cdtext = "MSCD001";
    for (auto _ : state) {
        set_rule_table();
        // The store, its lengths and the rule table are set anew each time, so every pass starts
        // from the same input. This happens inside the timed loop and is part of the measured
        // time.
        indata = pc.config;
        inlen = maxlength;
        outlen = 0;
        tools::searcharr soundstr1 {}, soundstr2 {};
        bool foundpath = false, foundsound = false;
        // The same minimums as in KESTRINE.INI, which the lines STACKS=9,256, FILES=30 and
        // BUFFERS=20,0 just meet.
        std::int16_t stacksmin1 = 9, stacksmin2 = 256, filesmin = 30, buffersmin = 20;
        // A local copy of the pointer, so that pc.head keeps its place whatever the pass does with
        // its argument. The nodes themselves are shared by all iterations.
        tools::prec head = pc.head, current = nullptr;
        checkconfig(cdtext, soundstr1, soundstr2, foundpath, foundsound, stacksmin1, stacksmin2, filesmin,
            buffersmin, head, current);
        benchmark::DoNotOptimize(outlen);
    }
    // The count left by the last iteration, reported so that a change in the pass's output shows
    // beside its time.
    state.counters["lines_out"] = outlen;
}
BENCHMARK(BM_checkconfig)->Unit(benchmark::kMicrosecond);

void BM_checkautoexec(benchmark::State& state)
{
    PassesPc& pc = passes_pc();
    Line cdtext = "MSCD001";
    for (auto _ : state) {
        set_rule_table();
        indata = pc.autoexec;
        inlen = maxlength;
        outlen = 0;
        tools::searcharr soundstr1 {}, soundstr2 {};
        bool foundpath = false, foundsound = false;
        // Just met by /M:10 on the MSCDEX line.
        std::int16_t cdrommin = 10;
        tools::prec head = pc.head, current = nullptr;
        checkautoexec(cdtext, soundstr1, soundstr2, foundpath, foundsound, cdrommin, head, current);
        benchmark::DoNotOptimize(outlen);
    }
    state.counters["lines_out"] = outlen;
}
BENCHMARK(BM_checkautoexec)->Unit(benchmark::kMicrosecond);

} // namespace
