// The host command line, the set-up of the PC and the run of the DOS program.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string_view>
#include <utility>

#include "platform/boot_code.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/dos_state.h"
#include "platform/drive_overlap.h"
#include "platform/fat/image_kind.h"
#include "platform/host.h"
#include "platform/host_io.h"
#include "platform/internal.h"
#include "platform/keys.h"
#include "platform/notes.h"
#include "platform/write_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

    HostConfig active_config;
    int pending_run_time_error = 0;

    bool image_is_empty(const std::string& path)
    {
        struct stat info { };
        return ::stat(path.c_str(), &info) != 0 || info.st_size == 0;
    }

    // The machine had no floppy image: A: is a fresh one, made only now that the
    // run starts (an explanation changes nothing and makes none).
    // True when it made the file now.
    bool make_vm_floppy(HostConfig& config)
    {
        const std::string& path = config.vm_use.boot_floppy;
        if (!config.vm_use.create_floppy || config.explain != ExplainForm::none)
            return false;
        UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!file && errno != EEXIST) {
            note("cannot make " + path + " (" + std::strerror(errno) + "): there is no disk in drive A:");
            return false;
        }
        config.drives['A'] = path;
        return bool(file);
    }

    // A run reads its settings in the directory it starts in; when KESTRINE.INI
    // is not there, the program says only that it cannot read it. The host says
    // where it looked, and how to name another folder.
    void note_start_directory(const HostConfig& config)
    {
        // A folder named with --cd was chosen on purpose; an explanation says the
        // same at once anyway; V reads no settings.
        if (!config.cd.empty() || config.explain != ExplainForm::none || has_word_v(config.command_tail))
            return;
        constexpr std::uint8_t files
            = dos::attr::readonly | dos::attr::hidden | dos::attr::sysfile | dos::attr::archive;
        if (dos::findfirst("KESTRINE.INI", files) == dos::DosError::none)
            return;
        std::string line = "kestrine: the run starts in " + dos::getdir(0)
            + ", which holds no KESTRINE.INI; --cd D:\\PATH names the folder that holds it";
        std::fputs(printable(line).append("\n").c_str(), stderr);
    }

} // namespace

StartCheck check_start(const HostConfig& config, bool needs_keyboard)
{
    StartCheck check;
    auto fail = [&](const std::string& message) {
        check.error = printable(message);
        return check;
    };
    // Each path looked at once: an image is opened and read to be told.
    std::map<char, ImageKind> kinds;
    std::map<char, struct stat> statuses; // of what is there, for the check of overlaps
    for (const auto& [letter, path] : config.drives) {
        std::string option = "option --drive " + std::string(1, letter) + "=" + path + ": ";
        // A drive --vm took from the emulator's configuration is named by its line.
        for (const VmUse::Row& row : config.vm_use.rows) {
            if (row.letter == letter && row.source == VmUse::Source::configuration && row.line > 0)
                option = "option --vm: " + config.vm_use.file + ", line " + std::to_string(row.line) + ": ";
        }
        std::string refusal;
        struct stat status { };
        kinds[letter] = classify_image(path, &refusal, &status);
        if (kinds[letter] != ImageKind::missing)
            statuses[letter] = status;
        switch (kinds[letter]) {
        case ImageKind::missing:
            // A floppy drive may stand empty; a fixed disk that is not there is
            // a mistyped path.
            if (letter > 'B')
                return fail(option + path + " does not exist");
            check.notes.push_back(printable("drive " + std::string(1, letter) + ": " + path
                + " does not exist: there is no disk in the drive"));
            break;
        case ImageKind::not_an_image:
            return fail(option + path + " is not a disk image");
        case ImageKind::refused:
            return fail(option + path + " " + refusal);
        case ImageKind::empty:
            // A fresh floppy for A: and B:; a fixed disk with nothing on it
            // is a mistyped or truncated file.
            if (letter > 'B')
                return fail(option + path + " is an empty file, not a disk image");
            break;
        default:
            break;
        }
    }
    // Formatting one drive must not erase another.
    if (std::string overlap = drive_overlap(config.drives, statuses); !overlap.empty())
        return fail(overlap);
    // Every run reads and writes the hard disk; only V ends before it.
    if (!config.drives.contains('C') && !has_word_v(config.command_tail))
        return fail("drive C: is not mapped: --drive C=PATH names the PC's hard disk (a folder or a disk "
                    "image)");
    if (!config.cd.empty()) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(config.cd[0])));
        auto mapped = config.drives.find(letter);
        if (letter != 'Z' && mapped == config.drives.end())
            return fail("option --cd " + config.cd + ": drive " + letter + ": is not mapped");
        if (letter != 'Z' && kinds[letter] == ImageKind::missing)
            return fail("option --cd " + config.cd + ": there is no disk in drive " + letter + ":");
    }
    if (needs_keyboard && !config.scripted) {
        if (!::isatty(0) || !::isatty(1))
            return fail("no terminal for the PC's screen and keyboard (standard input or output is not a "
                        "terminal): give the "
                        "keys with --keys SCRIPT");
        std::string why;
        if (!terminal_can_draw(why))
            return fail(why);
    }
    // Last, so that a run refused for another reason leaves no file behind. A
    // file made to try is removed again: start may still refuse the run, and the
    // first snapshot makes it.
    if (!config.screen_file.empty()) {
        // Without a wait: a named pipe that nobody reads is a file that cannot be written.
        constexpr int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
        bool made = false;
        int fd = ::open(config.screen_file.c_str(), flags);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(config.screen_file.c_str(), flags | O_CREAT | O_EXCL, 0666);
            made = fd >= 0;
        }
        if (fd < 0)
            return fail(
                "option --screen " + config.screen_file + ": cannot write it (" + std::strerror(errno) + ")");
        ::close(fd);
        if (made)
            ::unlink(config.screen_file.c_str());
    }
    return check;
}

const HostConfig& host_config() { return active_config; }

const VmUse& vm_use() { return active_config.vm_use; }

std::string start(const HostConfig& config)
{
    // Past a file-size limit (ulimit -f) a write fails with EFBIG and becomes
    // the DOS error the program handles, instead of the signal ending the
    // process with held files half written.
    std::signal(SIGXFSZ, SIG_IGN);
    active_config = config;
    pending_run_time_error = 0;
    take_write_failure_note(); // a run hears only of its own
    bool made = make_vm_floppy(active_config);
    if (std::string error = setup_dos(active_config); !error.empty()) {
        // A run refused at start leaves nothing behind.
        if (made)
            ::unlink(active_config.vm_use.boot_floppy.c_str());
        return printable(error);
    }
    if (config.start_notes)
        note_start_directory(config);
    setup_console(active_config);
    return {};
}

void run_time_error(int number)
{
    pending_run_time_error = number;
    dos::halt(number);
}

int run(void (*program)())
{
    int code = 0;
    bool warm_boot = false;
    try {
        try {
            program();
            // Ended as halt(0) would, without the throw: the first exception
            // of a process pages in the unwinder's tables.
            dos::run_exit_procedures(0);
        } catch (const std::bad_alloc&) {
            run_time_error(203); // heap overflow
        }
    } catch (const ProgramEnd& end) {
        code = end.code;
        warm_boot = end.warm_boot;
    }
    if (pending_run_time_error != 0 && !warm_boot) {
        crt::writeln("Runtime error " + std::to_string(pending_run_time_error));
        // Nobody sees the screen of an explanation.
        if (active_config.explain != ExplainForm::none)
            std::fprintf(stderr, "kestrine: Runtime error %d\n", pending_run_time_error);
        pending_run_time_error = 0;
    }
    console_shutdown(code, warm_boot);
    // The run's floppy, once written, is of use only in the machine.
    if (!active_config.vm_use.boot_floppy.empty() && active_config.explain == ExplainForm::none
        && !image_is_empty(active_config.vm_use.boot_floppy)) {
        for (auto& line : vm_floppy_lines(active_config.vm_use))
            note(std::move(line));
    }
    for (const auto& line : take_notes())
        std::fputs(printable("kestrine: " + line).append("\n").c_str(), stderr);
    // A system floppy made in this run without DOS boot code looks finished but
    // starts nothing; the user hears of it here, below the last screen.
    if (system_transferred(0) && lacks_dos_boot_code(drive_at(0))) {
        std::string why = missing_boot_code_reason();
        std::string line = "kestrine: the floppy in A: has no DOS boot code and will not start a PC"
            + (why.empty() ? std::string() : " (" + why + ")")
            + "; give it one with --boot-sector FILE, or with C: as the hard-disk image of the PC's DOS\n";
        std::fputs(line.c_str(), stderr);
    }
    // A write the host refused left something undone that the DOS screens may
    // not show: said once, and the run is no success.
    std::string write_failure = take_write_failure_note();
    std::fputs(write_failure.c_str(), stderr);
    // Snapshots were asked for and are missing, or a write failed: a script
    // reading them must not take the run for a success.
    if ((console_screen_file_failed() || !write_failure.empty()) && (code == 0 || warm_boot)) {
        code = 1;
        warm_boot = false;
    }
    if (warm_boot) {
        std::fputs("kestrine: warm boot: the PC restarts now\n", stderr);
        return 0;
    }
    return code;
}

} // namespace platform
