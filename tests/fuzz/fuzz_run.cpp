// A whole run of the program on a PC the input decodes into: C: and A: each a
// folder or a disk image (FAT12 floppies, a partitioned FAT16 hard disk, an
// unformatted, empty or missing floppy), the user's start-up files and settings
// file, files on the floppy, a --boot-sector, the command words and the keys.
// After the run nothing beside the PC has changed, every file of the user is
// whole or deliberately replaced (the start-up files and their backups, the
// system files, the floppy's files when the run formatted it), every disk image
// is a consistent FAT volume and the screen snapshots are well formed.
// FUZZ_RUN_FSCK=1 has fsck.fat -n check each image too (slow: a deeper run).
//
// Input: 8 header bytes (missing ones are 0), then sections split at NUL
// bytes: the command tail, the key script, CONFIG.SYS, AUTOEXEC.BAT,
// KESTRINE.INI, the boot sector's bytes, then up to four floppy files, each
// "NAME=content" (no "=": FILEn.TXT holds the section). The header's bits:
//   0: bits 0-1 C: (folder, hard-disk image, floppy image, folder); bits 2-3 the
//      DOS on C: (IO.SYS, IBMBIO.COM, KERNEL.SYS, none); bit 4 COMMAND.COM;
//      bit 5 DRVSPACE.BIN; bit 6 C:\DOS\FORMAT.COM (a folder C: only)
//   1: bits 0-2 A: (folder, missing, empty file, 1.44 MB, unformatted 1.44 MB,
//      720 KB, 1.44 MB with a folder in root slot 0, hard-disk image); bit 3
//      the first floppy file read-only; bit 4 a host file DOS does not see
//      (folder); bit 5 a write-protected image
//   2: bits 0-1 --boot-sector (none, DOS boot code, the boot-sector section
//      with a jump and 55 AA, none); bit 2 --screen; bits 3-4 --windows; bit 5
//      --dos-version 20.10; bits 6-7 --mouse
//   3: bits 0-1 --cdrom; bit 2 C:'s boot sector names IO.SYS
//   4: the last floppy file grown to this many times 5760 bytes (1/256 of 1.44 MB)
//   5: bits 0-1 C:'s container, when an image (raw, dynamic VHD, qcow2, raw);
//      bit 2 the hard disk a bare FAT32 volume instead; bits 3-4 A:'s container
//      likewise
//   6: bits 0-2 a set-up the start refuses (none, A: the same as C:, --cd D:,
//      --cd A:, --screen naming a folder, A: a named pipe, A: no disk image,
//      A: a VMDK image); bit 3 C:'s image an empty file
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_pc.h"
#include "kestrine/program.h"
#include "platform/boot_code.h"
#include "platform/dos.h"
#include "platform/drive.h"
#include "platform/fat/container.h"
#include "platform/fat/file_system.h"
#include "platform/fat/image_file.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;
using platform::DosError;
using platform::DosPath;

// A failed check names its line, as a whole run fails in many ways.
void require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_run.cpp:%d: check failed\n", line);
        std::abort();
    }
}

constexpr std::size_t header_size = 8;
constexpr std::size_t max_floppy_files = 4;

// A disk image as the nonzero 4 KB blocks of a file of its size: the 16 MB hard
// disk is written in a few microseconds as a sparse file.
struct Template {
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint64_t, std::string>> blocks;
};

std::string read_host(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_host(const fs::path& path, std::string_view content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
}

Template capture(const fs::path& path)
{
    std::string bytes = read_host(path);
    Template image;
    image.size = bytes.size();
    constexpr std::size_t block = 4096;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        std::string_view part = std::string_view(bytes).substr(at, block);
        if (part.find_first_not_of('\0') != std::string_view::npos)
            image.blocks.emplace_back(at, std::string(part));
    }
    return image;
}

void lay_down(const Template& image, const fs::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    require(fd >= 0);
    require(::ftruncate(fd, static_cast<off_t>(image.size)) == 0);
    for (const auto& [at, data] : image.blocks)
        require(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at))
            == static_cast<ssize_t>(data.size()));
    ::close(fd);
}

// mtools, run once per process to give a template its folders (the Drive
// interface makes none); without mtools the template has none.
void mtools(const std::string& command)
{
    std::string line = "MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1";
    (void)std::system(line.c_str());
}

enum TemplateKind { floppy_1440, floppy_720, floppy_1440_folder, hard_disk, fat32_volume, template_count };
constexpr std::uint64_t hard_disk_start = 63, hard_disk_sectors = 32768; // FAT16 from 16 MB

const std::array<Template, template_count>& templates()
{
    static const std::array<Template, template_count> made = [] {
        fs::path folder = fuzzpc::process_temp_folder("kestrine-fuzz-run-templates");
        std::array<Template, template_count> result;
        auto formatted = [&](const fs::path& path, std::uint64_t size, std::string_view mbr) {
            write_host(path, std::string(mbr));
            fs::resize_file(path, size);
            require(platform::make_image_drive(path.string())->format("") == DosError::none);
        };
        fs::path a = folder / "1440.img", b = folder / "720.img", c = folder / "folder.img",
                 d = folder / "hd.img";
        formatted(a, 1474560, {});
        formatted(b, 737280, {});
        formatted(c, 1474560, {});
        // The folder takes root slot 0, where SYS wants its kernel file.
        mtools("mmd -i " + c.string() + " ::SUB && mcopy -i " + c.string() + " " + a.string()
            + " ::SUB/INNER.BIN");
        std::string mbr(512, '\0');
        mbr[446] = '\x80';
        mbr[446 + 4] = '\x04';
        for (int i = 0; i < 4; ++i) {
            mbr[446 + 8 + i] = static_cast<char>((hard_disk_start >> (8 * i)) & 0xFF);
            mbr[446 + 12 + i] = static_cast<char>((hard_disk_sectors >> (8 * i)) & 0xFF);
        }
        mbr[510] = '\x55';
        mbr[511] = '\xAA';
        formatted(d, (hard_disk_start + hard_disk_sectors) * 512, mbr);
        mtools("mmd -i " + d.string() + "@@" + std::to_string(hard_disk_start * 512) + " ::DOS ::GAME");
        // A bare FAT32 volume of one sector a cluster: just past the fewest
        // clusters FAT32 allows. Without mkfs.fat it is the FAT16 hard disk.
        fs::path e = folder / "fat32.img";
        write_host(e, "");
        fs::resize_file(e, 34 * 1024 * 1024);
        std::string mkfs = "mkfs.fat -F 32 -s 1 " + e.string() + " >/dev/null 2>&1";
        if (std::system(mkfs.c_str()) == 0)
            mtools("mmd -i " + e.string() + " ::DOS ::GAME");
        else
            e = d;
        result[floppy_1440] = capture(a);
        result[floppy_720] = capture(b);
        result[floppy_1440_folder] = capture(c);
        result[hard_disk] = capture(d);
        result[fat32_volume] = capture(e);
        return result;
    }();
    return made;
}

// The disk a template holds in another container: a dynamic VHD or a qcow2
// image, made once per process with qemu-img (without it: the raw image).
enum Container { raw, dynamic_vhd, qcow2 };

const Template& in_container(TemplateKind kind, Container container)
{
    static std::map<std::pair<TemplateKind, Container>, Template> made;
    if (container == raw)
        return templates()[kind];
    auto found = made.find({ kind, container });
    if (found != made.end())
        return found->second;
    static const fs::path folder = fuzzpc::process_temp_folder("kestrine-fuzz-run-containers");
    fs::path from = folder / "raw.img", to = folder / "converted";
    lay_down(templates()[kind], from);
    std::string command = "qemu-img convert -f raw "
        + std::string(container == qcow2 ? "-O qcow2" : "-O vpc -o subformat=dynamic,force_size=on ") + " "
        + from.string() + " " + to.string() + " >/dev/null 2>&1";
    const Template& result = made[{ kind, container }]
        = std::system(command.c_str()) == 0 ? capture(to) : templates()[kind];
    std::error_code error;
    fs::remove(from, error);
    fs::remove(to, error);
    return result;
}

// The input, read from the front; past its end every byte is 0.
struct Decoded {
    std::array<std::uint8_t, header_size> header {};
    std::vector<std::string_view> sections;
    std::string_view section(std::size_t i) const
    {
        return i < sections.size() ? sections[i] : std::string_view();
    }
};

Decoded decode(std::string_view input)
{
    Decoded decoded;
    for (std::size_t i = 0; i < header_size && i < input.size(); ++i)
        decoded.header[i] = static_cast<std::uint8_t>(input[i]);
    input = input.substr(std::min(input.size(), header_size));
    while (!input.empty() && decoded.sections.size() < 6 + max_floppy_files) {
        std::size_t end = input.find('\0');
        decoded.sections.push_back(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    return decoded;
}

enum class DriveKind { folder, missing, empty_file, image, unformatted };

struct DriveSetup {
    DriveKind kind = DriveKind::folder;
    TemplateKind image = floppy_1440;
    fs::path path;
    Container container = raw;
    bool image_file() const { return kind != DriveKind::folder && kind != DriveKind::missing; }
};

// What a drive shows to DOS: each file's content by its path, "<dir>" for a
// folder.
using Contents = std::map<std::string, std::string>;

void walk(
    platform::Drive& drive, const DosPath& directory, const std::string& prefix, int depth, Contents& out)
{
    std::vector<platform::DirEntry> entries;
    if (depth > 4 || drive.list(directory, entries) != DosError::none)
        return;
    for (const auto& entry : entries) {
        if (entry.attribute & dos::attr::volumeid)
            continue;
        DosPath path = directory;
        path.push_back(entry.name);
        std::string name = prefix + entry.name;
        if (entry.attribute & dos::attr::directory) {
            out[name] = "<dir>";
            walk(drive, path, name + "\\", depth + 1, out);
            continue;
        }
        std::string data;
        out[name] = drive.read_file(path, data) == DosError::none ? data : "<unreadable>";
    }
}

Contents contents(const DriveSetup& drive)
{
    Contents out;
    if (drive.kind == DriveKind::missing || !fs::exists(drive.path))
        return out;
    auto opened = drive.kind == DriveKind::folder ? platform::make_directory_drive(drive.path.string())
                                                  : platform::make_image_drive(drive.path.string());
    if (opened->status() == DosError::none)
        walk(*opened, {}, "", 0, out);
    return out;
}

// The volume of an image mounted afresh; nothing when it holds none.
struct Mounted {
    platform::fat::ImageFile file;
    std::unique_ptr<platform::fat::FileSystem> volume;
    platform::fat::VolumeLocation location;
};

bool mount(const fs::path& path, Mounted& mounted, bool writable = false)
{
    if (!mounted.file.open(path.string(), writable))
        return false;
    mounted.location = platform::fat::locate_volume(mounted.file);
    mounted.file.set_region(mounted.location.offset, mounted.location.length);
    return platform::fat::FileSystem::mount(mounted.file, mounted.volume) == DosError::none;
}

std::string boot_sector_of(const fs::path& path)
{
    Mounted mounted;
    std::string sector;
    if (mount(path, mounted))
        mounted.file.read(0, 512, sector);
    return sector;
}

// fsck.fat -n over the volume (the disk taken out of its container, the
// volume copied out of a partitioned image first).
bool fsck_passes(const fs::path& path, const Mounted& mounted)
{
    fs::path volume = path, disk = path;
    if (mounted.file.container_name() != "raw") {
        disk = path.parent_path() / "disk.img";
        std::string command
            = "qemu-img convert -O raw " + path.string() + " " + disk.string() + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        volume = disk;
    }
    if (mounted.location.offset != 0) {
        volume = path.parent_path() / "volume.img";
        std::string bytes = read_host(disk);
        write_host(volume,
            std::string_view(bytes).substr(static_cast<std::size_t>(mounted.location.offset),
                static_cast<std::size_t>(mounted.location.length)));
    }
    std::string command = "fsck.fat -n " + volume.string() + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The key script's keys, where a name in angle brackets is not a key or a
// character is not one of code page 437 the bytes themselves are typed.
std::vector<platform::Keystroke> keys_of(std::string_view script)
{
    std::vector<platform::Keystroke> keys, one;
    std::string message;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] == '<') {
            std::size_t close = script.find('>', i);
            if (close != std::string_view::npos
                && platform::parse_key_script(script.substr(i, close - i + 1), one, message)) {
                keys.insert(keys.end(), one.begin(), one.end());
                i = close;
                continue;
            }
        }
        if (script[i] != ' ' && script[i] != '\t' && script[i] != '\r' && script[i] != '\n')
            keys.push_back(platform::keys::character(static_cast<unsigned char>(script[i])));
    }
    return keys;
}

// The lines as DOS reads a text file: CR ends a line (an LF right after it goes
// with it), a lone LF is a character of the line, Ctrl-Z ends the file.
std::vector<std::string> dos_lines(std::string_view text)
{
    text = text.substr(0, text.find('\x1a'));
    std::vector<std::string> lines;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = std::min(text.find('\r', position), text.size());
        lines.emplace_back(text.substr(position, end - position));
        position = end;
        if (position < text.size() && ++position < text.size() && text[position] == '\n')
            ++position;
    }
    return lines;
}

// A verification run takes the re-run lines (the last three, when the last
// names KESTRINE) off A:\AUTOEXEC.BAT; the rest of the file stays, there or
// whole in AUTOEXEC.OLD.
void check_rerun_lines_removed(const Contents& before, const Contents& after)
{
    auto old = before.find("AUTOEXEC.BAT");
    if (old == before.end() || before.contains("AUTOEXEC.OLD"))
        return;
    if (auto kept = after.find("AUTOEXEC.OLD"); kept != after.end()) {
        require(kept->second == old->second);
        return;
    }
    auto now = after.find("AUTOEXEC.BAT");
    require(now != after.end());
    if (now->second == old->second)
        return;
    std::vector<std::string> lines = dos_lines(old->second);
    if (!lines.empty() && lines.back().find("KESTRINE") != std::string::npos)
        lines.resize(lines.size() > 3 ? lines.size() - 3 : 0);
    require(dos_lines(now->second) == lines);
}

// The command words as the program reads them (V stops the reading).
struct Words {
    bool check = false, multi = false, version = false;
};

Words words_of(std::string_view tail)
{
    Words words;
    std::string word;
    auto take = [&] {
        if (word == "CHECK")
            words.check = true;
        else if (word == "M")
            words.multi = true;
        else if (word == "V")
            words.version = true;
        word.clear();
    };
    for (char c : tail) {
        if (words.version)
            break;
        if (static_cast<unsigned char>(c) <= 32)
            take();
        else
            word += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    if (!words.version)
        take();
    return words;
}

// A DOS 8.3 name made of the section's name part; nothing when it is none.
std::string file_name(std::string_view name)
{
    std::string base, extension;
    bool dot = false;
    for (char c : name) {
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '_' || c == '-' || c == '$' || c == '~'))
            return {};
        (dot ? extension : base) += static_cast<char>(std::toupper(u));
    }
    if (base.empty() || base.size() > 8 || extension.size() > 3)
        return {};
    return extension.empty() ? base : base + "." + extension;
}

// The files that the run may write on A:: its start-up files, their backups
// and the system files SYS puts there.
const std::set<std::string> run_writes_on_a
    = { "CONFIG.SYS", "AUTOEXEC.BAT", "CONFIG.BAK", "AUTOEXEC.BAK", "AUTOEXEC.OLD", "IO.SYS", "MSDOS.SYS",
          "IBMBIO.COM", "IBMDOS.COM", "KERNEL.SYS", "COMMAND.COM", "DRVSPACE.BIN", "DBLSPACE.BIN" };
const std::set<std::string> run_writes_on_c = { "CONFIG.SYS", "AUTOEXEC.BAT", "CONFIG.ATS", "AUTOEXEC.ATS" };

// Every snapshot: its header, 25 rows, the foreground and background rows;
// numbered from 1, a wait for a key each but the last, which ends the run.
void check_snapshots(const std::string& text)
{
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        require(end != std::string_view::npos);
        lines.push_back(rest.substr(0, end));
        rest = rest.substr(end + 1);
    }
    constexpr std::size_t per_snapshot = 1 + 25 + 1 + 25 + 1 + 25;
    require(!lines.empty() && lines.size() % per_snapshot == 0);
    std::size_t count = lines.size() / per_snapshot;
    for (std::size_t n = 0; n < count; ++n) {
        const std::string_view* snapshot = &lines[n * per_snapshot];
        std::string head = "=== screen " + std::to_string(n + 1) + ": ";
        require(snapshot[0].starts_with(head));
        std::string_view event = snapshot[0].substr(head.size());
        bool last = n + 1 == count;
        require(
            last ? event.starts_with("exit ") || event.starts_with("warm boot,") : event.starts_with("key,"));
        require(snapshot[26] == "--- foreground" && snapshot[52] == "--- background");
        for (int row = 0; row < 25; ++row) {
            require(snapshot[27 + row].size() == 80
                && snapshot[27 + row].find_first_not_of("0123456789ABCDEF") == std::string_view::npos);
            require(snapshot[53 + row].size() == 80
                && snapshot[53 + row].find_first_not_of("01234567") == std::string_view::npos);
        }
    }
}

// Everything under a folder but the PC's own, by relative path: kind and content.
std::map<std::string, std::string> tree(const fs::path& root)
{
    std::map<std::string, std::string> state;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = fs::relative(it->path(), root).string();
        if (name == "pc") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink())
            state[name] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            state[name] = "dir";
        else
            state[name] = read_host(it->path());
    }
    return state;
}

struct Pc {
    fs::path root, folder;
};

const Pc& pc()
{
    static const Pc made = [] {
        Pc pc;
        pc.root = fuzzpc::process_temp_folder("kestrine-fuzz-run");
        pc.folder = pc.root / "pc";
        write_host(pc.root / "BESIDE.TXT", "beside the PC\r\n");
        fs::create_directories(pc.root / "outside");
        write_host(pc.root / "outside" / "SECRET.TXT", "outside the PC\r\n");
        return pc;
    }();
    return made;
}

void put_file(const DriveSetup& drive, platform::Drive* image, const std::string& name, std::string_view data,
    bool read_only = false)
{
    if (drive.kind == DriveKind::folder) {
        std::string host_name = name;
        std::replace(host_name.begin(), host_name.end(), '\\', '/');
        fs::path path = drive.path / host_name;
        fs::create_directories(path.parent_path());
        write_host(path, data);
        if (read_only)
            fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        return;
    }
    if (!image)
        return;
    DosPath path;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('\\', start);
        path.push_back(name.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    image->write_file(path, data);
    if (read_only)
        image->set_attribute(path, dos::attr::readonly | dos::attr::archive);
}

void make_writable(const fs::path& root)
{
    std::error_code error;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    if (!fs::is_directory(fs::symlink_status(root, error)))
        return;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_symlink())
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
}

// Runs the program as the host does, through its exit procedures and its notes
// on stderr; its standard output and error go to a memory file unless shown.
// A sanitizer report while they are redirected is lost, the input that caused
// it is not: libFuzzer keeps it, and FUZZ_RUN_VERBOSE=1 shows the report.
int run_program(bool shown)
{
    if (shown)
        return platform::run(kestrine::main);
    int saved_out = ::dup(1), saved_err = ::dup(2);
    int sink = ::memfd_create("fuzz-run-output", 0);
    ::dup2(sink, 1);
    ::dup2(sink, 2);
    int status = platform::run(kestrine::main);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(sink);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto& images = templates();
    const Pc& where = pc();
    static const std::map<std::string, std::string> beside = [&] {
        auto state = tree(where.root);
        return state;
    }();

    Decoded in = decode(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& h = in.header;

    make_writable(where.folder);
    std::error_code error;
    fs::remove_all(where.folder, error);
    fs::create_directories(where.folder);

    // Drive C: a folder, the hard disk, or a floppy image.
    DriveSetup c, a;
    switch (h[0] & 3) {
    case 0:
    case 3:
        c.kind = DriveKind::folder;
        c.path = where.folder / "drive_C";
        fs::create_directories(c.path / "DOS");
        fs::create_directories(c.path / "GAME");
        break;
    case 1:
        c.kind = DriveKind::image;
        c.image = hard_disk;
        c.path = where.folder / "c.img";
        break;
    case 2:
        c.kind = DriveKind::image;
        c.image = floppy_1440_folder;
        c.path = where.folder / "c.img";
        break;
    }
    if (c.kind == DriveKind::image) {
        if (c.image == hard_disk && (h[5] & 0x04))
            c.image = fat32_volume;
        c.container = static_cast<Container>(h[5] % 4 % 3);
        lay_down(in_container(c.image, c.container), c.path);
    }

    // Drive A:
    a.path = where.folder / "a.img";
    switch (h[1] & 7) {
    case 0:
        a.kind = DriveKind::folder;
        a.path = where.folder / "drive_A";
        fs::create_directories(a.path);
        break;
    case 1:
        a.kind = DriveKind::missing;
        break;
    case 2:
        a.kind = DriveKind::empty_file;
        write_host(a.path, "");
        break;
    case 3:
        a.kind = DriveKind::image;
        a.image = floppy_1440;
        break;
    case 4:
        a.kind = DriveKind::unformatted;
        write_host(a.path, "");
        fs::resize_file(a.path, 1474560);
        break;
    case 5:
        a.kind = DriveKind::image;
        a.image = floppy_720;
        break;
    case 6:
        a.kind = DriveKind::image;
        a.image = floppy_1440_folder;
        break;
    default:
        a.kind = DriveKind::image;
        a.image = hard_disk;
        break;
    }
    if (a.kind == DriveKind::image) {
        a.container = static_cast<Container>((h[5] >> 3) % 4 % 3);
        lay_down(in_container(a.image, a.container), a.path);
    }

    // The user's files on C:: a DOS to transfer, its FORMAT, drivers, a game.
    {
        std::unique_ptr<platform::Drive> image;
        if (c.kind == DriveKind::image)
            image = platform::make_image_drive(c.path.string());
        switch ((h[0] >> 2) % 4) {
        case 0:
            put_file(c, image.get(), "IO.SYS", std::string(1100, 'i'));
            put_file(c, image.get(), "MSDOS.SYS", std::string(300, 'm'));
            break;
        case 1:
            put_file(c, image.get(), "IBMBIO.COM", std::string(900, 'b'));
            put_file(c, image.get(), "IBMDOS.COM", std::string(800, 'd'));
            break;
        case 2:
            put_file(c, image.get(), "KERNEL.SYS", std::string(2000, 'k'));
            break;
        default:
            break;
        }
        if (h[0] & 0x10)
            put_file(c, image.get(), "COMMAND.COM", std::string(600, 'c'));
        if (h[0] & 0x20)
            put_file(c, image.get(), "DRVSPACE.BIN", std::string(700, 'v'));
        if ((h[0] & 0x40) && c.kind == DriveKind::folder)
            put_file(c, image.get(), "DOS\\FORMAT.COM", "format");
        put_file(c, image.get(), "DOS\\HIMEM.SYS", "himem");
        put_file(c, image.get(), "GAME\\GAME.EXE", "game");
        put_file(c, image.get(), "MOUSE.COM", "mouse", true);
        put_file(c, image.get(), "CONFIG.SYS", in.section(2));
        put_file(c, image.get(), "AUTOEXEC.BAT", in.section(3));
        put_file(c, image.get(), "KESTRINE.INI", in.section(4));
        // What the C: boot sector says of the DOS on it: SYS takes its boot code.
        if (image && (h[3] & 0x04)) {
            image.reset();
            Mounted mounted;
            if (mount(c.path, mounted, true)) {
                std::string sector;
                mounted.file.read(0, 512, sector);
                mounted.volume.reset();
                sector.replace(0x1E0, 11, "IO      SYS");
                require(mounted.file.write(0, sector) == DosError::none);
                require(mounted.file.flush() == DosError::none);
            }
        }
    }

    // The floppy's files, in the root's first slots.
    bool hidden_host_file = false;
    if (a.kind == DriveKind::folder || a.kind == DriveKind::image) {
        std::unique_ptr<platform::Drive> image;
        if (a.kind == DriveKind::image)
            image = platform::make_image_drive(a.path.string());
        for (std::size_t i = 0; i < max_floppy_files; ++i) {
            if (6 + i >= in.sections.size())
                break;
            std::string_view section = in.section(6 + i);
            std::size_t equals = section.find('=');
            std::string name
                = equals == std::string_view::npos ? std::string() : file_name(section.substr(0, equals));
            std::string content(equals == std::string_view::npos ? section : section.substr(equals + 1));
            if (name.empty())
                name = "FILE" + std::to_string(i) + ".TXT";
            // The last one may be large: a floppy short of room for the system.
            if (i + 1 == max_floppy_files || 7 + i >= in.sections.size()) {
                std::size_t wanted = std::size_t(h[4]) * 5760; // 255: more than a 1.44 MB floppy holds
                while (!content.empty() && content.size() < wanted)
                    content += content;
                if (content.size() > wanted && wanted > 0)
                    content.resize(wanted);
            }
            put_file(a, image.get(), name, content, (h[1] >> 3) & 1 && i == 0);
        }
        // A host file that DOS does not see: formatting the folder must keep it.
        if (a.kind == DriveKind::folder && (h[1] & 0x10)) {
            write_host(a.path / "long name.txt", "not for DOS");
            hidden_host_file = true;
        }
    }
    // A write-protected floppy.
    if (a.image_file() && (h[1] & 0x20))
        fs::permissions(a.path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // A set-up the start refuses; A: is then left out of the checks below.
    std::string refused_option;
    switch (h[6] % 8) {
    case 1:
        a.path = c.path;
        a.kind = DriveKind::missing;
        break;
    case 2:
        refused_option = "--cd=D:\\";
        break;
    case 3:
        make_writable(a.path);
        fs::remove_all(a.path, error);
        a.kind = DriveKind::missing;
        refused_option = "--cd=A:\\";
        break;
    case 4:
        refused_option = "--screen=" + where.folder.string();
        break;
    case 5:
        make_writable(a.path);
        fs::remove_all(a.path, error);
        require(::mkfifo(a.path.c_str(), 0644) == 0);
        a.kind = DriveKind::missing;
        break;
    case 6:
    case 7: {
        make_writable(a.path);
        fs::remove_all(a.path, error);
        std::string content(65536, '\xF6');
        if (h[6] % 8 == 7)
            content.replace(0, 4, "KDMV"); // a VMDK image: refused by name
        write_host(a.path, content.substr(0, h[6] % 8 == 7 ? content.size() : 1000));
        a.kind = DriveKind::missing;
        break;
    }
    default:
        break;
    }
    if (a.kind == DriveKind::missing)
        hidden_host_file = false;
    if ((h[6] & 0x08) && c.kind == DriveKind::image) {
        write_host(c.path, ""); // an empty file is no hard disk
        c.kind = DriveKind::missing;
    }

    // The command line.
    std::vector<std::string> arguments
        = { "--drive", "C=" + c.path.string(), "--drive", "A=" + a.path.string(), "--cd=C:\\" };
    if (!refused_option.empty())
        arguments.push_back(refused_option);
    // The keys are set once the command line is read: any bytes make keys.
    arguments.push_back("--keys=");
    fs::path screen = where.folder / "screen.txt";
    if (h[2] & 0x04) {
        arguments.push_back("--screen");
        arguments.push_back(screen.string());
    }
    fs::path boot = where.folder / "boot.bin";
    switch (h[2] & 3) {
    case 1: {
        // DOS boot code: the floppy template's sector naming the kernel it loads.
        std::string sector(images[floppy_1440].blocks.front().second.substr(0, 512));
        sector.replace(0x1E0, 11, "IO      SYS");
        write_host(boot, sector);
        arguments.push_back("--boot-sector=" + boot.string());
        break;
    }
    case 2: {
        std::string sector(in.section(5).substr(0, 512));
        sector.resize(512, '\0');
        sector[0] = '\xEB';
        sector[1] = '\x3C';
        sector[2] = '\x90';
        sector[510] = '\x55';
        sector[511] = '\xAA';
        write_host(boot, sector);
        arguments.push_back("--boot-sector=" + boot.string());
        break;
    }
    default:
        break;
    }
    static const char* const windows[] = { "none", "none", "enhanced", "realstd" };
    arguments.push_back(std::string("--windows=") + windows[(h[2] >> 3) % 4]);
    if (h[2] & 0x20)
        arguments.push_back("--dos-version=20.10");
    static const char* const mouse[] = { "none", "iret", "driver", "driver" };
    arguments.push_back(std::string("--mouse=") + mouse[(h[2] >> 6) % 4]);
    static const char* const cdrom[] = { "", "D", "DE", "E" };
    if (h[3] % 4)
        arguments.push_back(std::string("--cdrom=") + cdrom[h[3] % 4]);
    std::string tail(in.section(0));
    if (!tail.empty())
        arguments.push_back(tail.starts_with("--") ? " " + tail : tail);

    const Words words = words_of(tail);
    const Contents c_before = contents(c), a_before = contents(a);
    const std::string a_sector = a.image_file() ? boot_sector_of(a.path) : std::string();
    const std::string boot_before = read_host(boot);

    auto parsed = platform::parse_command_line(arguments);
    if (parsed.kind != platform::ParsedCommandLine::Kind::run)
        std::fprintf(stderr, "%s\n", parsed.message.c_str());
    require(parsed.kind == platform::ParsedCommandLine::Kind::run);
    parsed.config.keystrokes = keys_of(in.section(1));
    auto start = platform::check_start(parsed.config);
    // FUZZ_RUN_VERBOSE=1: what each input ran, for a look at what seeds reach.
    static const bool verbose = std::getenv("FUZZ_RUN_VERBOSE") != nullptr;
    if (verbose) {
        for (const auto& argument : arguments)
            std::fprintf(stderr, "[%s] ", argument.c_str());
        std::fprintf(stderr, "\n%s\n", start.error.empty() ? "(runs)" : start.error.c_str());
    }
    if (start.error.empty()) {
        // A --cd that names no directory is refused once the drives are there.
        const std::string refused = platform::start(parsed.config);
        if (verbose && !refused.empty())
            std::fprintf(stderr, "%s\n", refused.c_str());
        if (refused.empty()) {
            const int code = run_program(verbose);
            if (verbose)
                std::fprintf(stderr, "exit status %d\n", code);
        }
        // Dropping the drives puts whatever they still hold on the host.
        platform::HostConfig none;
        none.scripted = true;
        none.host_cwd = "/";
        platform::start(none);
        if (refused.empty() && (h[2] & 0x04))
            check_snapshots(read_host(screen));
    }

    // Nothing beside the PC changed, and the PC's folder holds only its own.
    require(tree(where.root) == beside);
    for (const auto& entry : fs::directory_iterator(where.folder)) {
        std::string name = entry.path().filename().string();
        require(name == "drive_C" || name == "drive_A" || name == "c.img" || name == "a.img"
            || name == "boot.bin" || name == "screen.txt");
    }
    require(read_host(boot) == boot_before);

    // C: keeps every file the run does not write; a boot-disk or verification
    // run writes none of them but its backups.
    const Contents c_after = contents(c);
    for (const auto& [name, content] : c_before) {
        bool written = run_writes_on_c.contains(name)
            && (words.multi || !(name == "CONFIG.SYS" || name == "AUTOEXEC.BAT"));
        if (!written) {
            auto found = c_after.find(name);
            require(found != c_after.end() && found->second == content);
        }
    }

    // A: keeps the files the run does not write, all of them, or none when the
    // run formatted it (an image then has a new serial number).
    const Contents a_after = contents(a);
    std::size_t kept = 0, others = 0;
    for (const auto& [name, content] : a_before) {
        if (run_writes_on_a.contains(name))
            continue;
        ++others;
        auto found = a_after.find(name);
        if (found != a_after.end() && found->second == content)
            ++kept;
    }
    if (words.multi)
        require(a_after == a_before);
    if (kept != others) {
        require(kept == 0 && !words.multi && !words.check);
        if (a.image_file()) {
            std::string sector = boot_sector_of(a.path);
            require(sector.size() == 512 && a_sector.size() == 512
                && sector.compare(39, 4, a_sector, 39, 4) != 0);
        }
    }
    if (words.check)
        check_rerun_lines_removed(a_before, a_after);
    if (hidden_host_file)
        require(read_host(a.path / "long name.txt") == "not for DOS");

    // Every image that holds a volume holds a consistent one.
    static const bool deep = std::getenv("FUZZ_RUN_FSCK") != nullptr;
    for (const DriveSetup* drive : { &c, &a }) {
        if (!drive->image_file())
            continue;
        Mounted mounted;
        if (!mount(drive->path, mounted))
            continue;
        require(mounted.volume->consistent());
        if (deep)
            require(fsck_passes(drive->path, mounted));
    }
    return 0;
}
