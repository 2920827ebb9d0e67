// The host's notes: lines for stderr where a user would otherwise be misled (a
// damaged volume that is not written, a SYS or FORMAT that failed). They are
// kept, each once and in the order they arose, and written when the run ends,
// below the last screen: never over the DOS screens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A line without the program's name and line end; a line noted before is not
// kept again.
void note(std::string line);
// After a write the drive refused: when its volume is damaged (which is why),
// the note that says so, then what was left undone (empty: nothing more).
void note_if_damaged(int drive, std::string_view undone);
// The notes so far, in order; they are kept.
const std::vector<std::string>& notes();
// The notes so far, in order; they are cleared.
std::vector<std::string> take_notes();

} // namespace platform
