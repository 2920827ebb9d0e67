// The start-up file store: the lines of the file being read and of the file being
// built, reading the hard disk's files, insertion, the duplicate test, writing the
// new files, the required default lines and the boot menu.
#pragma once

#include <array>
#include <cstdint>

#include "platform/bstring.h"

namespace kestrine {

namespace explain {
    class Observer;
    Observer& unobserved();
} // namespace explain
class RunEffects;
RunEffects& ordinary_effects();

constexpr int maxlength = 105;
// The output store has room for a whole boot menu: both sections of a 105-line
// file, the menu lines, the defaults and the re-run lines.
constexpr int maxoutlength = 240;

extern std::array<Line, maxlength + 1> indata; // lines 1..inlen
extern std::int16_t inlen;
extern std::array<Line, maxoutlength + 1> outdata; // lines 1..outlen
extern std::int16_t outlen;

// What of the file read did not fit into indata: nothing, lines after the 105th
// that are not blank, or the end of a line of more than 255 characters.
enum class FileFit { whole, too_many_lines, line_too_long };

// choice: true reads "c:\config.sys", false "c:\autoexec.bat". On failure to open
// it ends the run through effects ("Unable to read ...", exit code 1).
FileFit getdata(bool choice, RunEffects& effects = ordinary_effects());
// Multi-boot mode: whether a switch to the boot menu stopped between its two
// files, C:\CONFIG.SYS holding the menu and C:\AUTOEXEC.BAT none of its
// labels. The run then completes it (see menuswitch.cpp).
bool switchcutshort();
// C:\CONFIG.SYS for multi-boot mode: getdata (true), or after a switch cut
// short the menu's NORMAL section, the user's own file.
FileFit getmenuconfig(RunEffects& effects = ordinary_effects());
// Inserts tempstr so that it becomes line location (1..outlen+1); a line beyond
// the store's capacity is not stored. tempstr is a copy: it may be a line of
// outdata itself, which the insertion moves. observer is told of each line stored.
void addtolist(Line tempstr, int location, explain::Observer& observer = explain::unobserved());

// The common part of a line: the bare file name of what it loads.
Line lookforcommon(const Line& tempstr, bool choice);
// Whether an equivalent line is in outdata; location names the last one.
bool islinethere(const Line& tempstr, std::int16_t& location, bool choice);
// Whether a line of rule code num may be added (may turn DEVICE= into DEVICEHIGH=);
// observer is told the answer and its reason.
bool addline(int num, Line& tempstr, bool choice, explain::Observer& observer = explain::unobserved());

// Whether this run wrote the target before: a .BAK of it is then either the copy
// of the file that was on the disk before the run or the user's own, and stays.
enum class SaveKind { first, again };
// Writes outdata to a:\ (boot-disk mode, with .BAK copies) or c:\ (multi).
void savenewfile(bool choice, bool multi, SaveKind kind = SaveKind::first);
// Default lines for the required kinds of line that the pass did not find.
void checkrequired(bool choice, explain::Observer& observer = explain::unobserved());
// Wraps outdata into the two-entry DOS 6 boot menu around the hard disk's file.
void addmultilines(bool choice, explain::Observer& observer = explain::unobserved());
// The boot menu's first lines in C:\CONFIG.SYS, up to its NORMAL section: what
// addmultilines writes and what a later run knows its menu by.
inline constexpr const char* menuhead[]
    = { "[MENU]", "MENUITEM=NORMAL", "MENUITEM=QUARVENTOS", "MENUDEFAULT=NORMAL,5", " ", "[NORMAL]" };

} // namespace kestrine
