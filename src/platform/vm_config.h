// --vm: the drives of an emulated PC, read from the emulator's own
// configuration (an 86Box machine's 86box.cfg, or the [autoexec] mount and
// imgmount lines of a DOSBox, DOSBox-X or DOSBox Staging configuration file).
// The readers parse text into plain data; the configuration is never written.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class VmKind { box86, dosbox };

// One drive the configuration gives: the host path (resolved against the
// configuration's folder) and the line that names it (1-based).
struct VmDrive {
    std::string path;
    int line = 0;
    bool folder = false; // a mounted folder (DOSBox's mount), not an image
};

struct VmMachine {
    VmKind kind = VmKind::box86;
    std::string file; // the configuration file, as it was named
    std::string folder; // the folder that holds it, absolute: relative paths start there
    std::map<char, VmDrive> drives; // 'A'..'Y'
};

// What a parser makes of a configuration's text: the drives, or the error and
// its line (0: the file as a whole).
struct VmParse {
    std::map<char, VmDrive> drives;
    std::string error;
    int line = 0;
};

// C: is the first hard disk of [Hard disks] (the lowest hdd_NN_fn), A: and B:
// floppy drives 1 and 2 (fdd_01_fn, fdd_02_fn). Relative paths are relative
// to folder, the machine folder.
VmParse parse_86box(std::string_view text, const std::string& folder);
// The mount and imgmount lines of [autoexec], as DOSBox runs them: a letter
// mounted once keeps its first mount, "-u" unmounts; imgmount's drive numbers
// 0 to 3 are A:, B:, C:, D:; CD-ROM mounts are no drives here. Relative paths
// are relative to folder, "~" is home, and a DOS path on a drive mounted
// earlier (y:\hdd.img) lies in that drive's folder.
VmParse parse_dosbox(std::string_view text, const std::string& folder, const std::string& home);

// Reads the machine of --vm PATH (an 86Box machine folder, or a configuration
// file of either emulator): the usage error, naming the file and line, or
// empty.
std::string read_vm(const std::string& path, VmMachine& machine);

// What --vm gave each drive, for the explanation and the closing note.
struct VmUse {
    enum class Source { configuration, drive_option, new_floppy };
    struct Row {
        char letter = 0;
        std::string path;
        int line = 0; // the configuration's line for this letter; 0: none
        Source source = Source::configuration;
    };
    VmKind kind = VmKind::box86;
    std::string file; // empty: no --vm
    std::vector<Row> rows; // in letter order
    std::string boot_floppy; // kestrine-boot.img when it is A:; empty: the machine has a floppy
    bool create_floppy = false; // boot_floppy is missing: start creates it empty
};

// Maps the machine's drives into drives, except letters already there (given
// by --drive). A named image or folder that does not exist is the usage error
// returned; without a floppy image A: is kestrine-boot.img beside the
// configuration, mapped here when it exists and else created at start
// (use.create_floppy), so that a run refused at start leaves no file behind.
std::string map_vm_drives(const VmMachine& machine, std::map<char, std::string>& drives, VmUse& use);

// The closing lines that say how to put the new floppy in the machine.
std::vector<std::string> vm_floppy_lines(const VmUse& use);

} // namespace platform
