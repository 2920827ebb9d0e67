// `kestrine --explain` on the 105-line CONFIG.SYS and AUTOEXEC.BAT of the
// benchmark PC, against `kestrine --version` (the bare start of the process),
// alone and taken in turns, and `--explain=json` against `--explain` taken in
// turns. scripts/bench.sh prints the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_pc.h"

namespace {

const std::string kestrine = KESTRINE_BIN;

struct ExplainPc {
    benchpc::TempFolder folder;
    std::vector<std::string> text, json;

    ExplainPc()
    {
        benchpc::put_hard_disk(folder.path());
        const std::string c = "--drive=C=" + folder.path() + "/C";
        text = { kestrine, c, "--cd=C:\\GAME", "--explain" };
        json = { kestrine, c, "--cd=C:\\GAME", "--explain=json" };
    }
};

ExplainPc& explain_pc()
{
    static ExplainPc pc;
    return pc;
}

void check(benchmark::State& state, int status, const char* what)
{
    if (status != 0)
        state.SkipWithError((std::string(what) + " failed with status " + std::to_string(status)).c_str());
}

void BM_Explain_Text_105Lines(benchmark::State& state)
{
    for (auto _ : state)
        check(state, benchpc::run(explain_pc().text), "kestrine --explain");
}
BENCHMARK(BM_Explain_Text_105Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Explain_Json_105Lines(benchmark::State& state)
{
    for (auto _ : state)
        check(state, benchpc::run(explain_pc().json), "kestrine --explain=json");
}
BENCHMARK(BM_Explain_Json_105Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

// The explanation and the bare start in turns, so that a change in the
// machine's load cannot skew their ratio.
void BM_ExplainAndStart_InTurns(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    std::chrono::duration<double> start_time {}, explain_time {};
    for (auto _ : state) {
        auto before_start = clock::now();
        check(state, benchpc::run({ kestrine, "--version" }), "kestrine --version");
        auto before_explain = clock::now();
        check(state, benchpc::run(explain_pc().text), "kestrine --explain");
        auto after = clock::now();
        start_time += before_explain - before_start;
        explain_time += after - before_explain;
        state.SetIterationTime(std::chrono::duration<double>(after - before_explain).count());
    }
    double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && start_time.count() > 0) {
        state.counters["start_ms"] = start_time.count() * 1000 / iterations;
        state.counters["explain_ms"] = explain_time.count() * 1000 / iterations;
        state.counters["ratio"] = explain_time / start_time;
    }
}
BENCHMARK(BM_ExplainAndStart_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

// The JSON form and the text form of the same explanation in turns: what the
// document costs above the text.
void BM_ExplainJsonAndText_InTurns(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    std::chrono::duration<double> text_time {}, json_time {};
    for (auto _ : state) {
        auto before_text = clock::now();
        check(state, benchpc::run(explain_pc().text), "kestrine --explain");
        auto before_json = clock::now();
        check(state, benchpc::run(explain_pc().json), "kestrine --explain=json");
        auto after = clock::now();
        text_time += before_json - before_text;
        json_time += after - before_json;
        state.SetIterationTime(std::chrono::duration<double>(after - before_json).count());
    }
    double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && text_time.count() > 0) {
        state.counters["text_ms"] = text_time.count() * 1000 / iterations;
        state.counters["json_ms"] = json_time.count() * 1000 / iterations;
        state.counters["ratio"] = json_time / text_time;
    }
}
BENCHMARK(BM_ExplainJsonAndText_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
