// The DOS services of dos.h over the letter table of dos_state.h.
#include "platform/dos.h"

#include <algorithm>

#include "platform/dos_names.h"
#include "platform/dos_state.h"
#include "platform/drive.h"
#include "platform/host_io.h"
#include "platform/internal.h"
#include "platform/notes.h"
#include "platform/programs/programs.h"
#include "platform/write_faults.h"

namespace dos {

namespace {

    ExitProc current_exitproc = nullptr;
    int current_exitcode = 0;

    constexpr char ctrl_z = 26;
    constexpr int file_not_open = 103;
    constexpr int disk_read_error = 100;
    constexpr int disk_write_error = 101;
    // What a text file is read by at a time: DOS reads through a buffer too, and
    // a start-up file of any size is then never held whole.
    constexpr std::size_t part_size = 65536;

    void reset_exit_state()
    {
        current_exitproc = nullptr;
        current_exitcode = 0;
    }

    // Directory entries a search with this attribute finds: normal files always;
    // hidden, system and directory entries only when asked for; the volume label
    // only when asked for, and nothing else when it alone is asked for.
    bool attribute_admits(std::uint8_t wanted, std::uint8_t entry)
    {
        if (entry & attr::volumeid)
            return (wanted & attr::volumeid) != 0;
        if (wanted == attr::volumeid)
            return false;
        constexpr std::uint8_t special = attr::hidden | attr::sysfile | attr::directory;
        return (entry & special & ~wanted) == 0;
    }

    // A volume label in the form a search matches it against: the first eight
    // characters as the name, the next three as the extension.
    std::string label_as_name(const std::string& label)
    {
        if (label.find('.') != std::string::npos || label.size() <= 8)
            return label;
        return label.substr(0, 8) + "." + label.substr(8);
    }

    // The program reads text files only to read the start-up files and the
    // settings file; one edited on Linux has LF line ends, which DOS does not
    // end a line at. DOS reads it so all the same, and the user hears why its
    // lines ran together. The first part tells: start-up files are far smaller.
    void note_linux_line_ends(const std::string& name, std::string_view text)
    {
        bool lone_lf = false;
        for (std::size_t at = text.find('\n'); at != std::string_view::npos && !lone_lf;
             at = text.find('\n', at + 1))
            lone_lf = at == 0 || text[at - 1] != '\r';
        if (!lone_lf)
            return;
        if (text.find('\r') == std::string_view::npos)
            platform::note(name
                + " has Linux line ends (LF without CR): DOS reads it as one line; convert it with unix2dos");
        else
            platform::note(name
                + " has Linux line ends (LF without CR) on some lines: DOS reads each of them with the line "
                  "after it; convert it with unix2dos");
    }

} // namespace

DosError findfirst(std::string_view pattern, std::uint8_t attribute)
{
    platform::DosLocation location;
    DosError error = platform::locate(pattern, location, true);
    if (error == DosError::invalid_drive)
        return error;
    platform::Drive* drive = platform::drive_at(location.drive);
    if (DosError status = drive->status(); status != DosError::none)
        return status;
    if (error == DosError::path_not_found)
        return error;
    if (error == DosError::file_not_found)
        return DosError::no_more_files;
    // "C:\" names no file: as DOS, the path is what is wrong.
    if (location.path.empty() || pattern.ends_with('\\') || pattern.ends_with('/'))
        return DosError::path_not_found;

    platform::DosPath directory = location.parent();
    const std::string& wanted = location.path.back();
    // A name without wildcards is looked up, not matched against the listing;
    // where a label may match it (the lookup never finds one), it is matched
    // as before.
    bool label_may_match = (attribute & attr::volumeid) && directory.empty() && drive->keeps_label();
    // Each character tested here: find_first_of calls the library's search
    // once a character.
    const bool wildcards
        = std::any_of(wanted.begin(), wanted.end(), [](char c) { return c == '*' || c == '?'; });
    if (!wildcards && wanted != "." && wanted != ".." && !label_may_match) {
        platform::DirEntry entry;
        DosError found = drive->entry(location.path, entry);
        if (found == DosError::none)
            return attribute_admits(attribute, entry.attribute) ? DosError::none : DosError::no_more_files;
        if (found == DosError::file_not_found)
            return DosError::no_more_files;
        // Else the listing below says what is wrong, as for any other name.
    }
    std::vector<platform::DirEntry> entries;
    if (DosError listed = drive->list(directory, entries); listed != DosError::none)
        return listed == DosError::file_not_found ? DosError::path_not_found : listed;
    // A subdirectory has its "." and ".." entries, which DOS finds too.
    if (!directory.empty() && (attribute & attr::directory)) {
        if (platform::wildcard_match(wanted, ".") || platform::wildcard_match(wanted, ".."))
            return DosError::none;
    }
    for (const auto& entry : entries) {
        if (!attribute_admits(attribute, entry.attribute))
            continue;
        std::string name = entry.attribute & attr::volumeid ? label_as_name(entry.name) : entry.name;
        if (platform::wildcard_match(wanted, name))
            return DosError::none;
    }
    return DosError::no_more_files;
}

std::string getenv(std::string_view name) { return platform::environment_value(name); }

DosError exec(std::string_view program, std::string_view tail)
{
    if (program.empty())
        return DosError::file_not_found;
    platform::DosLocation location;
    DosError error = platform::locate(program, location);
    if (error == DosError::invalid_drive)
        return error;
    if (error != DosError::none || location.path.empty() || location.directory_form)
        return DosError::file_not_found;
    platform::DirEntry entry;
    error = platform::find_entry(location, entry);
    if (error == DosError::not_ready || error == DosError::general_failure)
        return error;
    // DOS would say 3 for a missing directory; the host contract keeps to 2
    // for every program that is not there.
    if (error != DosError::none || (entry.attribute & attr::directory))
        return DosError::file_not_found;
    auto builtin = platform::programs::builtin_named(entry.name);
    if (!builtin)
        return DosError::invalid_format; // the host runs no DOS machine code
    // A tail is at most 126 characters, as the program segment prefix holds it.
    platform::programs::Output screen = platform::programs::Output::screen();
    platform::programs::run_builtin(*builtin, tail.substr(0, 126), screen);
    return DosError::none;
}

void swapvectors() { }

std::string getdir(int drive)
{
    // A drive number beyond Z: answers for the current drive.
    int index = drive >= 1 && drive <= platform::drive_count ? drive - 1 : platform::current_drive();
    platform::DosLocation location;
    location.drive = index;
    location.path = platform::current_directory(index);
    return location.text();
}

void chdir(std::string_view path)
{
    platform::PathParts parts;
    platform::DosLocation location;
    if (!platform::split_dos_path(path, parts) || platform::locate(path, location) != DosError::none)
        platform::run_time_error(3);
    platform::Drive* drive = platform::drive_at(location.drive);
    // "d:" alone makes the drive current and changes no directory.
    if (parts.drive && parts.components.empty() && !parts.absolute) {
        platform::set_current_drive(location.drive);
        return;
    }
    // Whether the directory is there, without listing it.
    if (path.empty() || !drive->is_directory(location.path))
        platform::run_time_error(3);
    platform::set_current_directory(location.drive, location.path);
    if (parts.drive)
        platform::set_current_drive(location.drive);
}

int paramcount() { return static_cast<int>(platform::command_words().size()); }

std::string paramstr(int index)
{
    const auto& words = platform::command_words();
    if (index == 0) {
        // Where a DOS program's path would be: the directory it was started in.
        platform::DosLocation location;
        location.drive = platform::current_drive();
        location.path = platform::current_directory(location.drive);
        location.path.push_back("KESTRINE.EXE");
        return location.text();
    }
    if (index < 0 || index > static_cast<int>(words.size()))
        return {};
    return words[static_cast<std::size_t>(index - 1)];
}

int TextReader::open(std::string_view name)
{
    close();
    platform::DosLocation location;
    DosError error = platform::locate(name, location);
    if (error == DosError::none && (location.path.empty() || location.directory_form))
        error = DosError::file_not_found;
    std::string part;
    if (error == DosError::none)
        error = platform::drive_at(location.drive)->read_part(location.path, 0, part_size, part);
    if (error != DosError::none)
        return number(error);
    drive_ = location.drive;
    next_offset_ = 0;
    hold(std::move(part));
    note_linux_line_ends(location.text(), part_);
    path_ = std::move(location.path);
    open_ = true;
    return 0;
}

void TextReader::hold(std::string part)
{
    next_offset_ += part.size();
    at_end_ = part.size() < part_size;
    // Ctrl-Z ends a text file: nothing after it is ever read.
    if (auto end = part.find(ctrl_z); end != std::string::npos) {
        part.resize(end);
        at_end_ = true;
    }
    part_ = std::move(part);
    position_ = 0;
}

bool TextReader::read_next_part()
{
    if (at_end_)
        return false;
    platform::Drive* drive = platform::drive_at(drive_);
    std::string part;
    if (!drive || drive->read_part(path_, next_offset_, part_size, part) != DosError::none)
        platform::run_time_error(disk_read_error);
    hold(std::move(part));
    return !part_.empty();
}

bool TextReader::eof()
{
    if (!open_)
        platform::run_time_error(file_not_open);
    return !more();
}

Line TextReader::readln()
{
    if (!open_)
        platform::run_time_error(file_not_open);
    // A line ends at CR, and an LF right after it belongs to that line end; a
    // lone LF is a character of the line. Past 255 characters the rest of the
    // line is read past.
    Line text;
    std::size_t length = 0;
    while (more()) {
        std::size_t end = part_.find('\r', position_);
        std::size_t stop = end == std::string::npos ? part_.size() : end;
        if (text.size() < Line::capacity)
            text += std::string_view(part_).substr(
                position_, std::min(stop - position_, Line::capacity - text.size()));
        length += stop - position_;
        position_ = stop;
        if (end != std::string::npos) {
            ++position_;
            if (more() && part_[position_] == '\n')
                ++position_;
            break;
        }
    }
    cut_ = length > Line::capacity;
    return text;
}

void TextReader::close()
{
    path_.clear();
    part_.clear();
    part_.shrink_to_fit();
    position_ = 0;
    next_offset_ = 0;
    at_end_ = false;
    open_ = false;
}

struct TextWriter::Staged {
    std::unique_ptr<platform::StagedFile> file;
};

TextWriter::TextWriter() = default;

// A file never closed or committed never reaches the disk.
TextWriter::~TextWriter() = default;

int TextWriter::create(std::string_view name)
{
    discard();
    platform::DosLocation location;
    DosError error = platform::locate(name, location);
    if (error == DosError::file_not_found
        || (error == DosError::none && (location.path.empty() || location.directory_form)))
        error = DosError::path_not_found;
    if (error == DosError::none) {
        error = platform::drive_at(location.drive)->check_create(location.path);
        if (error != DosError::none)
            platform::note_if_damaged(location.drive, location.text() + " was not written");
    }
    if (error != DosError::none) {
        if (error != DosError::file_not_found && error != DosError::path_not_found)
            platform::note_failed_write(location.drive, error, location.text() + " was not written");
        return number(error);
    }
    // The full name, so that a change of directory before close changes nothing.
    name_ = location.text();
    open_ = true;
    return 0;
}

void TextWriter::writeln(std::string_view text)
{
    if (!open_)
        platform::run_time_error(file_not_open);
    data_.append(text);
    data_.append("\r\n");
}

void TextWriter::close()
{
    stage();
    commit();
}

void TextWriter::stage()
{
    if (!open_)
        return;
    open_ = false;
    std::string data = std::move(data_);
    data_.clear();
    platform::DosLocation location;
    DosError error = platform::locate(name_, location);
    auto staged = std::make_unique<Staged>();
    if (error == DosError::none)
        error = platform::drive_at(location.drive)->stage_file(location.path, data, staged->file);
    if (error != DosError::none || !staged->file) {
        platform::note_if_damaged(location.drive, name_ + " was not written");
        platform::note_failed_write(location.drive, error, name_ + " was not written");
        platform::run_time_error(disk_write_error);
    }
    staged_ = std::move(staged);
}

void TextWriter::commit()
{
    if (!staged_)
        return;
    auto staged = std::move(staged_);
    if (DosError error = staged->file->commit(); error != DosError::none) {
        platform::note_failed_write(name_[0] - 'A', error, name_ + " was not written"); // name_ is "D:\\..."
        platform::run_time_error(disk_write_error);
    }
}

void TextWriter::discard()
{
    open_ = false;
    data_.clear();
    staged_.reset();
}

bool write_stdout(std::string_view text) { return platform::write_all(1, text) == 0; }
bool write_stderr(std::string_view text) { return platform::write_all(2, text) == 0; }
bool stdout_is_console() { return ::isatty(1) == 1; }

void run_exit_procedures(int code)
{
    current_exitcode = code;
    while (current_exitproc) {
        auto p = current_exitproc;
        current_exitproc = nullptr;
        p();
    }
}

void halt(int code)
{
    run_exit_procedures(code);
    throw platform::ProgramEnd { code, false };
}

ExitProc exitproc() { return current_exitproc; }
void set_exitproc(ExitProc procedure) { current_exitproc = procedure; }
int exitcode() { return current_exitcode; }

} // namespace dos

namespace platform {

std::string setup_dos(const HostConfig& config)
{
    dos::reset_exit_state();
    return setup_dos_state(config);
}

} // namespace platform
