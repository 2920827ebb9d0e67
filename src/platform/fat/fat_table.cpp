#include "platform/fat/fat_table.h"

namespace platform::fat {

FatTable::FatTable(int bits, std::uint32_t clusters, std::string bytes)
    : bits_(bits)
    , clusters_(clusters)
    , bytes_(std::move(bytes))
{
}

std::uint32_t FatTable::get(std::uint32_t index) const
{
    auto byte = [&](std::size_t at) -> std::uint32_t {
        return at < bytes_.size() ? static_cast<unsigned char>(bytes_[at]) : 0;
    };
    if (bits_ == 16)
        return byte(index * 2) | byte(index * 2 + 1) << 8;
    std::size_t at = index * 3 / 2;
    std::uint32_t pair = byte(at) | byte(at + 1) << 8;
    return index & 1 ? pair >> 4 : pair & 0xFFF;
}

void FatTable::set(std::uint32_t index, std::uint32_t value)
{
    auto put = [&](std::size_t at, std::uint32_t v) {
        if (at < bytes_.size()) {
            bytes_[at] = static_cast<char>(v & 0xFF);
            dirty_bytes_.insert(static_cast<std::uint32_t>(at));
        }
    };
    if (bits_ == 16) {
        put(index * 2, value);
        put(index * 2 + 1, value >> 8);
        return;
    }
    std::size_t at = index * 3 / 2;
    std::uint32_t low = at < bytes_.size() ? static_cast<unsigned char>(bytes_[at]) : 0;
    std::uint32_t high = at + 1 < bytes_.size() ? static_cast<unsigned char>(bytes_[at + 1]) : 0;
    std::uint32_t pair = low | high << 8;
    pair = index & 1 ? (pair & 0x000F) | (value & 0xFFF) << 4 : (pair & 0xF000) | (value & 0xFFF);
    put(at, pair);
    put(at + 1, pair >> 8);
}

bool FatTable::chain(std::uint32_t start, std::vector<std::uint32_t>& clusters) const
{
    clusters.clear();
    std::uint32_t cluster = start;
    for (;;) {
        if (!valid_cluster(cluster) || clusters.size() >= clusters_)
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
    std::uint32_t count = 0;
    for (std::uint32_t cluster = 2; cluster <= last_cluster(); ++cluster)
        count += is_free(get(cluster));
    return count;
}

std::set<std::uint32_t> FatTable::take_dirty_sectors(std::uint32_t sector_bytes)
{
    std::set<std::uint32_t> sectors;
    for (std::uint32_t at : dirty_bytes_)
        sectors.insert(at / sector_bytes);
    dirty_bytes_.clear();
    return sectors;
}

} // namespace platform::fat
