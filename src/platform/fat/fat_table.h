// One copy of the file allocation table, FAT12, FAT16 or FAT32, held in
// memory; the span of sectors a change touched is remembered so that only it is
// written. A FAT32 table is large (2 MB for a 2 GB volume of 4 KB clusters):
// the free count and the lowest free cluster are kept as entries change, never
// counted again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::fat {

class FatTable {
public:
    FatTable() = default;
    // bytes: the whole table as stored (or as much of it as maps the
    // clusters); clusters: the data clusters it maps.
    FatTable(int bits, std::uint32_t clusters, std::string bytes);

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
    std::uint32_t free_count() const;
    // The first free cluster from `from` on; 0 when there is none.
    std::uint32_t next_free(std::uint32_t from) const;

    const std::string& bytes() const { return bytes_; }
    // The sectors (of this size) from the first byte changed since the last
    // take to the last one.
    struct SectorSpan {
        std::uint32_t first = 0, count = 0;
        bool empty() const { return count == 0; }
    };
    SectorSpan take_dirty_sectors(std::uint32_t sector_bytes);

private:
    void put(std::size_t at, std::uint32_t byte);

    int bits_ = 12;
    std::uint32_t clusters_ = 0;
    std::string bytes_;
    std::size_t dirty_first_ = std::string::npos, dirty_last_ = 0;
    // Counted on first use, then kept as entries change.
    mutable std::int64_t free_ = -1;
    // No cluster below this one is free.
    mutable std::uint32_t free_from_ = 2;
};

} // namespace platform::fat
