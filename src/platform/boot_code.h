// Boot sectors: the platform's own code for disks without DOS boot code, and
// the DOS boot code FORMAT /S and SYS put on a system disk.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class Drive;

// 512 bytes: a jump, room for the parameter block (bytes 11 to 61, zero here),
// code that prints "Non-System disk or disk error" / "Replace and press any key
// when ready", waits for a key and tries again, and 55 AA at byte 510.
std::string_view nonsystem_boot_sector();

// Whether a boot sector holds FAT12/FAT16 DOS boot code: a jump at byte 0
// (EB xx 90 or E9), 55 AA at byte 510, a FAT12/FAT16 parameter block, and code
// that is not the platform's own non-system code.
bool holds_dos_boot_code(std::string_view sector);

// Where the jump at byte 0 leads (EB xx 90 or E9 xx xx); 0 when there is none.
std::size_t boot_jump_target(std::string_view sector);

// The DOS boot code of this PC: --boot-sector's, else that of C:'s own boot
// sector when C: is an image holding DOS boot code; empty when none is known.
std::string dos_boot_sector();
// The same choice from the sector given on the command line (empty: none) and
// the hard disk's drive (nullptr: none).
std::string dos_boot_sector(std::string_view given, Drive* hard_disk);

// Whether a floppy will not start a PC for want of boot code: an image that
// holds a DOS kernel file (IO.SYS, IBMBIO.COM, KERNEL.SYS) while its boot sector
// holds no DOS boot code. False when its boot sector cannot be read at all.
bool lacks_dos_boot_code(Drive* floppy);

} // namespace platform
