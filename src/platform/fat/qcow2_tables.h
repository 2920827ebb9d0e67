// The reference counts of a qcow2 image's host clusters (a refcount table of
// refcount blocks), and the one way new clusters enter the file: appended at
// its end, written, then counted, so that a stop after any host write leaves
// at worst a cluster counted that nothing uses (a leak, which qemu-img check
// names and does not call an error).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "platform/fat/host_file.h"

namespace platform::fat::qcow2 {

// Bits 9-55 of a table entry: a host offset, cluster-aligned.
constexpr std::uint64_t offset_mask = 0x00FFFFFFFFFFFE00ULL;
// In the active tables: the cluster's refcount is exactly one.
constexpr std::uint64_t copied_flag = 1ULL << 63;

// Header fields of the refcount table (offset, then clusters).
constexpr std::size_t refcount_table_field = 48;

struct Geometry {
    unsigned cluster_bits = 16;
    unsigned refcount_order = 4;

    std::uint64_t cluster_size() const { return std::uint64_t(1) << cluster_bits; }
    unsigned refcount_bits() const { return 1u << refcount_order; }
    // Clusters one refcount block counts.
    std::uint64_t block_entries() const { return cluster_size() * 8 / refcount_bits(); }
};

class Refcounts {
public:
    // table: every entry of the refcount table (its clusters' worth), already
    // checked to point inside the file; end: where the next cluster goes.
    Refcounts(HostFile& file, Geometry geometry, std::uint64_t table_offset, std::vector<std::uint64_t> table,
        std::uint64_t end)
        : file_(file)
        , geometry_(geometry)
        , table_offset_(table_offset)
        , table_(std::move(table))
        , end_(end)
    {
    }

    // The refcount of the cluster at a host offset; nullopt when its block
    // cannot be read.
    std::optional<std::uint64_t> get(std::uint64_t offset);

    // Appends the clusters (their bytes, whole clusters) at the end of the
    // file and counts each once: first the clusters and any new refcount
    // blocks and table in one write, then the counts in blocks already there,
    // then (after a flush) the table entry or the header that makes a new
    // block reachable. at is where the first cluster went. The caller flushes
    // before anything points at them.
    dos::DosError append(std::string_view clusters, std::uint64_t& at);
    // Where the next appended cluster goes.
    std::uint64_t end() const { return end_; }
    // Moves the end past clusters counted beyond the end of the file (a
    // writer stopped after counting a cluster and before writing it).
    dos::DosError skip_counted();

    // Lowers each cluster's count by one: they are no longer used from the
    // active tables. A count already at zero stays there.
    dos::DosError release(const std::vector<std::uint64_t>& offsets);

private:
    const std::string* block(std::uint64_t block_offset);
    std::uint64_t entry(std::string_view block, std::uint64_t index) const;
    void set_entry(std::string& block, std::uint64_t index, std::uint64_t value) const;
    // The bytes of a block that entries first..last lie in.
    std::pair<std::size_t, std::size_t> byte_span(std::uint64_t first, std::uint64_t last) const;
    dos::DosError write_entries(
        std::uint64_t block_offset, const std::string& block, std::uint64_t first, std::uint64_t last);

    HostFile& file_;
    Geometry geometry_;
    std::uint64_t table_offset_;
    std::vector<std::uint64_t> table_;
    std::uint64_t end_;
    std::map<std::uint64_t, std::string> blocks_; // by host offset
};

} // namespace platform::fat::qcow2
