// The firmware and system services of the PC the platform plays, answered as
// the host options describe the machine: DOS version, Windows, the mouse
// driver's vector, the CD-ROM extensions, the BIOS cursor and keyboard.
#include <map>

#include "platform/internal.h"
#include "platform/pc.h"

namespace pc {

namespace {

    using platform::host_config;
    using platform::MouseMode;
    using platform::WindowsMode;

    // Where the answers of --mouse point vector 33h: a lone IRET in the BIOS
    // segment, or the entry of a resident driver.
    constexpr std::uint16_t iret_segment = 0xF000, iret_offset = 0xFF53;
    constexpr std::uint16_t driver_segment = 0x1A2B, driver_offset = 0x0010;

    // Keyed by the address that linear gives, so different segment:offset pairs naming the same
    // byte share one entry. An entry here hides what firmware_byte would answer.
    std::map<std::uint32_t, std::uint8_t> written; // bytes the program stored

    // Real-mode address arithmetic: F000:FF53 gives F0000 + FF53 = FFF53. The mask keeps 20 bits,
    // so an address past 1 MB wraps to the bottom: FFFF:0010 gives 100000, which becomes 0.
    std::uint32_t linear(std::uint16_t segment, std::uint16_t offset)
    {
        return ((static_cast<std::uint32_t>(segment) << 4) + offset) & 0xFFFFF;
    }

    // Works out a byte from the host options on each call instead of keeping a memory image. In
    // the mouse modes other than iret and driver the vector stays 0000:0000, and addresses without
    // a case of their own read as 0.
    std::uint8_t firmware_byte(std::uint32_t address)
    {
        const auto& config = host_config();
        std::uint16_t vector_segment = 0, vector_offset = 0;
        if (config.mouse == MouseMode::iret) {
            vector_segment = iret_segment;
            vector_offset = iret_offset;
        } else if (config.mouse == MouseMode::driver) {
            vector_segment = driver_segment;
            vector_offset = driver_offset;
        }
        // Vector 33h lies at 33h * 4 = CCh, offset before segment and low byte first. For the lone
        // IRET, F000:FF53, the four bytes read 53 FF 00 F0.
        switch (address) {
        case 0xCC:
            return static_cast<std::uint8_t>(vector_offset & 0xFF);
        case 0xCD:
            return static_cast<std::uint8_t>(vector_offset >> 8);
        case 0xCE:
            return static_cast<std::uint8_t>(vector_segment & 0xFF);
        case 0xCF:
            return static_cast<std::uint8_t>(vector_segment >> 8);
        default:
            break;
        }
        // Does not depend on the mouse mode: this BIOS byte reads as an IRET even when the vector
        // points elsewhere.
        if (address == linear(iret_segment, iret_offset))
            return 0xCF; // IRET
        if (config.mouse == MouseMode::driver && address == linear(driver_segment, driver_offset))
            return 0xE9; // the near jump a driver's entry begins with
        return 0;
    }

    void dos_services(Registers& r)
    {
        // Get DOS version: major in AL, minor in AH, so 6.22 comes back as AX = 1606h. Other
        // functions leave the registers as they were.
        if (r.ah() == 0x30) {
            const auto& config = host_config();
            r.set_al(static_cast<std::uint8_t>(config.dos_major));
            r.set_ah(static_cast<std::uint8_t>(config.dos_minor));
            r.bx = 0;
            r.cx = 0;
        }
    }

    void multiplex(Registers& r, std::span<std::uint8_t> esbx)
    {
        const auto& config = host_config();
        // The Windows enhanced-mode check. AX = 0A03h carries major 3 in AL and minor 10 in AH;
        // the other two answers replace only AL, so AH still holds 16h.
        if (r.ax == 0x1600) {
            switch (config.windows) {
            case WindowsMode::enhanced:
                r.ax = 0x0A03;
                break; // Windows 3.10
            case WindowsMode::win386:
                r.set_al(0x01);
                break;
            default:
                r.set_al(0x00);
                break;
            }
        } else if (r.ax == 0x4680) {
            // Zero in AX is the positive answer. In the other modes AX keeps 4680h, which the
            // caller reads as no.
            if (config.windows == WindowsMode::realstd)
                r.ax = 0;
        } else if (r.ax == 0x1500) {
            // BX gets the number of drives and CX the first one counted from A = 0: drives D and E
            // give BX = 2, CX = 3. Without CD-ROM drives both registers stay untouched, so a
            // caller has to clear BX beforehand to recognise that.
            if (!config.cdrom.empty()) {
                r.bx = static_cast<std::uint16_t>(config.cdrom.size());
                r.cx = static_cast<std::uint16_t>(config.cdrom[0] - 'A');
            }
        } else if (r.ax == 0x150D) {
            // One byte per CD-ROM drive; a buffer smaller than the drive count gets
            // as many as it holds.
            for (std::size_t i = 0; i < config.cdrom.size() && i < esbx.size(); ++i)
                esbx[i] = static_cast<std::uint8_t>(config.cdrom[i] - 'A');
        }
    }

    void video(Registers& r)
    {
        if (r.ah() == 0x01)
            platform::console_set_cursor_shape(r.ch(), r.cl());
    }

    void keyboard(Registers& r)
    {
        // The plain and the extended keyboard functions are answered alike, here and in the status
        // check below.
        if (r.ah() == 0x00 || r.ah() == 0x10) {
            r.ax = platform::console_read_keystroke();
        } else if (r.ah() == 0x01 || r.ah() == 0x11) {
            // The answer is in the zero flag alone: clear when a key waits, set when none does.
            // The other flag bits are preserved.
            if (platform::console_keystroke_waiting())
                r.flags = static_cast<std::uint16_t>(r.flags & ~zero_flag);
            else
                r.flags = static_cast<std::uint16_t>(r.flags | zero_flag);
        }
    }

} // namespace

// Selects the service by interrupt number; a number without a case returns with the registers
// unchanged. Only multiplex receives esbx.
void intr(std::uint8_t number, Registers& registers, std::span<std::uint8_t> esbx)
{
    switch (number) {
    case 0x10:
        video(registers);
        break;
    case 0x16:
        keyboard(registers);
        break;
    case 0x21:
        dos_services(registers);
        break;
    case 0x2F:
        multiplex(registers, esbx);
        break;
    default:
        break;
    }
}

std::uint8_t mem(std::uint16_t segment, std::uint16_t offset)
{
    auto address = linear(segment, offset);
    // Stored bytes come first, so a program that changes a vector reads back its own value instead
    // of the configured one.
    if (auto it = written.find(address); it != written.end())
        return it->second;
    return firmware_byte(address);
}

std::uint16_t memw(std::uint16_t segment, std::uint16_t offset)
{
    // Low byte first. The cast makes offset + 1 wrap within the segment: at offset FFFF the high
    // byte comes from offset 0 of the same segment.
    return static_cast<std::uint16_t>(
        mem(segment, offset) | (mem(segment, static_cast<std::uint16_t>(offset + 1)) << 8));
}

void set_memw(std::uint16_t segment, std::uint16_t offset, std::uint16_t value)
{
    // Stores two separate bytes in the order memw reads them: 1234h becomes 34h, then 12h.
    written[linear(segment, offset)] = static_cast<std::uint8_t>(value & 0xFF);
    written[linear(segment, static_cast<std::uint16_t>(offset + 1))] = static_cast<std::uint8_t>(value >> 8);
}

// Leaves by exception, which unwinds the program's stack and keeps the promise never to return.
void jump_reset_entry() { throw platform::ProgramEnd { 0, true }; }

} // namespace pc
