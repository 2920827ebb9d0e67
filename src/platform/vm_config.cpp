#include "platform/vm_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/stat.h>

#include "platform/dos_names.h"
#include "platform/host_io.h"

namespace platform {

namespace {

    // A configuration is a page or two; anything far larger is no configuration.
    constexpr std::uintmax_t config_limit = 1024 * 1024;

    constexpr std::string_view boot_floppy_name = "kestrine-boot.img";

    std::string_view trim(std::string_view text)
    {
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        while (!text.empty() && blank(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && blank(text.back()))
            text.remove_suffix(1);
        return text;
    }

    // Calls take(line, number) for each line, numbered from 1; CR LF or LF ends.
    template <typename Take> void for_each_line(std::string_view text, Take take)
    {
        int number = 0;
        while (!text.empty()) {
            auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            if (!take(trim(line), ++number))
                return;
        }
    }

    // The name of a "[Section]" line in lower case; nullopt for other lines.
    std::optional<std::string> section_name(std::string_view line)
    {
        if (!line.starts_with('['))
            return std::nullopt;
        auto close = line.find(']');
        return lower(trim(line.substr(1, close == std::string_view::npos ? close : close - 1)));
    }

    std::string resolve(std::string_view path, const std::string& folder)
    {
        // "mount y ." is the folder itself, without a separator after it.
        return normal_path(join_path(folder, path));
    }

    // hdd_NN_fn and fdd_NN_fn: the number NN, or 0 for other keys.
    int numbered_key(std::string_view key, std::string_view prefix)
    {
        if (key.size() != prefix.size() + 5 || !key.starts_with(prefix) || !key.ends_with("_fn"))
            return 0;
        char tens = key[prefix.size()], ones = key[prefix.size() + 1];
        if (!std::isdigit(static_cast<unsigned char>(tens))
            || !std::isdigit(static_cast<unsigned char>(ones)))
            return 0;
        return (tens - '0') * 10 + (ones - '0');
    }

    // A DOSBox command line split as its shell splits it: at blanks, with
    // double quotes around a word that holds blanks. False for a quote that is
    // not closed.
    bool split_words(std::string_view line, std::vector<std::string>& words)
    {
        words.clear();
        std::string word;
        bool quoted = false, in_word = false;
        for (char c : line) {
            if (c == '"') {
                quoted = !quoted;
                in_word = true;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                if (in_word)
                    words.push_back(word);
                word.clear();
                in_word = false;
            } else {
                word += c;
                in_word = true;
            }
        }
        if (in_word)
            words.push_back(word);
        return !quoted;
    }

    // The options of mount and imgmount (DOSBox, DOSBox-X, DOSBox Staging)
    // that take the next word as their value; the others stand alone.
    bool takes_value(std::string_view option)
    {
        static constexpr std::string_view valued[]
            = { "-t", "-fs", "-size", "-freesize", "-label", "-usecd", "-ide", "-chs", "-o", "-reservecyl" };
        for (std::string_view name : valued) {
            if (option == name)
                return true;
        }
        return false;
    }

    // The drive of mount's or imgmount's first word: a letter ("c", "C:"), or
    // for imgmount a BIOS drive number (0 and 1 the floppies, 2 and 3 the hard
    // disks); 0 when it is neither.
    char drive_of(std::string_view word, bool image)
    {
        if (word.size() == 2 && word[1] == ':')
            word.remove_suffix(1);
        if (word.size() != 1)
            return 0;
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
        if (image && c >= '0' && c <= '3')
            return static_cast<char>('A' + (c - '0'));
        return c >= 'A' && c <= 'Y' ? c : 0;
    }

    // A DOSBox path: relative to the configuration's folder, "~" the home
    // folder, and "y:\dir\file" a file on drive Y:, mounted before as a folder.
    std::string dosbox_path(const std::string& word, const std::string& folder, const std::string& home,
        const std::map<char, VmDrive>& drives)
    {
        if (word == "~" || word.starts_with("~/"))
            return resolve(word.size() > 2 ? word.substr(2) : std::string(), home);
        if (word.size() >= 2 && word[1] == ':' && std::isalpha(static_cast<unsigned char>(word[0]))) {
            auto mounted = drives.find(static_cast<char>(std::toupper(static_cast<unsigned char>(word[0]))));
            if (mounted != drives.end() && mounted->second.folder) {
                std::string rest = word.substr(2);
                for (char& c : rest) {
                    if (c == '\\')
                        c = '/';
                }
                while (rest.starts_with('/'))
                    rest.erase(0, 1);
                return resolve(rest, mounted->second.path);
            }
        }
        return resolve(word, folder);
    }

    std::string command_name(std::string_view word)
    {
        std::string name = lower(word);
        if (name.starts_with("z:\\"))
            name.erase(0, 3);
        if (name.ends_with(".com"))
            name.resize(name.size() - 4);
        return name;
    }

    // One mount or imgmount line of [autoexec]: the error, or empty.
    std::string dosbox_mount(const std::vector<std::string>& words, int number, const std::string& folder,
        const std::string& home, std::map<char, VmDrive>& drives)
    {
        const std::string& command = words[0];
        const bool image = command_name(command) == "imgmount";
        std::vector<std::string> operands;
        std::string type;
        bool unmount = false;
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::string option = lower(words[i]);
            if (option.size() < 2 || option[0] != '-') {
                operands.push_back(words[i]);
            } else if (option == "-u") {
                unmount = true;
            } else if (takes_value(option)) {
                if (++i == words.size())
                    return command + ": the option " + words[i - 1] + " has no value";
                if (option == "-t")
                    type = lower(words[i]);
            }
        }
        if (operands.empty())
            return unmount ? command + " -u names no drive" : std::string(); // a list of the mounts
        char letter = drive_of(operands[0], image);
        if (letter == 0)
            return command + ": " + operands[0] + " is not a drive letter"
                + (image ? " (A to Y) or drive number (0 to 3)" : " (A to Y)");
        if (unmount)
            drives.erase(letter);
        if (operands.size() < 2) {
            if (unmount)
                return {};
            return command + " " + operands[0] + " names no " + (image ? "image" : "folder");
        }
        // A CD-ROM is no disk the program writes, and DOSBox refuses a second
        // mount of a drive (an overlay included): the first stays.
        if (type == "cdrom" || type == "iso" || drives.contains(letter))
            return {};
        // A swap list of floppies: the first is in the drive.
        drives[letter] = VmDrive { dosbox_path(operands[1], folder, home, drives), number, !image };
        return {};
    }

    enum class Probe { neither, box86, dosbox };

    // Which emulator wrote the text: 86Box's file is named 86box.cfg and has
    // its drive sections; a DOSBox file has [autoexec] or its own sections.
    Probe probe(std::string_view text, const std::string& name)
    {
        if (lower(name) == "86box.cfg")
            return Probe::box86;
        Probe found = Probe::neither;
        for_each_line(text, [&](std::string_view line, int) {
            auto section = section_name(line);
            if (!section)
                return true;
            if (*section == "hard disks" || *section == "floppy and cd-rom drives"
                || *section == "floppy drives" || *section == "machine") {
                found = Probe::box86;
                return false;
            }
            if (*section == "autoexec" || *section == "dosbox" || *section == "sdl" || *section == "cpu"
                || *section == "dos")
                found = Probe::dosbox;
            return true;
        });
        return found;
    }

    std::string where(const std::string& file, int line)
    {
        return "option --vm: " + file + (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": ";
    }

} // namespace

VmParse parse_86box(std::string_view text, const std::string& folder)
{
    VmParse parse;
    std::string section;
    std::map<int, VmDrive> hard_disks; // by number: the first is C:
    for_each_line(text, [&](std::string_view line, int number) {
        if (line.empty() || line[0] == '#' || line[0] == ';')
            return true;
        if (auto name = section_name(line)) {
            section = *name;
            return true;
        }
        auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return true;
        std::string key = lower(trim(line.substr(0, equals)));
        std::string_view value = trim(line.substr(equals + 1));
        if (value.empty())
            return true; // a drive without an image
        VmDrive drive { resolve(value, folder), number, false };
        if (section == "hard disks") {
            if (int disk = numbered_key(key, "hdd_"); disk > 0 && !hard_disks.contains(disk))
                hard_disks[disk] = drive;
        } else if (section == "floppy and cd-rom drives" || section == "floppy drives") {
            int floppy = numbered_key(key, "fdd_");
            if ((floppy == 1 || floppy == 2) && !parse.drives.contains(static_cast<char>('A' + floppy - 1)))
                parse.drives[static_cast<char>('A' + floppy - 1)] = drive;
        }
        return true;
    });
    if (hard_disks.empty()) {
        parse.error = "the machine has no hard disk (no hdd_01_fn in [Hard disks])";
        return parse;
    }
    parse.drives['C'] = hard_disks.begin()->second;
    return parse;
}

VmParse parse_dosbox(std::string_view text, const std::string& folder, const std::string& home)
{
    VmParse parse;
    std::string section;
    std::vector<std::string> words;
    for_each_line(text, [&](std::string_view line, int number) {
        // DOSBox passes over these lines in every section, [autoexec] included.
        if (line.empty() || line[0] == '#' || line[0] == '%')
            return true;
        if (auto name = section_name(line)) {
            section = *name;
            return true;
        }
        if (section != "autoexec")
            return true;
        if (line.starts_with('@'))
            line = trim(line.substr(1));
        if (!split_words(line, words)) {
            parse.error = "a quote that is not closed";
            parse.line = number;
            return false;
        }
        if (words.empty())
            return true;
        std::string command = command_name(words[0]);
        if (command != "mount" && command != "imgmount")
            return true;
        parse.error = dosbox_mount(words, number, folder, home, parse.drives);
        if (!parse.error.empty()) {
            parse.line = number;
            return false;
        }
        return true;
    });
    if (parse.error.empty() && !parse.drives.contains('C'))
        parse.error = "nothing is mounted as C: (no mount c or imgmount c line in [autoexec])";
    return parse;
}

std::string read_vm(const std::string& path, VmMachine& machine)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0)
        return "option --vm " + path + ": " + std::strerror(errno);
    std::string file = path;
    if (S_ISDIR(info.st_mode)) {
        file = join_path(path, "86box.cfg");
        if (::stat(file.c_str(), &info) != 0)
            return "option --vm " + path
                + ": the folder holds no 86box.cfg (an 86Box machine folder has one)";
    }
    if (!S_ISREG(info.st_mode))
        return "option --vm " + path + ": " + file + " is not a regular file";
    if (static_cast<std::uintmax_t>(info.st_size) > config_limit)
        return "option --vm " + path + ": " + file + " is too large for an emulator's configuration";
    // Read as it is when opened, not as the status above found it.
    std::string text;
    bool too_long = false;
    if (std::string error = read_regular_file(file, config_limit, text, too_long); !error.empty())
        return "option --vm " + path + ": "
            + (error.ends_with(" is not a regular file") ? error : "cannot read " + file);
    if (too_long)
        return "option --vm " + path + ": " + file + " is too large for an emulator's configuration";

    // Absolute, so that the closing lines and the explanation name the file
    // wherever the reader stands.
    if (!file.starts_with('/')) {
        if (auto here = working_directory())
            file = join_path(*here, file);
    }
    file = normal_path(file);
    const std::size_t slash = file.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    machine.file = file;
    machine.folder = folder;
    VmParse parse;
    switch (probe(text, slash == std::string::npos ? file : file.substr(slash + 1))) {
    case Probe::box86:
        machine.kind = VmKind::box86;
        parse = parse_86box(text, folder);
        break;
    case Probe::dosbox: {
        machine.kind = VmKind::dosbox;
        const char* home = std::getenv("HOME");
        parse = parse_dosbox(text, folder, home ? home : "/");
        break;
    }
    case Probe::neither:
        return where(file, 0) + "neither an 86Box machine's 86box.cfg nor a DOSBox configuration file";
    }
    if (!parse.error.empty())
        return where(file, parse.line) + parse.error;
    machine.drives = std::move(parse.drives);
    return {};
}

std::string map_vm_drives(const VmMachine& machine, std::map<char, std::string>& drives, VmUse& use)
{
    use = VmUse {};
    use.kind = machine.kind;
    use.file = machine.file;
    // A letter --drive gave stays the user's: the configuration adds each of
    // its letters once, so drives holds a letter before the loop takes it
    // only when --drive gave it.
    for (const auto& [letter, drive] : machine.drives) {
        if (drives.contains(letter)) {
            use.rows.push_back({ letter, drives[letter], drive.line, VmUse::Source::drive_option });
            continue;
        }
        struct stat info { };
        std::string at = where(machine.file, drive.line);
        if (::stat(drive.path.c_str(), &info) != 0)
            return at + drive.path + " does not exist";
        if (drive.folder && !S_ISDIR(info.st_mode))
            return at + drive.path + " is not a folder";
        if (!drive.folder && S_ISDIR(info.st_mode))
            return at + drive.path + " is a folder, not a disk image";
        drives[letter] = drive.path;
        use.rows.push_back({ letter, drive.path, drive.line, VmUse::Source::configuration });
    }
    if (!machine.drives.contains('A')) {
        if (drives.contains('A')) {
            use.rows.push_back({ 'A', drives['A'], 0, VmUse::Source::drive_option });
        } else {
            use.boot_floppy = normal_path(join_path(machine.folder, boot_floppy_name));
            struct stat info { };
            use.create_floppy = ::lstat(use.boot_floppy.c_str(), &info) != 0 && errno == ENOENT;
            if (!use.create_floppy)
                drives['A'] = use.boot_floppy;
            use.rows.push_back({ 'A', use.boot_floppy, 0, VmUse::Source::new_floppy });
        }
    }
    std::sort(
        use.rows.begin(), use.rows.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
    return {};
}

std::vector<std::string> vm_floppy_lines(const VmUse& use)
{
    if (use.boot_floppy.empty())
        return {};
    std::vector<std::string> lines;
    if (use.kind == VmKind::box86) {
        lines.push_back("A: was " + use.boot_floppy
            + ", a floppy image the machine does not have: to start the emulated PC from it, put this line "
              "in "
              "[Floppy and CD-ROM drives] of "
            + use.file + " while 86Box is closed:");
        lines.push_back("  fdd_01_fn = " + use.boot_floppy);
    } else {
        lines.push_back("A: was " + use.boot_floppy
            + ", a floppy image the machine does not have: to start the emulated PC from it, put this line "
              "in "
              "[autoexec] of "
            + use.file + " (then \"boot a:\" starts DOS from it):");
        lines.push_back("  imgmount a \"" + use.boot_floppy + "\" -t floppy");
    }
    return lines;
}

} // namespace platform
