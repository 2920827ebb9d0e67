/*
 * Looks up, raises and lowers the reference counts of host clusters. Reads go through block(),
 * which keeps whole refcount blocks in memory; changed counts are made on a copy, and
 * write_entries puts them in the file first and in the cache second. append works out the whole
 * layout and checks it before its first write, and moves table_ and end_ only when its own writes
 * have succeeded. It refuses an end_ that is already counted, so skip_counted has to step past
 * such clusters first.
 */
#include "platform/fat/qcow2_tables.h"

#include <algorithm>

#include "platform/fat/bytes.h"

namespace platform::fat::qcow2 {

using dos::DosError;

namespace {
    // QEMU opens no image whose refcount table is larger.
    constexpr std::uint64_t largest_table = 8 * 1024 * 1024;
    // Blocks kept in memory; past this the cache starts again.
    constexpr std::uint64_t cached_bytes = 4 * 1024 * 1024;
}

// The pointer leads into the cache and lasts only until a later call clears it, so callers copy
// the block or finish with it first. Null means the read failed, and nothing is cached then.
const std::string* Refcounts::block(std::uint64_t block_offset)
{
    if (auto found = blocks_.find(block_offset); found != blocks_.end())
        return &found->second;
    // Tested before the insert: with 64 KiB clusters, 64 blocks make 4 MiB, so a miss with 64 held
    // empties the cache.
    if (blocks_.size() * geometry_.cluster_size() >= cached_bytes)
        blocks_.clear();
    std::string bytes;
    if (!file_.read(block_offset, static_cast<std::size_t>(geometry_.cluster_size()), bytes))
        return nullptr;
    return &blocks_.emplace(block_offset, std::move(bytes)).first->second;
}

std::uint64_t Refcounts::entry(std::string_view block, std::uint64_t index) const
{
    unsigned bits = geometry_.refcount_bits();
    if (bits >= 8)
        return get_be(block, static_cast<std::size_t>(index * (bits / 8)), static_cast<int>(bits / 8));
    // Narrower counts share a byte, the first in the lowest bits.
    auto byte = static_cast<unsigned char>(block[static_cast<std::size_t>(index * bits / 8)]);
    // With 2-bit counts, index 5 is in byte 5 * 2 / 8 = 1, shifted by 10 % 8 = 2: bits 2 and 3 of
    // that byte.
    return (byte >> (index * bits % 8)) & ((1u << bits) - 1);
}

void Refcounts::set_entry(std::string& block, std::uint64_t index, std::uint64_t value) const
{
    unsigned bits = geometry_.refcount_bits();
    if (bits >= 8) {
        put_be(block, static_cast<std::size_t>(index * (bits / 8)), static_cast<int>(bits / 8), value);
        return;
    }
    auto at = static_cast<std::size_t>(index * bits / 8);
    // The mask keeps the neighbours in the byte. With 4-bit counts, index 3 gives byte 1, shift 4
    // and mask 0xF0, so storing 1 over 0x02 leaves 0x12.
    unsigned shift = static_cast<unsigned>(index * bits % 8), mask = ((1u << bits) - 1) << shift;
    auto byte = static_cast<unsigned char>(block[at]);
    block[at] = static_cast<char>((byte & ~mask) | ((static_cast<unsigned>(value) << shift) & mask));
}

std::pair<std::size_t, std::size_t> Refcounts::byte_span(std::uint64_t first, std::uint64_t last) const
{
    unsigned bits = geometry_.refcount_bits();
    // Half-open, the start rounded down and the end up, so counts that share a byte are covered
    // whole: 4-bit entries 3 to 5 give 12 / 8 = 1 and (24 + 7) / 8 = 3, which is bytes 1 and 2.
    return { static_cast<std::size_t>(first * bits / 8),
        static_cast<std::size_t>(((last + 1) * bits + 7) / 8) };
}

DosError Refcounts::write_entries(
    std::uint64_t block_offset, const std::string& block, std::uint64_t first, std::uint64_t last)
{
    auto [from, to] = byte_span(first, last);
    if (DosError error = file_.write(block_offset + from, std::string_view(block).substr(from, to - from));
        error != DosError::none)
        return error;
    // Reached only after the write succeeded, so a failed one does not put the new counts in the
    // cache.
    blocks_[block_offset] = block;
    return DosError::none;
}

std::optional<std::uint64_t> Refcounts::get(std::uint64_t offset)
{
    // With 64 KiB clusters and 16-bit counts a block holds 32768 entries: offset 0x80010000 is
    // cluster 32769, so table index 1, entry 1.
    std::uint64_t cluster = offset >> geometry_.cluster_bits, entries = geometry_.block_entries();
    std::uint64_t index = cluster / entries;
    // No block for the cluster means a count of zero, which is an answer; nullopt is kept for a
    // failed read.
    if (index >= table_.size() || table_[index] == 0)
        return 0;
    const std::string* found = block(table_[index]);
    if (!found)
        return std::nullopt;
    return entry(*found, cluster % entries);
}

DosError Refcounts::skip_counted()
{
    for (int skipped = 0;; ++skipped) {
        std::optional<std::uint64_t> count = get(end_);
        // Gives up after 65536 clusters, so a badly damaged image cannot keep the loop going; an
        // unreadable block ends it too.
        if (!count || skipped == 1 << 16)
            return DosError::general_failure;
        if (*count == 0)
            return DosError::none;
        end_ += geometry_.cluster_size();
    }
}

DosError Refcounts::append(std::string_view clusters, std::uint64_t& at)
{
    const std::uint64_t size = geometry_.cluster_size(), entries = geometry_.block_entries();
    // end_ must be a multiple of the cluster size: the counts use this cluster number while the
    // bytes are written at end_ itself.
    const std::uint64_t first = end_ >> geometry_.cluster_bits, payload = clusters.size() / size;
    if (payload == 0 || clusters.size() % size != 0)
        return DosError::general_failure;

    // New refcount blocks and a larger table are clusters too, counted in
    // the same blocks: grow both until they cover themselves. Each round adds
    // a cluster or more, and a block counts at least 64, so few rounds do.
    std::vector<std::uint64_t> missing; // refcount table indices
    std::uint64_t table_clusters = 0;
    for (int round = 0;; ++round) {
        if (round == 64)
            return DosError::general_failure;
        // The last cluster if the sizes found in the previous round hold. Say 64 KiB clusters,
        // 16-bit counts, first 32768, one payload cluster and no block at index 1: round 0 finds
        // {1}, round 1 has last 32769 and finds {1} again, so the loop ends.
        std::uint64_t last = first + payload + missing.size() + table_clusters - 1;
        std::vector<std::uint64_t> now;
        for (std::uint64_t index = first / entries; index <= last / entries; ++index) {
            if (index >= table_.size() || table_[index] == 0)
                now.push_back(index);
        }
        std::uint64_t grown = 0;
        if (last / entries >= table_.size()) {
            // At least doubled, so that the table seldom has to move: 8192 full entries become
            // 16384, which take two 64 KiB clusters.
            std::uint64_t wanted = std::max<std::uint64_t>(last / entries + 1, 2 * table_.size());
            grown = (wanted * 8 + size - 1) / size;
        }
        if (now == missing && grown == table_clusters)
            break;
        missing = std::move(now);
        table_clusters = grown;
    }
    if (table_clusters * size > largest_table)
        return DosError::general_failure; // the disk outgrew what QEMU would open

    const std::uint64_t total = payload + missing.size() + table_clusters, last = first + total - 1;
    // The order in the file is payload, new blocks, new table, with no gaps, so one buffer
    // starting at end_ holds them all.
    const std::uint64_t blocks_at = end_ + payload * size, table_at = blocks_at + missing.size() * size;
    std::string bytes(clusters);
    bytes.resize(static_cast<std::size_t>(total * size), '\0');
    // A copy, so that a failure further down leaves table_ describing what the file still uses.
    std::vector<std::uint64_t> table = table_;
    if (table_clusters > 0)
        table.resize(static_cast<std::size_t>(table_clusters * size / 8), 0);

    auto covered = [&](std::uint64_t index) {
        // The clusters, both ends included, that are being appended and that the block at this
        // index counts.
        return std::pair { std::max(first, index * entries), std::min(last, index * entries + entries - 1) };
    };
    std::vector<std::pair<std::uint64_t, std::string>> new_blocks;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        std::string block(static_cast<std::size_t>(size), '\0');
        auto [from, to] = covered(missing[i]);
        // The range runs up to last, so a new block also counts itself, the other new blocks and
        // the new table where they fall in it.
        for (std::uint64_t cluster = from; cluster <= to; ++cluster)
            set_entry(block, cluster - missing[i] * entries, 1);
        bytes.replace(static_cast<std::size_t>(blocks_at - end_ + i * size), block.size(), block);
        table[static_cast<std::size_t>(missing[i])] = blocks_at + i * size;
        new_blocks.emplace_back(blocks_at + i * size, std::move(block));
    }
    // The counts that fall in blocks already there; a cluster past the end
    // already counted is a damaged image, which is not written.
    struct Changed {
        std::uint64_t offset;
        std::string block;
        std::uint64_t from, to;
    };
    std::vector<Changed> changed;
    for (std::uint64_t index = first / entries; index <= last / entries; ++index) {
        if (std::find(missing.begin(), missing.end(), index) != missing.end())
            continue;
        const std::string* found = block(table_[static_cast<std::size_t>(index)]);
        if (!found)
            return DosError::general_failure;
        // Copied because a later block() call may clear the cache. Nothing has been written so
        // far, so a refusal in this loop leaves the file as it was.
        Changed change { table_[static_cast<std::size_t>(index)], *found, 0, 0 };
        auto [from, to] = covered(index);
        for (std::uint64_t cluster = from; cluster <= to; ++cluster) {
            if (entry(change.block, cluster - index * entries) != 0)
                return DosError::general_failure;
            set_entry(change.block, cluster - index * entries, 1);
        }
        change.from = from - index * entries;
        change.to = to - index * entries;
        changed.push_back(std::move(change));
    }
    if (table_clusters > 0) {
        for (std::size_t i = 0; i < table.size(); ++i)
            put_be(bytes, static_cast<std::size_t>(table_at - end_ + i * 8), 8, table[i]);
    }

    if (DosError error = file_.write(end_, bytes); error != DosError::none)
        return error;
    for (const auto& change : changed) {
        if (DosError error = write_entries(change.offset, change.block, change.from, change.to);
            error != DosError::none)
            return error;
    }
    // Taken before table_ is replaced, since the old table's clusters are released at the end.
    std::uint64_t old_offset = table_offset_, old_clusters = table_.size() * 8 / size;
    if (table_clusters > 0) {
        // The new table is whole on the disk before the header names it; the
        // old one is freed only after.
        std::string field(12, '\0');
        put_be(field, 0, 8, table_at);
        put_be(field, 8, 4, table_clusters);
        if (DosError error = file_.flush(); error != DosError::none)
            return error;
        if (DosError error = file_.write(refcount_table_field, field); error != DosError::none)
            return error;
        // The header must be on the disk before the old table's counts are lowered, or a stop
        // could leave it naming clusters counted as free.
        if (DosError error = file_.flush(); error != DosError::none)
            return error;
        table_offset_ = table_at;
    } else if (!missing.empty()) {
        if (DosError error = file_.flush(); error != DosError::none)
            return error;
        // missing is in ascending order, so one write spans its first to last index; entries in
        // between that already had a block are written back with the same values.
        std::string entries_bytes((missing.back() - missing.front() + 1) * 8, '\0');
        for (std::uint64_t index = missing.front(); index <= missing.back(); ++index)
            put_be(entries_bytes, static_cast<std::size_t>((index - missing.front()) * 8), 8,
                table[static_cast<std::size_t>(index)]);
        if (DosError error = file_.write(table_offset_ + missing.front() * 8, entries_bytes);
            error != DosError::none)
            return error;
    }
    table_ = std::move(table);
    for (auto& [offset, block] : new_blocks)
        blocks_[offset] = std::move(block);
    at = end_;
    end_ += total * size;
    if (table_clusters > 0) {
        std::vector<std::uint64_t> old;
        for (std::uint64_t i = 0; i < old_clusters; ++i)
            old.push_back(old_offset + i * size);
        // release finds its blocks through table_ and the cache, which by now describe the new
        // layout.
        return release(old);
    }
    return DosError::none;
}

DosError Refcounts::release(const std::vector<std::uint64_t>& offsets)
{
    const std::uint64_t entries = geometry_.block_entries();
    // Grouped so that each block is read and written once, however many of its clusters are
    // released. An offset given twice is lowered twice.
    std::map<std::uint64_t, std::vector<std::uint64_t>> by_block;
    for (std::uint64_t offset : offsets) {
        std::uint64_t cluster = offset >> geometry_.cluster_bits;
        // A cluster that no block counts has nothing to lower and is passed over.
        if (cluster / entries < table_.size() && table_[static_cast<std::size_t>(cluster / entries)] != 0)
            by_block[cluster / entries].push_back(cluster % entries);
    }
    for (auto& [index, clusters] : by_block) {
        std::uint64_t offset = table_[static_cast<std::size_t>(index)];
        const std::string* found = block(offset);
        if (!found)
            return DosError::general_failure;
        std::string changed = *found;
        for (std::uint64_t cluster : clusters) {
            if (std::uint64_t count = entry(changed, cluster); count > 0)
                set_entry(changed, cluster, count - 1);
        }
        // The written span runs from the lowest to the highest entry touched; those between keep
        // the values just read.
        auto [low, high] = std::minmax_element(clusters.begin(), clusters.end());
        if (DosError error = write_entries(offset, changed, *low, *high); error != DosError::none)
            return error;
    }
    return DosError::none;
}

} // namespace platform::fat::qcow2
