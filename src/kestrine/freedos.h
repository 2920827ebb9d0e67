// A FreeDOS PC: the start-up files its kernel and shell read, and the FreeDOS
// syntax of FDCONFIG.SYS that the rules read through. Nothing here applies to a
// PC of another DOS, whose files and lines stay as they are.
#pragma once

#include <string>

#include "kestrine/explain.h"
#include "platform/bstring.h"

namespace kestrine::freedos {

// C:\ holds FreeDOS's kernel (KERNEL.SYS) and no other DOS's (IO.SYS, IBMBIO.COM).
bool detected();

// The file the kernel reads: c:\fdconfig.sys when it exists, else c:\config.sys;
// "c:\config.sys" on any other DOS.
std::string configname();
// The batch file the shell runs: the one named by /P= on the SHELL or SHELLHIGH
// line that the menu's default choice runs, else c:\autoexec.bat (also on any
// other DOS).
std::string autoexecname();
// The backup of a start-up file: the same path with the extension .ATS.
std::string backupname(const std::string& name);

// The prefixes FreeDOS reads in front of a CONFIG.SYS line.
struct Prefixes {
    bool bang = false; // "!": run without the single-step prompt
    bool chosen = true; // no "N?" prefix, or one that names the default choice
};
// Strips the prefixes from the front of line and says what they were.
Prefixes strip(Line& line, char defaultchoice);
// The choice a floppy without the menu runs: MENUDEFAULT=N,... of the file in
// indata, else '1'.
char defaultchoice();
// Whether the file in indata puts DOS's data in upper memory (DOSDATA=UMB) for
// the choice: the floppy then does so too, with DOS=UMB.
bool dosdataumb(char choice);

// After a pass: each variable that a line of outdata uses (%NAME%) and no line
// before it sets gets the file's SET NAME=... line, in front of the first line
// that uses it (PATH %DOSDIR%\BIN needs SET DOSDIR=...). choice: the CONFIG.SYS
// pass, whose lines carry FreeDOS's prefixes.
void keepvariables(bool choice, char menuchoice, explain::Observer& observer = explain::unobserved());

} // namespace kestrine::freedos
