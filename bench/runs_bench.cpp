// Whole runs of the built kestrine, each against its baseline:
// - a scripted boot-disk run on directory drives against `kestrine --version`
//   (the bare start of the process);
// - a boot-disk run on a fresh, empty image file against the same run on
//   directory drives and against make_floppy.sh, a shell script making the
//   same floppy with the fewest mtools calls;
// - an F run on an image holding files against the same run on a directory
//   drive holding them.
// Beside them, the run on directory drives and the bare start taken in turns,
// the same run and the floor program (the run's file work in a static C
// program) taken in turns,
// and the host file work of that run alone, done with the bare system calls,
// in-process and in a process of its own: the least the run can cost above the
// process start.
// scripts/bench.sh prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_pc.h"
#include "unit/disk_tools.h"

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
    static RunPc pc; // its folder goes at exit
    return pc;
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

namespace host {

    void list(const std::string& directory)
    {
        DIR* stream = ::opendir(directory.c_str());
        if (!stream)
            return;
        struct stat info { };
        while (dirent* item = ::readdir(stream))
            ::fstatat(::dirfd(stream), item->d_name, &info, AT_SYMLINK_NOFOLLOW);
        ::closedir(stream);
    }

    std::string read(const std::string& path)
    {
        std::string data;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return data;
        char buffer[65536];
        ssize_t count;
        while ((count = ::read(fd, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<std::size_t>(count));
        ::close(fd);
        return data;
    }

    bool write_all(int fd, const std::string& data)
    {
        return ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

    bool create(const std::string& path, const std::string& data)
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        bool ok = write_all(fd, data);
        return ::close(fd) == 0 && ok;
    }

    bool replace(const std::string& directory, const std::string& path, const std::string& data)
    {
        std::string temporary = directory + "/.bench-XXXXXX";
        int fd = ::mkstemp(temporary.data());
        if (fd < 0)
            return false;
        bool ok = write_all(fd, data) && ::fchmod(fd, 0644) == 0;
        ok = ::close(fd) == 0 && ok;
        return ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    }

} // namespace host

// What the run on directory drives asks of the host once its backups exist (as
// strace shows it): four folders listed, the start-up and system files read,
// six files made on A: and A:\AUTOEXEC.BAT replaced once.
bool run_file_work(const RunPc& pc)
{
    host::list(pc.c);
    host::list(pc.c + "/GAME");
    host::read(pc.c + "/CONFIG.SYS");
    host::read(pc.c + "/AUTOEXEC.BAT");
    host::list(pc.a);
    host::list(pc.c + "/DOS");
    bool ok = true;
    for (const char* name : { "IO.SYS", "MSDOS.SYS", "COMMAND.COM" })
        ok = host::create(pc.a + "/" + name, host::read(pc.c + "/" + name)) && ok;
    host::read(pc.c + "/GAME/KESTRINE.INI");
    host::read(pc.c + "/AUTOEXEC.BAT");
    std::string config = host::read(pc.c + "/CONFIG.SYS");
    ok = host::create(pc.a + "/CONFIG.SYS", config.substr(0, 361)) && ok;
    std::string autoexec = host::read(pc.c + "/AUTOEXEC.BAT");
    ok = host::create(pc.a + "/AUTOEXEC.BAT", autoexec.substr(0, 181)) && ok;
    ok = host::create(pc.a + "/AUTOEXEC.BAK", host::read(pc.a + "/AUTOEXEC.BAT")) && ok;
    return host::replace(pc.a, pc.a + "/AUTOEXEC.BAT", autoexec.substr(0, 214)) && ok;
}

void BM_HostFileWork_OfTheDirectoryRun(benchmark::State& state)
{
    RunPc& pc = run_pc();
    for (auto _ : state) {
        state.PauseTiming();
        benchpc::empty_folder(pc.a);
        state.ResumeTiming();
        if (!run_file_work(pc))
            state.SkipWithError("the host file work failed");
    }
}
BENCHMARK(BM_HostFileWork_OfTheDirectoryRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file work in a process of its own, against an empty one: what a
// short-lived process pays for it, the kernel's share included.
void BM_HostFileWork_InAProcessOfItsOwn(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    RunPc& pc = run_pc();
    auto in_a_child = [&](bool work) {
        pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(!work || run_file_work(pc) ? 0 : 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    };
    std::chrono::duration<double> empty_time {}, work_time {};
    for (auto _ : state) {
        benchpc::empty_folder(pc.a);
        auto before_empty = clock::now();
        check(state, in_a_child(false), "an empty child process");
        auto before_work = clock::now();
        check(state, in_a_child(true), "the host file work in a child process");
        auto after_work = clock::now();
        empty_time += before_work - before_empty;
        work_time += after_work - before_work;
        state.SetIterationTime(std::chrono::duration<double>(after_work - before_work).count());
    }
    double iterations = static_cast<double>(state.iterations());
    if (iterations > 0)
        state.counters["above_empty_ms"] = (work_time - empty_time).count() * 1000 / iterations;
}
BENCHMARK(BM_HostFileWork_InAProcessOfItsOwn)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same run and the bare start taken in turns, so that a change in the
// machine's load between the two benchmarks above cannot skew their ratio.
void BM_WholeRunAndStart_DirectoryDrives_InTurns(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    RunPc& pc = run_pc();
    auto command = pc.command(pc.a, ready_disk_keys);
    std::chrono::duration<double> start_time {}, run_time {};
    for (auto _ : state) {
        benchpc::empty_folder(pc.a);
        auto before_start = clock::now();
        check(state, benchpc::run({ kestrine, "--version" }), "kestrine --version");
        auto before_run = clock::now();
        check(state, benchpc::run(command), "the run on directory drives");
        auto after_run = clock::now();
        start_time += before_run - before_start;
        run_time += after_run - before_run;
        state.SetIterationTime(std::chrono::duration<double>(after_run - before_run).count());
    }
    double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && start_time.count() > 0) {
        state.counters["start_ms"] = start_time.count() * 1000 / iterations;
        state.counters["run_ms"] = run_time.count() * 1000 / iterations;
        state.counters["ratio"] = run_time / start_time;
    }
}
BENCHMARK(BM_WholeRunAndStart_DirectoryDrives_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same run and the floor program taken in turns: a static C program doing
// the run's file work with nothing else (it lists C: and A:, reads the game's
// KESTRINE.INI, the start-up and system files, and writes five files on A:
// through a temporary name and a rename). The ratio is what the run costs
// above the least its work needs. Both programs are read back from the disk
// first, as after a reboot (see as_after_reboot).
void BM_WholeRunAndFloor_DirectoryDrives_InTurns(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const std::string floor = KESTRINE_FLOOR_BIN;
    if (::access(floor.c_str(), X_OK) != 0) {
        state.SkipWithError("the floor program is not built (KESTRINE_FLOOR_SOURCE)");
        return;
    }
    RunPc& pc = run_pc();
    auto command = pc.command(pc.a, ready_disk_keys);
    const std::vector<std::string> floor_command { floor, pc.c, pc.a, "GAME" };
    benchpc::empty_folder(pc.a);
    check(state, benchpc::as_after_reboot(floor_command), "the floor program");
    benchpc::empty_folder(pc.a);
    check(state, benchpc::as_after_reboot(command), "the run on directory drives");
    std::chrono::duration<double> floor_time {}, run_time {};
    for (auto _ : state) {
        benchpc::empty_folder(pc.a);
        auto before_floor = clock::now();
        check(state, benchpc::run(floor_command), "the floor program");
        auto after_floor = clock::now();
        benchpc::empty_folder(pc.a);
        auto before_run = clock::now();
        check(state, benchpc::run(command), "the run on directory drives");
        auto after_run = clock::now();
        floor_time += after_floor - before_floor;
        run_time += after_run - before_run;
        state.SetIterationTime(std::chrono::duration<double>(after_run - before_run).count());
    }
    double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && floor_time.count() > 0) {
        state.counters["floor_ms"] = floor_time.count() * 1000 / iterations;
        state.counters["run_ms"] = run_time.count() * 1000 / iterations;
        state.counters["ratio"] = run_time / floor_time;
    }
}
BENCHMARK(BM_WholeRunAndFloor_DirectoryDrives_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same run with 100,000 files in C:'s root beside the PC's own, against the
// run on the plain PC, in turns; and the peak memory of the run on the full root.
struct CrowdedPc {
    benchpc::TempFolder folder;
    std::string c, a;

    CrowdedPc()
    {
        benchpc::put_hard_disk(folder.path());
        c = folder.path() + "/C";
        a = folder.path() + "/A";
        benchpc::make_directories(a);
        for (int i = 0; i < 100000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/F%07d.DAT", i);
            ::close(::open((c + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }
    }
};

// Runs a program as benchpc::run does and gives its peak memory in KB.
int run_measured(const std::vector<std::string>& argv, long& peak_kb)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage { };
    ::wait4(pid, &status, 0, &usage);
    peak_kb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void BM_WholeRun_ManyFilesInRootAndPlain_InTurns(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    RunPc& pc = run_pc();
    static CrowdedPc crowded;
    auto plain_run = pc.command(pc.a, ready_disk_keys);
    const std::vector<std::string> crowded_run { kestrine, "--drive", "C=" + crowded.c, "--drive",
        "A=" + crowded.a, "--cd", "C:\\GAME", "--keys", ready_disk_keys };
    std::chrono::duration<double> plain_time {}, crowded_time {};
    long peak_kb = 0;
    for (auto _ : state) {
        benchpc::empty_folder(pc.a);
        auto before_plain = clock::now();
        check(state, benchpc::run(plain_run), "the run on the plain PC");
        auto after_plain = clock::now();
        benchpc::empty_folder(crowded.a);
        auto before_crowded = clock::now();
        long peak = 0;
        check(state, run_measured(crowded_run, peak), "the run with 100,000 files in C:'s root");
        auto after_crowded = clock::now();
        peak_kb = std::max(peak_kb, peak);
        plain_time += after_plain - before_plain;
        crowded_time += after_crowded - before_crowded;
        state.SetIterationTime(std::chrono::duration<double>(after_crowded - before_crowded).count());
    }
    double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && plain_time.count() > 0) {
        state.counters["plain_ms"] = plain_time.count() * 1000 / iterations;
        state.counters["crowded_ms"] = crowded_time.count() * 1000 / iterations;
        state.counters["ratio"] = crowded_time / plain_time;
        state.counters["peak_mb"] = static_cast<double>(peak_kb) / 1024;
    }
}
BENCHMARK(BM_WholeRun_ManyFilesInRootAndPlain_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_WholeRun_FreshImage(benchmark::State& state)
{
    if (!disk_tools::installed("mformat")) {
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

// F on a disk that holds files (saved games at the first root slots and
// clusters): the system added and the files moved out of its way, on an image
// and, for the same run, on a directory drive.
const std::vector<std::pair<std::string, std::string>> saved_files { { "GAME1.SAV", std::string(5000, 's') },
    { "GAME2.SAV", std::string(12000, 't') }, { "README.TXT", "Saved games\r\n" } };

std::vector<std::string> f_command(const RunPc& pc, const std::string& drive_a)
{
    auto command = pc.command(drive_a, ready_disk_keys);
    command.push_back("F");
    return command;
}

void put_saved_files(const RunPc& pc)
{
    benchpc::empty_folder(pc.a);
    for (const auto& [name, data] : saved_files)
        benchpc::write_file(pc.a + "/" + name, data);
}

// The image with the saved games, on the disk as one from an earlier day would
// be: the run's flushes then write its own changes, not the copy.
void put_saved_image(const std::string& master, const RunPc& pc)
{
    fs::copy_file(master, pc.image, fs::copy_options::overwrite_existing);
    int fd = ::open(pc.image.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
}

// Made once: a floppy formatted by mtools holding the saved games.
std::string saved_image(benchmark::State& state)
{
    RunPc& pc = run_pc();
    std::string master = pc.folder.path() + "/saves.img";
    if (fs::exists(master))
        return master;
    benchpc::write_file(master, "");
    fs::resize_file(master, 1474560);
    std::vector<std::string> copy { "-i", master, "-o" };
    for (const auto& [name, data] : saved_files) {
        benchpc::write_file(pc.folder.path() + "/" + name, data);
        copy.push_back(pc.folder.path() + "/" + name);
    }
    copy.push_back("::");
    if (!disk_tools::installed("mformat")
        || !disk_tools::run("mformat", { "-i", master, "-f", "1440", "-v", "SAVES", "::" }).ok()
        || !disk_tools::run("mcopy", copy).ok()) {
        state.SkipWithError("could not make the image with saved games (mtools)");
        fs::remove(master);
        return {};
    }
    return master;
}

void BM_FRun_DirectoryWithFiles(benchmark::State& state)
{
    RunPc& pc = run_pc();
    auto command = f_command(pc, pc.a);
    for (auto _ : state) {
        state.PauseTiming();
        put_saved_files(pc);
        state.ResumeTiming();
        check(state, benchpc::run(command), "the F run on a directory drive");
    }
}
BENCHMARK(BM_FRun_DirectoryWithFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FRun_ImageWithFiles(benchmark::State& state)
{
    RunPc& pc = run_pc();
    std::string master = saved_image(state);
    if (master.empty())
        return;
    auto command = f_command(pc, pc.image);
    for (auto _ : state) {
        state.PauseTiming();
        put_saved_image(master, pc);
        state.ResumeTiming();
        check(state, benchpc::run(command), "the F run on an image");
    }
}
BENCHMARK(BM_FRun_ImageWithFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each image run and the same run on directory drives taken in turns, so
// that the load of the machine weighs on both alike.
void in_turns(benchmark::State& state, const std::function<void()>& prepare_directory,
    const std::vector<std::string>& directory_run, const std::function<void()>& prepare_image,
    const std::vector<std::string>& image_run)
{
    using clock = std::chrono::steady_clock;
    std::chrono::duration<double> directory_time {}, image_time {};
    for (auto _ : state) {
        prepare_directory();
        auto before_directory = clock::now();
        check(state, benchpc::run(directory_run), "the run on directory drives");
        auto after_directory = clock::now();
        prepare_image();
        auto before_image = clock::now();
        check(state, benchpc::run(image_run), "the run on an image");
        auto after_image = clock::now();
        directory_time += after_directory - before_directory;
        image_time += after_image - before_image;
        state.SetIterationTime(std::chrono::duration<double>(after_image - before_image).count());
    }
    double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && directory_time.count() > 0) {
        state.counters["directory_ms"] = directory_time.count() * 1000 / iterations;
        state.counters["image_ms"] = image_time.count() * 1000 / iterations;
        state.counters["ratio"] = image_time / directory_time;
    }
}

void BM_FreshImageAndDirectoryRun_InTurns(benchmark::State& state)
{
    RunPc& pc = run_pc();
    benchpc::write_file(pc.image, "");
    in_turns(
        state, [&] { benchpc::empty_folder(pc.a); }, pc.command(pc.a, ready_disk_keys),
        [&] { pc.fresh_image(); }, pc.command(pc.image, format_keys));
}
BENCHMARK(BM_FreshImageAndDirectoryRun_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_FRuns_ImageAndDirectory_InTurns(benchmark::State& state)
{
    RunPc& pc = run_pc();
    std::string master = saved_image(state);
    if (master.empty())
        return;
    in_turns(
        state, [&] { put_saved_files(pc); }, f_command(pc, pc.a), [&] { put_saved_image(master, pc); },
        f_command(pc, pc.image));
}
BENCHMARK(BM_FRuns_ImageAndDirectory_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

// What a floppy holds, apart from its serial number and the dates.
std::string contents(const std::string& image, const std::vector<std::string>& names)
{
    std::string text = disk_tools::run("mattrib", { "-i", image, "-/", "::" }).out;
    std::istringstream listing(disk_tools::run("mdir", { "-i", image, "-a", "::" }).out);
    std::string line;
    while (std::getline(listing, line)) {
        if (line.find("Serial Number") == std::string::npos)
            text += line.substr(0, 22) + "\n";
    }
    for (const auto& name : names)
        text += name + ":" + disk_tools::run("mtype", { "-i", image, "::" + name }).out + "\n";
    return text;
}

void BM_MakeFloppyScript_FewestMtoolsCalls(benchmark::State& state)
{
    if (!disk_tools::installed("mformat")) {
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
            files + "/" + name, disk_tools::run("mtype", { "-i", pc.image, "::" + name }).out);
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
