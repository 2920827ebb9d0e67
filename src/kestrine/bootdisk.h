// Boot-disk preparation: the guard and backups, the opening dialogue, the checks
// of drive A:, the erase menu, formatting and the system transfer.
#pragma once

#include "kestrine/store.h"

namespace kestrine {

bool makebackups(bool noscan);
// The two halves of makebackups: the Windows/OS-2 guard, which writes nothing,
// and the copies to C:\CONFIG.ATS and C:\AUTOEXEC.ATS.
void guard_environment(bool noscan);
void copy_backups();
// The opening dialogue (ESC ends the run), then the floppy or the menu check.
void startup(bool noformat, bool multi);
void opening(bool multi);
// Boot-disk mode: drive A: checked, erased or formatted, and given the system.
void prepare_drive_a(bool noformat);
// Multi-boot mode: reads C:\CONFIG.SYS and ends the run when it has a boot menu
// (not after a switch cut short, which the run completes).
void refuse_existing_menu(RunEffects& effects = ordinary_effects());
// Multi-boot mode on a FreeDOS PC: ends the run with a message, nothing changed.
void refuse_freedos_menu(RunEffects& effects = ordinary_effects());
void diskcheck(bool& isdiskin, bool& isdiskfor);
void checkfiles(bool& gotfiles);
void preformat();
void formatdisk();
void systrans();

} // namespace kestrine
