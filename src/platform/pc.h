// PC firmware and system services reached by software interrupts, and the few
// absolute memory locations the program reads or writes. The platform answers
// them as the machine it plays would.
#pragma once

#include <cstdint>
#include <span>

namespace pc {

// The register image of Intr; the byte views are accessors, since an anonymous
// struct inside a union is not standard C++.
struct Registers {
    std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    std::uint16_t bp = 0, si = 0, di = 0, ds = 0, es = 0, flags = 0;

    static std::uint8_t low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
    static std::uint8_t high(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
    static void set_low(std::uint16_t& word, std::uint8_t value)
    {
        word = static_cast<std::uint16_t>((word & 0xFF00) | value);
    }
    static void set_high(std::uint16_t& word, std::uint8_t value)
    {
        word = static_cast<std::uint16_t>((word & 0x00FF) | (value << 8));
    }

    std::uint8_t al() const { return low(ax); }
    std::uint8_t ah() const { return high(ax); }
    std::uint8_t bl() const { return low(bx); }
    std::uint8_t bh() const { return high(bx); }
    std::uint8_t cl() const { return low(cx); }
    std::uint8_t ch() const { return high(cx); }
    std::uint8_t dl() const { return low(dx); }
    std::uint8_t dh() const { return high(dx); }
    void set_al(std::uint8_t v) { set_low(ax, v); }
    void set_ah(std::uint8_t v) { set_high(ax, v); }
    void set_bl(std::uint8_t v) { set_low(bx, v); }
    void set_bh(std::uint8_t v) { set_high(bx, v); }
    void set_cl(std::uint8_t v) { set_low(cx, v); }
    void set_ch(std::uint8_t v) { set_high(cx, v); }
    void set_dl(std::uint8_t v) { set_low(dx, v); }
    void set_dh(std::uint8_t v) { set_high(dx, v); }
};

constexpr std::uint16_t zero_flag = 0x0040;

// Intr: calls software interrupt number with the register image. A service that
// fills a buffer at ES:BX fills esbx instead, never more than its size.
void intr(std::uint8_t number, Registers& registers, std::span<std::uint8_t> esbx = {});

// Absolute memory (real-mode segment:offset).
std::uint8_t mem(std::uint16_t segment, std::uint16_t offset);
std::uint16_t memw(std::uint16_t segment, std::uint16_t offset);
void set_memw(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);

// A far jump to the processor's reset entry FFFF:0000: the PC restarts.
[[noreturn]] void jump_reset_entry();

} // namespace pc
