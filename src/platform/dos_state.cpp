#include "platform/dos_state.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include <sys/stat.h>

#include "platform/dos_names.h"
#include "platform/drive_overlap.h"
#include "platform/host_io.h"
#include "platform/notes.h"

namespace platform {

namespace {

    struct DosState {
        std::array<std::unique_ptr<Drive>, drive_count> drives;
        std::array<DosPath, drive_count> directories;
        int current = 2; // C:
        std::unordered_map<std::string, std::string> environment;
        std::vector<std::string> words;
        std::array<bool, drive_count> system_transferred {};
    };

    DosState state;

    // What is there decides; only a path with nothing there yet is taken by its
    // name (an image that may still come).
    bool is_image_path(const std::string& path)
    {
        // The start's checks have just looked at it.
        if (const struct stat* checked = checked_status(path))
            return !S_ISDIR(checked->st_mode);
        struct stat info { };
        if (::stat(path.c_str(), &info) == 0)
            return !S_ISDIR(info.st_mode);
        std::string name = upper(path);
        return name.ends_with(".IMG") || name.ends_with(".IMA");
    }

    // COMSPEC, then the host options in order: a later option for a name
    // replaces its value, an empty value removes it. Names are looked up, never
    // searched for, so that many options cost no more than reading them.
    std::unordered_map<std::string, std::string> make_environment(
        const std::vector<std::pair<std::string, std::string>>& options)
    {
        std::unordered_map<std::string, std::string> environment = { { "COMSPEC", "Z:\\COMMAND.COM" } };
        for (const auto& [name, value] : options) {
            if (value.empty())
                environment.erase(upper(name));
            else
                environment[upper(name)] = value;
        }
        return environment;
    }

    std::vector<std::string> split_words(std::string_view tail)
    {
        std::vector<std::string> words;
        std::string word;
        for (char c : tail) {
            if (static_cast<unsigned char>(c) <= 32) {
                if (!word.empty())
                    words.push_back(word);
                word.clear();
            } else {
                word.push_back(c);
            }
        }
        if (!word.empty())
            words.push_back(word);
        return words;
    }

    bool is_directory(int drive, const DosPath& path)
    {
        return drive_at(drive) && drive_at(drive)->is_directory(path);
    }

    // As DOSBox does: a host working directory inside a mapped directory drive is
    // the DOS current directory. The deepest mapped folder holding it wins; of the
    // host path below it, DOS goes as deep as the folders have 8.3 names.
    bool start_in_host_directory(const HostConfig& config)
    {
        auto real_cwd = real_path(config.host_cwd);
        if (!real_cwd)
            return false;
        const std::string& cwd = *real_cwd;
        int best = -1;
        std::string best_root;
        for (const auto& [letter, path] : config.drives) {
            int drive = letter - 'A';
            if (drive < 0 || drive >= system_drive || is_image_path(path))
                continue;
            auto root = real_path(path);
            if (root && path_inside(cwd, *root) && root->size() > best_root.size()) {
                best = drive;
                best_root = *root;
            }
        }
        if (best < 0)
            return false;
        DosPath directory;
        std::string rest = cwd.substr(best_root == "/" ? 1 : best_root.size());
        std::size_t start = 0;
        while (start < rest.size()) {
            std::size_t end = rest.find('/', start);
            if (end == std::string::npos)
                end = rest.size();
            std::string component = rest.substr(start, end - start);
            start = end + 1;
            if (component.empty())
                continue;
            std::string name = dos_name(component);
            if (name.empty())
                break;
            directory.push_back(name);
            if (!is_directory(best, directory)) {
                directory.pop_back();
                break;
            }
        }
        state.current = best;
        state.directories[best] = directory;
        return true;
    }

    // A directory that is not there is a mistyped --cd: a run started elsewhere
    // finds no settings file, or the wrong one.
    bool start_in_cd(const std::string& cd)
    {
        DosLocation location;
        if (locate(cd, location) != DosError::none || !is_directory(location.drive, location.path))
            return false;
        state.current = location.drive;
        state.directories[location.drive] = location.path;
        return true;
    }

} // namespace

std::string DosLocation::text() const
{
    std::string result { drive_letter(drive), ':', '\\' };
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i)
            result += '\\';
        result += path[i];
    }
    return result;
}

DosPath DosLocation::parent() const
{
    return path.empty() ? DosPath() : DosPath(path.begin(), path.end() - 1);
}

char drive_letter(int drive) { return static_cast<char>('A' + drive); }

Drive* drive_at(int drive)
{
    if (drive < 0 || drive >= drive_count)
        return nullptr;
    return state.drives[static_cast<std::size_t>(drive)].get();
}

int current_drive() { return state.current; }
void set_current_drive(int drive) { state.current = drive; }
const DosPath& current_directory(int drive) { return state.directories[static_cast<std::size_t>(drive)]; }
void set_current_directory(int drive, DosPath directory)
{
    state.directories[static_cast<std::size_t>(drive)] = std::move(directory);
}

// split_dos_path's reading, one component at a time: a path is located far
// more often than it is kept apart.
DosError locate(std::string_view text, DosLocation& location, bool wildcards)
{
    location = DosLocation {};
    std::string_view rest = text;
    int drive = state.current;
    if (!take_drive_prefix(rest, drive))
        return DosError::invalid_drive;
    location.drive = drive;
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    const bool absolute = !rest.empty() && separator(rest.front());
    // "d:" alone, a trailing "\\", or "." or ".." last: a directory is meant.
    // Looked for from the end inline: a library search for either of two
    // characters is a call for each character.
    std::size_t final_start = rest.size();
    while (final_start != 0 && !separator(rest[final_start - 1]))
        --final_start;
    const std::string_view final_part = rest.substr(final_start);
    location.directory_form = final_part.empty() || final_part == "." || final_part == "..";
    if (!drive_at(location.drive))
        return DosError::invalid_drive;
    if (!absolute)
        location.path = current_directory(location.drive);
    for (std::size_t start = 0; start < rest.size();) {
        std::size_t end = start;
        while (end < rest.size() && !separator(rest[end]))
            ++end;
        if (end == start) {
            start = end + 1;
            continue;
        }
        const std::string_view component = rest.substr(start, end - start);
        // The last component, with no separator after it.
        const bool last = end == rest.size();
        start = end + 1;
        if (component == ".")
            continue;
        if (component == "..") {
            // ".." at the root stays at the root, as on DOS.
            if (!location.path.empty())
                location.path.pop_back();
            continue;
        }
        std::string name = normalize_dos_name(component, wildcards && last);
        if (name.empty())
            return last ? DosError::file_not_found : DosError::path_not_found;
        location.path.push_back(std::move(name));
    }
    return DosError::none;
}

DosError find_entry(const DosLocation& location, DirEntry& entry)
{
    Drive* drive = drive_at(location.drive);
    if (!drive)
        return DosError::invalid_drive;
    if (location.path.empty())
        return DosError::file_not_found;
    return drive->entry(location.path, entry);
}

void note_system_transferred(int drive)
{
    if (drive >= 0 && drive < drive_count)
        state.system_transferred[static_cast<std::size_t>(drive)] = true;
}

bool system_transferred(int drive)
{
    return drive >= 0 && drive < drive_count && state.system_transferred[static_cast<std::size_t>(drive)];
}

std::string environment_value(std::string_view name)
{
    auto found = state.environment.find(upper(name));
    return found == state.environment.end() ? std::string() : found->second;
}

const std::vector<std::string>& command_words() { return state.words; }

std::string setup_dos_state(const HostConfig& config)
{
    state = DosState {};
    take_notes(); // a new PC: nothing from the last one
    for (const auto& [letter, path] : config.drives) {
        int drive = std::toupper(static_cast<unsigned char>(letter)) - 'A';
        if (drive < 0 || drive >= system_drive)
            continue;
        std::unique_ptr<Drive> made
            = is_image_path(path) ? make_image_drive(path) : make_directory_drive(path);
        state.drives[static_cast<std::size_t>(drive)] = made ? std::move(made) : make_empty_drive();
    }
    for (int drive : { 0, 1 }) {
        if (!state.drives[static_cast<std::size_t>(drive)])
            state.drives[static_cast<std::size_t>(drive)] = make_empty_drive();
    }
    state.drives[system_drive] = make_system_drive();
    forget_checked_paths();

    state.environment = make_environment(config.env);

    state.words = split_words(config.command_tail);

    state.current = 2;
    if (config.cd.empty())
        start_in_host_directory(config);
    else if (!start_in_cd(config.cd))
        return "option --cd " + config.cd + ": there is no such directory";
    return {};
}

} // namespace platform
