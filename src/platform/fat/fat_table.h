// One copy of the file allocation table, FAT12, FAT16 or FAT32, held in
// memory; the span of sectors a change touched is remembered so that only it is
// written. A FAT32 table is large (2 MB for a 2 GB volume of 4 KB clusters):
// it is read from the disk a piece at a time as entries are asked for, and its
// free count is kept as entries change, never counted again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::fat {

class FatTable {
public:
    // Reads length bytes of the stored table from byte at on; false when it cannot.
    using Loader = std::function<bool(std::uint64_t at, std::size_t length, std::string& data)>;

    FatTable() = default;
    // bytes: the whole table as stored (or as much of it as maps the
    // clusters); clusters: the data clusters it maps.
    FatTable(int bits, std::uint32_t clusters, std::string bytes);
    // The same table of length bytes, read by load when first needed.
    FatTable(int bits, std::uint32_t clusters, std::size_t length, Loader load);

    int bits() const { return bits_; }
    std::uint32_t first_cluster() const { return 2; }
    std::uint32_t last_cluster() const { return clusters_ + 1; }
    bool valid_cluster(std::uint32_t cluster) const { return cluster >= 2 && cluster <= last_cluster(); }

    // FAT32's entries are 28 bits: get gives those, and set keeps the 4 above
    // them as they were.
    std::uint32_t get(std::uint32_t index) const;
    void set(std::uint32_t index, std::uint32_t value);

    bool is_free(std::uint32_t value) const { return value == 0; }
    bool is_end(std::uint32_t value) const { return value >= (end_mark() & ~7u); }
    bool is_bad(std::uint32_t value) const { return value == (end_mark() & ~7u) - 1; }
    std::uint32_t end_mark() const { return bits_ == 12 ? 0xFFFu : bits_ == 16 ? 0xFFFFu : 0x0FFFFFFFu; }

    // The clusters of a chain from start, in order; false when it loops, runs
    // off the disk, meets a free or bad cluster before its end, or is longer
    // than most.
    bool chain(
        std::uint32_t start, std::vector<std::uint32_t>& clusters, std::size_t most = std::size_t(-1)) const;
    // The free clusters, all counted once (which reads the whole table).
    std::uint32_t free_count() const;
    bool free_counted() const { return free_ >= 0; }
    // Clusters freed less clusters taken since the table was read.
    std::int64_t freed_since_read() const { return freed_; }
    // The first free cluster from `from` on; 0 when there is none.
    std::uint32_t next_free(std::uint32_t from) const;
    // Whether a piece of the table could not be read: its entries read as
    // bad clusters, and the disk must not be written.
    bool unreadable() const { return unreadable_; }

    // The table as stored, all of it.
    std::string bytes() const;

    // The sectors (of this size) from the first byte changed since the last
    // take to the last one.
    struct SectorSpan {
        std::uint32_t first = 0, count = 0;
        bool empty() const { return count == 0; }
    };
    SectorSpan take_dirty_sectors(std::uint32_t sector_bytes);
    std::string span_bytes(SectorSpan span, std::uint32_t sector_bytes) const;

private:
    // The piece of the table that holds byte at, read first where it is not yet.
    std::string& piece_of(std::size_t at) const;
    std::uint32_t byte(std::size_t at) const;
    std::string span(std::size_t first, std::size_t length) const;
    void put(std::size_t at, std::uint32_t byte);

    int bits_ = 12;
    std::uint32_t clusters_ = 0;
    std::size_t length_ = 0;
    std::size_t piece_ = 1;
    Loader load_; // none: the whole table is the one piece
    mutable std::vector<std::string> pieces_; // an empty one is not read yet
    mutable bool unreadable_ = false;
    std::int64_t freed_ = 0;
    std::size_t dirty_first_ = std::string::npos, dirty_last_ = 0;
    // Counted on first use, then kept as entries change.
    mutable std::int64_t free_ = -1;
    // No cluster below this one is free.
    mutable std::uint32_t free_from_ = 2;
};

} // namespace platform::fat
