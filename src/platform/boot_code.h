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

// What a boot sector's code is. dos: FAT12/FAT16 DOS boot code: a jump at
// byte 0 (EB xx 90 or E9) to code past the parameter block, 55 AA at byte 510,
// a FAT12/FAT16 parameter block, and code that names the system file it loads
// ("IO      SYS", "IBMBIO  COM" or "KERNEL  SYS"). other: the rest of such a
// sector, whose code names none (the stubs of formatting tools, the platform's
// own non-system code). fat32: code for a FAT32 volume, which cannot start a
// FAT12 floppy. none: no boot sector of these.
enum class BootCode { none, fat32, other, dos };
BootCode classify_boot_code(std::string_view sector);
bool holds_dos_boot_code(std::string_view sector);

// Where the jump at byte 0 leads (EB xx 90 or E9 xx xx); 0 when there is none.
std::size_t boot_jump_target(std::string_view sector);

// The DOS boot code of this PC: --boot-sector's, else that of C:'s own boot
// sector when C: is an image holding DOS boot code; empty when none is known.
std::string dos_boot_sector();
// The same choice from the sector given on the command line (empty: none) and
// the hard disk's drive (nullptr: none).
std::string dos_boot_sector(std::string_view given, Drive* hard_disk);

// The boot code SYS writes over a floppy's boot sector floppy_sector: the DOS
// boot code at hand (dos_code, empty when none is); else the platform's own
// non-system code, unless the floppy holds DOS boot code already (a stub kept
// there would start nothing and say nothing). Empty: the floppy's code stays,
// as it does on a disk without a FAT12/FAT16 parameter block.
std::string boot_code_to_write(std::string_view floppy_sector, std::string_view dos_code);

// Why the PC has no DOS boot code to give a floppy, in a few words for the
// note on stderr ("C: is a folder, which has no boot sector"); empty when it has.
std::string missing_boot_code_reason(std::string_view given, Drive* hard_disk);
std::string missing_boot_code_reason();

// Whether a floppy will not start a PC for want of boot code: an image that
// holds a DOS kernel file (IO.SYS, IBMBIO.COM, KERNEL.SYS) while its boot sector
// holds no DOS boot code. False when its boot sector cannot be read at all.
bool lacks_dos_boot_code(Drive* floppy);

} // namespace platform
