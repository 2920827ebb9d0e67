/*
 * Reads and changes allocation table entries of 12, 16 or 32 bits in a table held as one or more
 * byte pieces. Reads go through byte and piece_of, which loads a missing piece on first use, so
 * even const calls can read the disk. Changes go through set, which adjusts the free counters,
 * then through put, which widens one dirty byte range. take_dirty_sectors hands that range over as
 * sectors and forgets it, and span_bytes supplies the bytes to write.
 */
#include "platform/fat/fat_table.h"

#include <algorithm>

namespace platform::fat {

// The whole table is one piece; the minimum of 1 keeps the divisions by piece_ valid for an empty
// table.
FatTable::FatTable(int bits, std::uint32_t clusters, std::string bytes)
    : bits_(bits)
    , clusters_(clusters)
    , length_(bytes.size())
    , piece_(std::max<std::size_t>(bytes.size(), 1))
{
    pieces_.push_back(std::move(bytes));
}

// The piece count uses piece_, which must stay declared before pieces_. It rounds up: 100000 bytes
// make two pieces, the last one short.
FatTable::FatTable(int bits, std::uint32_t clusters, std::size_t length, Loader load)
    : bits_(bits)
    , clusters_(clusters)
    , length_(length)
    , piece_(64 * 1024)
    , load_(std::move(load))
    , pieces_((length + piece_ - 1) / piece_)
{
}

std::string& FatTable::piece_of(std::size_t at) const
{
    std::string& piece = pieces_[at / piece_];
    if (piece.empty() && load_) {
        std::size_t start = at / piece_ * piece_, length = std::min(piece_, length_ - start);
        if (!load_(start, length, piece) || piece.size() != length) {
            // Bad-cluster marks: no chain runs through them, nothing takes them.
            unreadable_ = true;
            piece.clear();
            // Little-endian 0x0FFFFFF7, which is_bad recognises in a 32-bit table.
            for (std::size_t i = 0; i < length / 4; ++i)
                piece += "\xF7\xFF\xFF\x0F";
            piece.resize(length, '\0');
        }
    }
    return piece;
}

std::uint32_t FatTable::byte(std::size_t at) const
{
    return at < length_ ? static_cast<unsigned char>(piece_of(at)[at % piece_]) : 0;
}

std::string FatTable::bytes() const { return span(0, length_); }

std::string FatTable::span(std::size_t first, std::size_t length) const
{
    std::string data;
    for (std::size_t at = first; at < std::min(first + length, length_);) {
        std::size_t within = at % piece_,
                    take = std::min(piece_ - within, std::min(first + length, length_) - at);
        data.append(piece_of(at), within, take);
        at += take;
    }
    return data;
}

std::string FatTable::span_bytes(SectorSpan span, std::uint32_t sector_bytes) const
{
    return this->span(std::size_t(span.first) * sector_bytes, std::size_t(span.count) * sector_bytes);
}

std::uint32_t FatTable::get(std::uint32_t index) const
{
    std::size_t at = std::size_t(index) * bits_ / 8;
    if (bits_ == 32)
        return (byte(at) | byte(at + 1) << 8 | byte(at + 2) << 16 | byte(at + 3) << 24) & 0x0FFFFFFF;
    if (bits_ == 16)
        return byte(at) | byte(at + 1) << 8;
    // Two 12-bit entries share three bytes: entry 3 starts at byte 36 / 8 = 4 and, being odd,
    // takes the upper 12 bits of bytes 4 and 5.
    std::uint32_t pair = byte(at) | byte(at + 1) << 8;
    return index & 1 ? pair >> 4 : pair & 0xFFF;
}

void FatTable::put(std::size_t at, std::uint32_t byte)
{
    if (at >= length_)
        return;
    piece_of(at)[at % piece_] = static_cast<char>(byte & 0xFF);
    dirty_first_ = std::min(dirty_first_, at);
    dirty_last_ = std::max(dirty_last_, at);
}

void FatTable::set(std::uint32_t index, std::uint32_t value)
{
    if (valid_cluster(index)) {
        // Masking drops FAT32's upper 4 bits, as get does. The difference is 1 for a cluster
        // freed, -1 for one taken and 0 otherwise.
        bool was_free = is_free(get(index)), now_free = is_free(value & end_mark());
        freed_ += now_free - was_free;
        if (free_ >= 0)
            free_ += now_free - was_free;
        if (now_free)
            free_from_ = std::min(free_from_, index);
    }
    std::size_t at = std::size_t(index) * bits_ / 8;
    if (bits_ == 32) {
        std::uint32_t high = byte(at + 3) & 0xF0;
        value = (value & 0x0FFFFFFF) | high << 24;
        for (int i = 0; i < 4; ++i)
            put(at + i, value >> (8 * i));
        return;
    }
    if (bits_ == 16) {
        put(at, value);
        put(at + 1, value >> 8);
        return;
    }
    std::uint32_t pair = byte(at) | byte(at + 1) << 8;
    // The neighbour's 4 bits survive: storing 0xABC at an odd index over 0x1235 gives 0xABC5.
    pair = index & 1 ? (pair & 0x000F) | (value & 0xFFF) << 4 : (pair & 0xF000) | (value & 0xFFF);
    put(at, pair);
    put(at + 1, pair >> 8);
}

bool FatTable::chain(std::uint32_t start, std::vector<std::uint32_t>& clusters, std::size_t most) const
{
    clusters.clear();
    std::uint32_t cluster = start;
    for (;;) {
        // A chain cannot hold more clusters than the disk has, so this count also ends loops. On
        // failure the clusters passed so far stay in the vector.
        if (!valid_cluster(cluster) || clusters.size() >= clusters_ || clusters.size() >= most)
            return false;
        clusters.push_back(cluster);
        std::uint32_t next = get(cluster);
        if (is_end(next))
            return true;
        if (is_free(next) || is_bad(next))
            return false;
        cluster = next;
    }
}

std::uint32_t FatTable::free_count() const
{
    if (free_ < 0) {
        free_ = 0;
        std::uint32_t cluster = 2;
        // FAT32's tables are the large ones: their entries read whole words.
        if (bits_ == 32) {
            std::size_t stored = std::min<std::size_t>(length_ / 4, std::size_t(last_cluster()) + 1);
            for (; cluster < stored; ++cluster) {
                // Pieces are a multiple of 4 bytes long, so no entry straddles two.
                const auto* entry = reinterpret_cast<const unsigned char*>(piece_of(cluster * 4ul).data())
                    + cluster * 4ul % piece_;
                free_ += (entry[0] | entry[1] | entry[2] | (entry[3] & 0x0F)) == 0;
            }
        }
        for (; cluster <= last_cluster(); ++cluster)
            free_ += is_free(get(cluster));
    }
    return static_cast<std::uint32_t>(free_);
}

std::uint32_t FatTable::next_free(std::uint32_t from) const
{
    // Only a search that began at free_from_ proves everything below its result taken. With
    // free_from_ at 10, a search from 50 says nothing about 10 to 49.
    bool lowest = from <= free_from_;
    std::uint32_t cluster = std::max(from, free_from_);
    while (cluster <= last_cluster() && !is_free(get(cluster)))
        ++cluster;
    if (lowest)
        free_from_ = cluster;
    return cluster <= last_cluster() ? cluster : 0;
}

FatTable::SectorSpan FatTable::take_dirty_sectors(std::uint32_t sector_bytes)
{
    SectorSpan span;
    if (dirty_first_ != std::string::npos) {
        span.first = static_cast<std::uint32_t>(dirty_first_ / sector_bytes);
        // Untouched sectors between are included: bytes 100 and 1500 with 512-byte sectors give
        // first 0, count 3.
        span.count = static_cast<std::uint32_t>(dirty_last_ / sector_bytes) - span.first + 1;
    }
    dirty_first_ = std::string::npos;
    dirty_last_ = 0;
    return span;
}

} // namespace platform::fat
