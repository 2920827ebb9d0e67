/*
 * Gathers lines in one list shared by the whole process, skipping those already present, until
 * take_notes hands them over.
 */
#include "platform/notes.h"

#include <algorithm>

#include "platform/dos_state.h"

namespace platform {

namespace {

    std::vector<std::string> kept;

} // namespace

void note(std::string line)
{
    if (std::find(kept.begin(), kept.end(), line) == kept.end())
        kept.push_back(std::move(line));
}

void note_if_damaged(int drive, std::string_view undone)
{
    Drive* refused = drive_at(drive);
    // A missing drive and an undamaged one both end without a note, so undone is dropped too.
    std::string damage = refused ? refused->damage() : std::string();
    if (damage.empty())
        return;
    note(std::string(1, drive_letter(drive)) + ": is damaged (" + damage + "): run a disk check first");
    if (!undone.empty())
        note(std::string(undone));
}

const std::vector<std::string>& notes() { return kept; }

std::vector<std::string> take_notes()
{
    std::vector<std::string> notes;
    // Leaves kept empty, so a line already taken can be noted again.
    notes.swap(kept);
    return notes;
}

} // namespace platform
