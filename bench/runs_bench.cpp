// Whole runs of the built kestrine, each against its baseline:
// - a scripted boot-disk run on directory drives against `kestrine --version`
//   (the bare start of the process);
// - a boot-disk run on a fresh, empty image file against make_floppy.sh, a
//   shell script making the same floppy with the fewest mtools calls.
// scripts/bench.sh prints the ratios.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>

#include "bench_pc.h"
#include "platform/mtools.h"

namespace {

namespace fs = std::filesystem;

const std::string kestrine = KESTRINE_BIN;
const std::string floppy_script = std::string(KESTRINE_SOURCE_DIR) + "/bench/make_floppy.sh";

// Opening key, then the space bar at the report; a fresh image also asks to
// confirm FORMAT first.
const std::string ready_disk_keys = "<enter><space>";
const std::string format_keys = "<enter><enter><space>";

struct RunPc {
    benchpc::TempFolder folder;
    std::string c, a, image;

    RunPc()
    {
        benchpc::put_hard_disk(folder.path());
        c = folder.path() + "/C";
        a = folder.path() + "/A";
        image = folder.path() + "/a.img";
        benchpc::make_directories(a);
    }

    std::vector<std::string> command(const std::string& drive_a, const std::string& keys) const
    {
        return { kestrine, "--drive", "C=" + c, "--drive", "A=" + drive_a, "--cd", "C:\\GAME", "--keys",
            keys };
    }
    void fresh_image() const { fs::resize_file(image, 0); }
};

RunPc& run_pc()
{
    static auto* pc = new RunPc;
    return *pc;
}

void check(benchmark::State& state, int status, const char* what)
{
    if (status != 0)
        state.SkipWithError((std::string(what) + " failed with status " + std::to_string(status)).c_str());
}

void BM_ProcessStart_Version(benchmark::State& state)
{
    for (auto _ : state)
        check(state, benchpc::run({ kestrine, "--version" }), "kestrine --version");
}
BENCHMARK(BM_ProcessStart_Version)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeRun_DirectoryDrives(benchmark::State& state)
{
    RunPc& pc = run_pc();
    auto command = pc.command(pc.a, ready_disk_keys);
    for (auto _ : state) {
        state.PauseTiming();
        benchpc::empty_folder(pc.a);
        state.ResumeTiming();
        check(state, benchpc::run(command), "the run on directory drives");
    }
}
BENCHMARK(BM_WholeRun_DirectoryDrives)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeRun_FreshImage(benchmark::State& state)
{
    if (!platform::mtools_installed()) {
        state.SkipWithError("mtools is not installed");
        return;
    }
    RunPc& pc = run_pc();
    benchpc::write_file(pc.image, "");
    auto command = pc.command(pc.image, format_keys);
    for (auto _ : state) {
        state.PauseTiming();
        pc.fresh_image();
        state.ResumeTiming();
        check(state, benchpc::run(command), "the run on a fresh image");
    }
}
BENCHMARK(BM_WholeRun_FreshImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a floppy holds, apart from its serial number and the dates.
std::string contents(const std::string& image, const std::vector<std::string>& names)
{
    std::string text = platform::run_mtools("mattrib", { "-i", image, "-/", "::" }).out;
    std::istringstream listing(platform::run_mtools("mdir", { "-i", image, "-a", "::" }).out);
    std::string line;
    while (std::getline(listing, line)) {
        if (line.find("Serial Number") == std::string::npos)
            text += line.substr(0, 22) + "\n";
    }
    for (const auto& name : names)
        text += name + ":" + platform::run_mtools("mtype", { "-i", image, "::" + name }).out + "\n";
    return text;
}

void BM_MakeFloppyScript_FewestMtoolsCalls(benchmark::State& state)
{
    if (!platform::mtools_installed()) {
        state.SkipWithError("mtools is not installed");
        return;
    }
    RunPc& pc = run_pc();
    // The files the run writes, taken from a floppy it made.
    benchpc::write_file(pc.image, "");
    if (benchpc::run(pc.command(pc.image, format_keys)) != 0) {
        state.SkipWithError("the run on a fresh image failed");
        return;
    }
    const std::vector<std::string> names { "IO.SYS", "MSDOS.SYS", "COMMAND.COM", "CONFIG.SYS", "AUTOEXEC.BAT",
        "AUTOEXEC.BAK" };
    std::string files = pc.folder.path() + "/floppy-files";
    benchpc::make_directories(files);
    for (const auto& name : names)
        benchpc::write_file(
            files + "/" + name, platform::run_mtools("mtype", { "-i", pc.image, "::" + name }).out);
    std::string made_by_run = contents(pc.image, names);

    std::vector<std::string> command { "/bin/sh", floppy_script, pc.image, files };
    pc.fresh_image();
    check(state, benchpc::run(command), "make_floppy.sh");
    if (contents(pc.image, names) != made_by_run) {
        state.SkipWithError("make_floppy.sh does not make the floppy the run makes");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        pc.fresh_image();
        state.ResumeTiming();
        check(state, benchpc::run(command), "make_floppy.sh");
    }
}
BENCHMARK(BM_MakeFloppyScript_FewestMtoolsCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
