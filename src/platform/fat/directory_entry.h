// 32-byte directory entries: 8.3 names, attributes, the volume label, deleted
// (E5) and long-name entries.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace platform::fat {

constexpr std::size_t entry_size = 32;
constexpr unsigned char deleted_mark = 0xE5;
constexpr std::uint8_t long_name_attribute = 0x0F;

enum class SlotKind { end, deleted, long_name, dot, label, file, directory };

SlotKind slot_kind(std::string_view entry);

// "NAME.EXT" of a file or directory entry; the label's 11 characters without
// trailing blanks.
std::string entry_name(std::string_view entry);
// The 11 stored name bytes of an upper-case 8.3 name; empty when it is none.
std::string stored_name(std::string_view name);
std::string stored_label(std::string_view label);

// In a directory's slots (32 bytes each): the slot of the file or directory
// entry of an upper-case name, npos when none; the first of the long-name
// slots that stand before a slot.
std::size_t named_slot(std::string_view slots, std::string_view name);
std::size_t long_name_start(std::string_view slots, std::size_t slot);
// The first run of free slots from slot from on, at or before the end mark
// so that DOS sees what follows; npos when there is none.
std::size_t free_run(std::string_view slots, std::size_t run = 1, std::size_t from = 0);

std::uint8_t entry_attribute(std::string_view entry);
// The first cluster: FAT32 keeps its high word at offset 20, which FAT12 and
// FAT16 leave to others (OS/2's extended attributes).
std::uint32_t entry_start(std::string_view entry, int fat_bits);
std::uint32_t entry_size_field(std::string_view entry);

// A new entry: name bytes, attribute, the time it was written, start, size.
std::string make_entry(std::string_view stored, std::uint8_t attribute, std::uint32_t start,
    std::uint32_t size, std::time_t when);
void set_entry_start(std::string& entry, std::uint32_t start, int fat_bits);
void set_entry_size(std::string& entry, std::uint32_t size);
void set_entry_time(std::string& entry, std::time_t when);

} // namespace platform::fat
