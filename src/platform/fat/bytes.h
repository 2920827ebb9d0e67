// Little-endian fields of on-disk structures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::fat {

inline std::uint32_t get16(std::string_view bytes, std::size_t at)
{
    // The cast to unsigned char keeps a byte such as F0h from being sign-extended and setting the
    // upper bits.
    return static_cast<unsigned char>(bytes[at])
        | (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 8);
}

inline std::uint32_t get32(std::string_view bytes, std::size_t at)
{
    // The low word comes first: 78 56 34 12 reads as 12345678h.
    return get16(bytes, at) | (get16(bytes, at + 2) << 16);
}

inline void put16(std::string& bytes, std::size_t at, std::uint32_t value)
{
    // Bits above the low 16 are dropped, so callers must check the range themselves.
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void put32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

} // namespace platform::fat

namespace platform::fat {

// Big-endian fields, as VHD and qcow2 store them.
inline std::uint64_t get_be(std::string_view bytes, std::size_t at, int count)
{
    std::uint64_t value = 0;
    // The first byte ends up highest: 01 02 gives 0102h. A count above 8 would push the first
    // bytes out of the value.
    for (int i = 0; i < count; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

inline void put_be(std::string& bytes, std::size_t at, int count, std::uint64_t value)
{
    // Runs from the last byte back, since the lowest byte is taken off first; a short value gets
    // leading zeros.
    for (int i = count - 1; i >= 0; --i) {
        bytes[at + i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

} // namespace platform::fat
