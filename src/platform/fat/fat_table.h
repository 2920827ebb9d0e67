// One copy of the file allocation table, FAT12 or FAT16, held in memory; the
// sectors a change touched are remembered so that only they are written.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace platform::fat {

class FatTable {
public:
    FatTable() = default;
    // bytes: the whole table as stored; clusters: the data clusters it maps.
    FatTable(int bits, std::uint32_t clusters, std::string bytes);

    int bits() const { return bits_; }
    std::uint32_t first_cluster() const { return 2; }
    std::uint32_t last_cluster() const { return clusters_ + 1; }
    bool valid_cluster(std::uint32_t cluster) const { return cluster >= 2 && cluster <= last_cluster(); }

    std::uint32_t get(std::uint32_t index) const;
    void set(std::uint32_t index, std::uint32_t value);

    bool is_free(std::uint32_t value) const { return value == 0; }
    bool is_end(std::uint32_t value) const { return value >= (bits_ == 12 ? 0xFF8u : 0xFFF8u); }
    bool is_bad(std::uint32_t value) const { return value == (bits_ == 12 ? 0xFF7u : 0xFFF7u); }
    std::uint32_t end_mark() const { return bits_ == 12 ? 0xFFFu : 0xFFFFu; }

    // The clusters of a chain from start, in order; false when it loops, runs
    // off the disk, or meets a free or bad cluster before its end.
    bool chain(std::uint32_t start, std::vector<std::uint32_t>& clusters) const;
    std::uint32_t free_count() const;

    const std::string& bytes() const { return bytes_; }
    // Byte ranges changed since the last take, as sector numbers of this size.
    std::set<std::uint32_t> take_dirty_sectors(std::uint32_t sector_bytes);

private:
    int bits_ = 12;
    std::uint32_t clusters_ = 0;
    std::string bytes_;
    std::set<std::uint32_t> dirty_bytes_;
};

} // namespace platform::fat
