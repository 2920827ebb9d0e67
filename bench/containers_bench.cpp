// A boot-disk run with C: as a 2 GB hard disk in each kind of image users
// have, against the same run with C: as a 2 GB raw FAT16 volume, taken in
// turns so that the machine's load weighs on both alike: a dynamic VHD and a
// qcow2 image of that FAT16 volume, and a raw FAT32 volume. Before each run the
// .ATS backups go from C: (outside the timing), so that every run writes them.
// scripts/bench.sh prints the ratios (goal: at most 1.2 each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "bench_pc.h"
#include "platform/image_drive.h"
#include "unit/disk_tools.h"

namespace {

namespace fs = std::filesystem;

const std::string kestrine = KESTRINE_BIN;
constexpr const char* two_gigabytes_kb = "2000000";

struct DiskPc {
    benchpc::TempFolder folder;
    std::string c, a, fat16, fat32, vhd, qcow2, first_run, first_fat16;
    bool ready = false;

    DiskPc()
    {
        benchpc::put_hard_disk(folder.path());
        c = folder.path() + "/C";
        a = folder.path() + "/A";
        benchpc::make_directories(a);
        fat16 = folder.path() + "/fat16.img";
        fat32 = folder.path() + "/fat32.img";
        vhd = folder.path() + "/fat16.vhd";
        qcow2 = folder.path() + "/fat16.qcow2";
        first_run = folder.path() + "/first.qcow2";
        first_fat16 = folder.path() + "/first-fat16.img";
        ready = volume(fat16, "16") && volume(fat32, "32")
            && disk_tools::run(
                "qemu-img", { "convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", fat16, vhd })
                   .ok()
            && disk_tools::run("qemu-img", { "convert", "-f", "raw", "-O", "qcow2", fat16, qcow2 }).ok()
            && disk_tools::run("qemu-img", { "convert", "-f", "raw", "-O", "qcow2", fat16, qcow2 + ".first" })
                   .ok()
            && disk_tools::run("cp", { "--sparse=always", fat16, fat16 + ".first" }).ok();
    }

    // A sparse volume holding the PC's C: folder.
    bool volume(const std::string& image, const std::string& bits)
    {
        if (!disk_tools::run("mkfs.fat", { "-F", bits, "-C", image, two_gigabytes_kb }).ok())
            return false;
        std::vector<std::string> copy { "-i", image, "-s" };
        for (const auto& entry : fs::directory_iterator(c))
            copy.push_back(entry.path().string());
        copy.push_back("::");
        return disk_tools::run("mcopy", copy).ok();
    }

    std::vector<std::string> command(const std::string& drive_c) const
    {
        return { kestrine, "--drive", "C=" + drive_c, "--drive", "A=" + a, "--cd", "C:\\GAME", "--keys",
            "<enter><space>" };
    }

    // What a run leaves, gone again: the floppy's files, and the backups,
    // taken off through the platform's own image drive (mtools reads no
    // containers) in place, as a user's image keeps its clusters from one run
    // to the next. Then the image is on the host disk as one from an earlier
    // day would be, so that the run's flushes write its own changes.
    void reset(const std::string& image)
    {
        benchpc::empty_folder(a);
        if (image == first_run) {
            // As qemu-img made it, before any run: the backups take new clusters.
            fs::copy_file(qcow2 + ".first", first_run, fs::copy_options::overwrite_existing);
        } else if (image == first_fat16) {
            // The raw volume likewise: the backups land in a hole of the file.
            disk_tools::run("cp", { "--sparse=always", fat16 + ".first", first_fat16 });
        } else {
            auto drive = platform::make_image_drive(image);
            drive->remove_file({ "CONFIG.ATS" });
            drive->remove_file({ "AUTOEXEC.ATS" });
        }
        int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
};

DiskPc& disk_pc()
{
    static DiskPc pc;
    return pc;
}

void check(benchmark::State& state, int status, const char* what)
{
    if (status != 0)
        state.SkipWithError((std::string(what) + " failed with status " + std::to_string(status)).c_str());
}

// The run on this image and on the raw FAT16 volume, in turns.
void against_fat16(
    benchmark::State& state, const std::string& image, const std::string& fat16 = disk_pc().fat16)
{
    DiskPc& pc = disk_pc();
    if (!pc.ready) {
        state.SkipWithError("mkfs.fat, mtools or qemu-img is missing");
        return;
    }
    using clock = std::chrono::steady_clock;
    std::chrono::duration<double> fat16_time {}, image_time {};
    for (auto _ : state) {
        pc.reset(fat16);
        auto before_fat16 = clock::now();
        check(state, benchpc::run(pc.command(fat16)), "the run on the FAT16 volume");
        auto after_fat16 = clock::now();
        pc.reset(image);
        auto before_image = clock::now();
        check(state, benchpc::run(pc.command(image)), "the run on the image");
        auto after_image = clock::now();
        fat16_time += after_fat16 - before_fat16;
        image_time += after_image - before_image;
        state.SetIterationTime(std::chrono::duration<double>(after_image - before_image).count());
    }
    double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && fat16_time.count() > 0) {
        state.counters["fat16_ms"] = fat16_time.count() * 1000 / iterations;
        state.counters["image_ms"] = image_time.count() * 1000 / iterations;
        state.counters["ratio"] = image_time / fat16_time;
    }
}

void BM_HardDisk_DynamicVhdAndFat16_InTurns(benchmark::State& state) { against_fat16(state, disk_pc().vhd); }
BENCHMARK(BM_HardDisk_DynamicVhdAndFat16_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_HardDisk_Qcow2AndFat16_InTurns(benchmark::State& state) { against_fat16(state, disk_pc().qcow2); }
BENCHMARK(BM_HardDisk_Qcow2AndFat16_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

// The first run on a qcow2 image qemu-img made, against the first run on a
// fresh copy of the raw volume: the backups' clusters are appended to the
// qcow2 file, each counted and flushed before it is pointed at, and written
// into holes of the raw one.
void BM_HardDisk_Qcow2FirstRunAndFat16_InTurns(benchmark::State& state)
{
    against_fat16(state, disk_pc().first_run, disk_pc().first_fat16);
}
BENCHMARK(BM_HardDisk_Qcow2FirstRunAndFat16_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_HardDisk_Fat32AndFat16_InTurns(benchmark::State& state) { against_fat16(state, disk_pc().fat32); }
BENCHMARK(BM_HardDisk_Fat32AndFat16_InTurns)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
