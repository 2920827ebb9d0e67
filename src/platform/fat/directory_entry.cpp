/*
 * Reads and builds 32-byte FAT directory entries and searches runs of them held in memory.
 * slot_kind sorts an entry by its first byte and attribute, and the name decoding and the searches
 * rest on that answer. Names pass between the dotted form and the 11-byte padded form, with the
 * E5h lead byte swapped for 05h on disk. The searches return slot numbers, not byte offsets, and
 * npos when nothing fits.
 */
#include "platform/fat/directory_entry.h"

#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/fat/bytes.h"

namespace platform::fat {

SlotKind slot_kind(std::string_view entry)
{
    auto first = static_cast<unsigned char>(entry[0]);
    if (first == 0)
        return SlotKind::end;
    if (first == deleted_mark)
        return SlotKind::deleted;
    std::uint8_t attribute = entry_attribute(entry);
    // Must precede the label test, because the long-name attribute 0Fh contains the volume label
    // bit 08h.
    if ((attribute & 0x3F) == long_name_attribute)
        return SlotKind::long_name;
    if (first == '.')
        return SlotKind::dot;
    if (attribute & dos::attr::volumeid)
        return SlotKind::label;
    return attribute & dos::attr::directory ? SlotKind::directory : SlotKind::file;
}

std::string entry_name(std::string_view entry)
{
    auto trim = [](std::string_view text) {
        while (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
        return std::string(text);
    };
    // A label uses all 11 bytes as one text, so no dot goes in after the eighth.
    if (slot_kind(entry) == SlotKind::label)
        return trim(entry.substr(0, 11));
    std::string name = trim(entry.substr(0, 8));
    if (!name.empty() && static_cast<unsigned char>(name[0]) == 0x05)
        name[0] = static_cast<char>(deleted_mark); // a name that begins with E5 is stored as 05
    std::string extension = trim(entry.substr(8, 3));
    return extension.empty() ? name : name + "." + extension;
}

std::string stored_name(std::string_view name)
{
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // An empty result means that the name doesn't fit 8.3. "README.TXT" gives "README  TXT", while
    // "A.B.C" fails on its second dot and ".TXT" on its empty base.
    if (base.empty() || base.size() > 8 || extension.size() > 3
        || extension.find('.') != std::string_view::npos)
        return {};
    std::string stored(11, ' ');
    stored.replace(0, base.size(), base);
    stored.replace(8, extension.size(), extension);
    // A stored E5h would mark the entry as deleted; entry_name turns the 05h back.
    if (static_cast<unsigned char>(stored[0]) == deleted_mark)
        stored[0] = 0x05;
    return stored;
}

std::string stored_label(std::string_view label)
{
    std::string stored(label.substr(0, 11));
    stored.resize(11, ' ');
    return stored;
}

std::uint8_t entry_attribute(std::string_view entry) { return static_cast<unsigned char>(entry[11]); }
std::uint32_t entry_start(std::string_view entry, int fat_bits)
{
    // The high word at byte 20 counts on FAT32 alone; for the other widths whatever stands there
    // is ignored.
    return fat_bits == 32 ? get16(entry, 26) | get16(entry, 20) << 16 : get16(entry, 26);
}
std::uint32_t entry_size_field(std::string_view entry) { return get32(entry, 28); }

void set_entry_start(std::string& entry, std::uint32_t start, int fat_bits)
{
    put16(entry, 26, start & 0xFFFF);
    if (fat_bits == 32)
        put16(entry, 20, start >> 16);
}
void set_entry_size(std::string& entry, std::uint32_t size) { put32(entry, 28, size); }

void set_entry_time(std::string& entry, std::time_t when)
{
    std::tm local {};
    ::localtime_r(&when, &local);
    int year = local.tm_year + 1900;
    // The date field counts years from 1980 in 7 bits, up to 2107. Earlier times become the first
    // moment of 1980, while later ones keep their month, day and time.
    if (year < 1980)
        year = 1980, local.tm_mon = 0, local.tm_mday = 1, local.tm_hour = local.tm_min = local.tm_sec = 0;
    if (year > 2107)
        year = 2107;
    // Seconds are stored in steps of two: 13:45:31 gives 6800h | 05A0h | 0Fh = 6DAFh, which reads
    // back as 13:45:30.
    std::uint32_t time = local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2;
    std::uint32_t date = (year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday;
    put16(entry, 22, time);
    put16(entry, 24, date);
}

std::string make_entry(std::string_view stored, std::uint8_t attribute, std::uint32_t start,
    std::uint32_t size, std::time_t when)
{
    std::string entry(entry_size, '\0');
    entry.replace(0, 11, stored.substr(0, 11));
    entry[11] = static_cast<char>(attribute);
    set_entry_time(entry, when);
    set_entry_start(entry, start, 32); // a new entry: the high word is 0 below FAT32
    set_entry_size(entry, size);
    return entry;
}

std::size_t named_slot(std::string_view slots, std::string_view name)
{
    for (std::size_t i = 0; i < slots.size() / entry_size; ++i) {
        std::string_view entry = slots.substr(i * entry_size, entry_size);
        SlotKind kind = slot_kind(entry);
        // Slots behind the end mark may hold stale entries, so the search stops here.
        if (kind == SlotKind::end)
            break;
        // Only the entry's side is put in upper case, so name must come in that way. Labels, dot
        // entries and long-name parts never match.
        if ((kind == SlotKind::file || kind == SlotKind::directory) && upper(entry_name(entry)) == name)
            return i;
    }
    return std::string::npos;
}

std::size_t long_name_start(std::string_view slots, std::size_t slot)
{
    // Walks back over the long-name slots directly in front of the entry. Without any, the result
    // is slot itself.
    while (slot > 0 && slot_kind(slots.substr((slot - 1) * entry_size, entry_size)) == SlotKind::long_name)
        --slot;
    return slot;
}

std::size_t free_run(std::string_view slots, std::size_t run, std::size_t from)
{
    for (std::size_t i = from, length = 0; i < slots.size() / entry_size; ++i) {
        SlotKind kind = slot_kind(slots.substr(i * entry_size, entry_size));
        // A used slot starts the count again. For a run of 3 with slots 5 to 7 free, the length
        // reaches 3 at i = 7 and the result is 7 + 1 - 3 = 5.
        length = kind == SlotKind::deleted || kind == SlotKind::end ? length + 1 : 0;
        if (length == run)
            return i + 1 - run;
    }
    return std::string::npos;
}

} // namespace platform::fat
