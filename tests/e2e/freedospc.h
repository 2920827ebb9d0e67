// A FreeDOS 1.3 PC, as the whole-run tests of FreeDOS mode and the QEMU boot
// of its floppy share it: FDCONFIG.SYS and FDAUTO.BAT as its installer writes
// them, the kernel, the shell and the drivers they name.
#pragma once

#include <string>

#include "e2e/bootpc.h"
#include "e2e/harness.h"

namespace freedospc {

inline const std::string fdconfig = e2e::dos_lines({
    "SET DOSDIR=C:\\FREEDOS",
    "!COUNTRY=001,858,C:\\FREEDOS\\BIN\\COUNTRY.SYS",
    "!LASTDRIVE=Z",
    "!BUFFERS=20",
    "!FILES=40",
    "!MENUCOLOR=7,0",
    "MENUDEFAULT=1,5",
    "MENU 1 - Load FreeDOS with JEMMEX, no EMS (most UMBs), max RAM free",
    "MENU 2 - Load FreeDOS with JEMM386 (Expanded Memory)",
    "12?DOS=HIGH",
    "12?DOS=UMB",
    "12?DOSDATA=UMB",
    "1?DEVICE=C:\\FREEDOS\\BIN\\JEMMEX.EXE NOEMS X=TEST I=TEST NOVME NOINVLPG",
    "234?DEVICE=C:\\FREEDOS\\BIN\\HIMEMX.EXE",
    "2?DEVICE=C:\\FREEDOS\\BIN\\JEMM386.EXE X=TEST I=TEST I=B000-B7FF NOVME NOINVLPG",
    "12?DEVICE=C:\\FREEDOS\\BIN\\UDVD2.SYS /D:FDCD0001",
    "34?SHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P=C:\\FDAUTO.BAT",
    "12?SHELLHIGH=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P=C:\\FDAUTO.BAT",
});

inline const std::string fdauto = e2e::dos_lines({
    "@ECHO OFF",
    "SET DOSDIR=C:\\FREEDOS",
    "SET LANG=EN",
    "SET PATH=%DOSDIR%\\BIN",
    "SET TEMP=%DOSDIR%\\TEMP",
    "IF \"%CONFIG%\"==\"4\" GOTO END",
    "LH FDAPM APMDOS",
    "LH C:\\FREEDOS\\BIN\\SHSUCDX.COM /D:FDCD0001",
    "CTMOUSE",
    ":END",
    "SET CFGFILE=C:\\FDCONFIG.SYS",
});

// C:\ as FreeDOS 1.3's installer leaves it, with the game's folder; KERNEL.SYS
// holds kernel (a stand-in that boots, in the QEMU tests).
inline void put_freedos(e2e::TempPc& pc, const std::string& kernel = "kernel")
{
    pc.put('C', "KERNEL.SYS", kernel);
    pc.put('C', "COMMAND.COM", "command");
    for (const char* driver : { "JEMMEX.EXE", "HIMEMX.EXE", "JEMM386.EXE", "UDVD2.SYS", "SHSUCDX.COM" })
        pc.put('C', std::string("FREEDOS\\BIN\\") + driver, "driver");
    pc.put('C', "FDCONFIG.SYS", fdconfig);
    pc.put('C', "FDAUTO.BAT", fdauto);
    pc.put('C', "GAME\\KESTRINE.INI", bootpc::ini());
}

} // namespace freedospc
