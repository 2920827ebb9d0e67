// Each probe is one or two calls of a documented DOS, Windows, mouse or CD-ROM
// service; the platform answers them as the machine it plays.
#include "tools/probes.h"

#include <array>

#include "platform/pc.h"

namespace tools {

namespace {

    constexpr std::uint8_t dosinterrupt = 0x21;
    constexpr std::uint8_t multiplexinterrupt = 0x2F;

    // Vector 33h, the mouse driver's entry, in the interrupt table.
    constexpr std::uint16_t mouseoffset = 0x00CC;
    constexpr std::uint16_t mousesegment = 0x00CE;

} // namespace

std::uint16_t OS2_getversion()
{
    pc::Registers regs;
    regs.set_ah(0x30);
    pc::intr(dosinterrupt, regs);
    std::uint16_t major = regs.al();
    std::uint16_t minor = regs.ah();
    return static_cast<std::uint16_t>((major / 10) * 256 + minor);
}

// OS/2 reports DOS 10.x (1.x) or 20.x (2.x): a nonzero high byte.
bool inos2() { return OS2_getversion() >= 256; }

win3modetype checkforwin3()
{
    pc::Registers regs;
    regs.ax = 0x1600;
    pc::intr(multiplexinterrupt, regs);
    // 0 and 80h: not running; 1 and FFh: Windows/386 2.x, which the
    // real/standard-mode check below decides for.
    if (regs.al() != 0x00 && regs.al() != 0x01 && regs.al() < 0x80)
        return enhanced;

    regs = pc::Registers {};
    regs.ax = 0x4680;
    pc::intr(multiplexinterrupt, regs);
    return regs.ax == 0 ? realstd : nowin;
}

// The mode is asked once for real/standard and, if that fails, once more for
// enhanced.
bool inwindows() { return checkforwin3() == realstd || checkforwin3() == enhanced; }

bool mousepresent()
{
    std::uint16_t offset = pc::memw(0, mouseoffset);
    std::uint16_t segment = pc::memw(0, mousesegment);
    if (offset == 0 && segment == 0)
        return false;
    return pc::mem(segment, offset) != iret;
}

bool cdpresent(char& letter)
{
    pc::Registers regs;
    regs.ax = 0x1500;
    regs.bx = 0;
    pc::intr(multiplexinterrupt, regs);
    std::uint8_t numdrives = regs.bl();
    if (numdrives == 0)
        return false; // letter carries no meaning then and is left as it was

    // Room for three drive numbers; the service never fills more than the
    // buffer holds, so a fourth CD-ROM drive is simply not listed.
    std::array<std::uint8_t, 3> cdletter {};
    regs = pc::Registers {};
    regs.set_ah(0x15);
    regs.set_al(0x0D);
    pc::intr(multiplexinterrupt, regs, cdletter);
    letter = static_cast<char>('A' + cdletter[0]);
    return true;
}

void warmboot()
{
    // 0100h, not 1234h: the BIOS runs its memory test on the way up.
    pc::set_memw(0x0040, 0x0072, 0x0100);
    pc::jump_reset_entry();
}

} // namespace tools
