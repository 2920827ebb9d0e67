#include "platform/fat/dynamic_vhd.h"

#include <algorithm>
#include <initializer_list>

#include "platform/fat/bytes.h"
#include "platform/fat/vhd_footer.h"

namespace platform::fat {

using dos::DosError;

namespace {

    constexpr std::uint64_t sector = 512;
    constexpr std::size_t header_size = 1024;
    constexpr std::size_t header_checksum_at = 36;
    constexpr std::uint64_t header_version = 0x00010000;
    constexpr std::uint32_t unallocated = 0xFFFFFFFF;
    // A new block is written in pieces of at most this much, so that a large
    // block size costs no memory of its size.
    constexpr std::uint64_t largest_piece = 4 * 1024 * 1024;

    std::uint64_t round_up(std::uint64_t value, std::uint64_t unit)
    {
        return (value + unit - 1) / unit * unit;
    }

    bool inside(std::uint64_t at, std::uint64_t length, std::uint64_t end)
    {
        return at <= end && length <= end - at;
    }

    bool overlaps(std::uint64_t at, std::uint64_t length, std::uint64_t other_at, std::uint64_t other_length)
    {
        return at < other_at + other_length && other_at < at + length;
    }

    bool all_zeros(std::string_view data)
    {
        return std::all_of(data.begin(), data.end(), [](char c) { return c == '\0'; });
    }

    const std::string& zeros()
    {
        static const std::string block(1024 * 1024, '\0');
        return block;
    }

    struct Layout {
        VhdFooter footer;
        std::uint64_t table_at = 0;
        std::uint32_t entries = 0;
        std::uint64_t block_size = 0;
        std::uint64_t bitmap_size = 0;
        std::string table; // as in the file, padding included
        std::uint64_t append_at = 0; // where the next block goes
    };

    class DynamicVhd final : public BlockDevice {
    public:
        DynamicVhd(HostFile& file, Layout layout)
            : file_(file)
            , layout_(std::move(layout))
        {
        }
        std::uint64_t size() const override { return layout_.footer.current_size; }
        bool read(std::uint64_t at, std::size_t length, std::string& data) const override;
        DosError write(std::uint64_t at, std::string_view data) override;
        DosError zero(std::uint64_t at, std::uint64_t length) override;
        DosError flush() override { return file_.flush(); }

    private:
        std::uint32_t entry(std::uint64_t index) const
        {
            return static_cast<std::uint32_t>(get_be(layout_.table, index * 4, 4));
        }
        // Where the data of the block at index starts in the file.
        std::uint64_t data_at(std::uint64_t index) const
        {
            return std::uint64_t(entry(index)) * sector + layout_.bitmap_size;
        }
        DosError allocate(std::uint64_t index, std::uint64_t offset, std::string_view data);

        HostFile& file_;
        Layout layout_;
    };

    bool DynamicVhd::read(std::uint64_t at, std::size_t length, std::string& data) const
    {
        data.clear();
        if (!inside(at, length, size()))
            return false;
        data.reserve(length);
        std::string piece;
        while (length > 0) {
            std::uint64_t index = at / layout_.block_size, offset = at % layout_.block_size;
            std::size_t count
                = static_cast<std::size_t>(std::min<std::uint64_t>(length, layout_.block_size - offset));
            // The sector bitmap is not read: a dynamic disk's data is its
            // blocks' data, as QEMU reads it too.
            if (entry(index) == unallocated)
                data.append(count, '\0');
            else if (file_.read(data_at(index) + offset, count, piece))
                data += piece;
            else {
                data.clear();
                return false;
            }
            at += count;
            length -= count;
        }
        return true;
    }

    DosError DynamicVhd::write(std::uint64_t at, std::string_view data)
    {
        if (!file_.writable())
            return DosError::write_protected;
        if (!inside(at, data.size(), size()))
            return DosError::general_failure;
        while (!data.empty()) {
            std::uint64_t index = at / layout_.block_size, offset = at % layout_.block_size;
            std::size_t count
                = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), layout_.block_size - offset));
            std::string_view part = data.substr(0, count);
            DosError error = DosError::none;
            if (entry(index) != unallocated)
                error = file_.write(data_at(index) + offset, part);
            else if (!all_zeros(part)) // an unallocated block reads as zeros already
                error = allocate(index, offset, part);
            if (error != DosError::none)
                return error;
            at += count;
            data.remove_prefix(count);
        }
        return DosError::none;
    }

    DosError DynamicVhd::zero(std::uint64_t at, std::uint64_t length)
    {
        if (!file_.writable())
            return DosError::write_protected;
        if (!inside(at, length, size()))
            return DosError::general_failure;
        while (length > 0) {
            std::uint64_t index = at / layout_.block_size, offset = at % layout_.block_size;
            std::uint64_t count = std::min<std::uint64_t>(length, layout_.block_size - offset);
            if (entry(index) != unallocated) {
                for (std::uint64_t done = 0; done < count;) {
                    std::size_t chunk
                        = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, zeros().size()));
                    DosError error = file_.write(
                        data_at(index) + offset + done, std::string_view(zeros()).substr(0, chunk));
                    if (error != DosError::none)
                        return error;
                    done += chunk;
                }
            }
            at += count;
            length -= count;
        }
        return DosError::none;
    }

    // The block goes where the footer at the end stands, the footer after it,
    // and only then the table entry that makes it part of the disk: a stop
    // after any of these writes leaves the disk as it was, or with this part
    // of the write whole. The flush keeps a power cut from saving the entry
    // without the block (which would leave it past the end of the file).
    DosError DynamicVhd::allocate(std::uint64_t index, std::uint64_t offset, std::string_view data)
    {
        std::uint64_t at = layout_.append_at;
        if (at / sector >= unallocated)
            return DosError::general_failure; // past what a table entry can name
        std::uint64_t total = layout_.bitmap_size + layout_.block_size;
        std::uint64_t data_from = layout_.bitmap_size + offset, data_to = data_from + data.size();
        std::string piece;
        for (std::uint64_t from = 0; from < total; from += piece.size()) {
            std::uint64_t to = std::min(total, from + largest_piece);
            piece.assign(static_cast<std::size_t>(to - from), '\0');
            // Every sector present in the bitmap, so that a reader that heeds
            // it sees the whole block.
            if (from < layout_.bitmap_size)
                piece.replace(0, static_cast<std::size_t>(std::min(to, layout_.bitmap_size) - from),
                    static_cast<std::size_t>(std::min(to, layout_.bitmap_size) - from), '\xFF');
            if (data_from < to && from < data_to) {
                std::uint64_t start = std::max(from, data_from), end = std::min(to, data_to);
                piece.replace(static_cast<std::size_t>(start - from), static_cast<std::size_t>(end - start),
                    data.substr(
                        static_cast<std::size_t>(start - data_from), static_cast<std::size_t>(end - start)));
            }
            if (DosError error = file_.write(at + from, piece); error != DosError::none)
                return error;
        }
        if (DosError error = file_.write(at + total, layout_.footer.bytes); error != DosError::none)
            return error;
        // The room is spent now, whether or not the entry below reaches the file.
        layout_.append_at = at + total;
        if (DosError error = file_.flush(); error != DosError::none)
            return error;

        std::size_t table_sector = static_cast<std::size_t>(index * 4 / sector * sector);
        std::string changed = layout_.table.substr(table_sector, sector);
        put_be(changed, static_cast<std::size_t>(index * 4 - table_sector), 4, at / sector);
        if (DosError error = file_.write(layout_.table_at + table_sector, changed); error != DosError::none)
            return error;
        layout_.table.replace(table_sector, sector, changed);
        return DosError::none;
    }

    std::string damaged(std::string_view what) { return "is a damaged VHD image: " + std::string(what); }

    // A structure of the file, for the range checks.
    struct Extent {
        std::uint64_t at;
        std::uint64_t length;
        std::string_view name;
    };

    // What is wrong with where a structure lies ("" when nothing): it must
    // lie in the file, before the footer at the end, and clear of the others.
    std::string misplaced(const Extent& extent, std::uint64_t file_size, std::uint64_t data_end,
        std::initializer_list<Extent> others)
    {
        if (!inside(extent.at, extent.length, file_size))
            return std::string(extent.name) + " lies past the end of the file";
        if (!inside(extent.at, extent.length, data_end))
            return std::string(extent.name) + " overlaps the footer at the end";
        for (const auto& other : others) {
            if (overlaps(extent.at, extent.length, other.at, other.length))
                return std::string(extent.name) + " overlaps " + std::string(other.name);
        }
        return {};
    }

    constexpr Extent footer_copy { 0, vhd_footer_size, "the footer's copy" };

    // The footer to go by: the one at the end when it holds, else its copy at
    // 0 (a stop while a block was appended leaves the end without one).
    // data_end is where the structures must end: before the footer at the end.
    bool read_footer(HostFile& file, Layout& layout, std::uint64_t& data_end, std::string& refusal)
    {
        std::uint64_t file_size = file.size();
        auto dynamic = [](const std::optional<VhdFooter>& footer) {
            return footer && footer->disk_type == static_cast<std::uint32_t>(VhdType::dynamic);
        };
        std::string bytes;
        std::optional<VhdFooter> back, front;
        if (file_size >= 2 * vhd_footer_size
            && file.read(file_size - vhd_footer_size, vhd_footer_size, bytes))
            back = parse_vhd_footer(bytes);
        if (file_size >= vhd_footer_size && file.read(0, vhd_footer_size, bytes))
            front = parse_vhd_footer(bytes);
        if (dynamic(back)) {
            layout.footer = *back;
            data_end = file_size - vhd_footer_size;
        } else if (dynamic(front)) {
            layout.footer = *front;
            data_end = file_size;
        } else {
            refusal = damaged("it has no valid footer of a dynamic disk");
            return false;
        }
        // A footer off the sector grid leaves the next block on it.
        layout.append_at = round_up(data_end, sector);
        return true;
    }

    bool read_header(HostFile& file, Layout& layout, std::uint64_t data_end, std::string& refusal)
    {
        Extent extent { layout.footer.data_offset, header_size, "its dynamic disk header" };
        refusal = misplaced(extent, file.size(), data_end, { footer_copy });
        std::string header;
        if (refusal.empty() && !file.read(extent.at, header_size, header))
            refusal = "its dynamic disk header cannot be read";
        else if (refusal.empty() && header.substr(0, 8) != "cxsparse")
            refusal = "its dynamic disk header is missing";
        else if (refusal.empty()
            && get_be(header, header_checksum_at, 4) != vhd_checksum(header, header_checksum_at))
            refusal = "its dynamic disk header's checksum is wrong";
        else if (refusal.empty() && get_be(header, 24, 4) != header_version)
            refusal = "its dynamic disk header has an unknown version";
        if (!refusal.empty()) {
            refusal = damaged(refusal);
            return false;
        }
        layout.table_at = get_be(header, 16, 8);
        layout.entries = static_cast<std::uint32_t>(get_be(header, 28, 4));
        layout.block_size = get_be(header, 32, 4);
        if (layout.block_size < sector || (layout.block_size & (layout.block_size - 1)) != 0) {
            refusal = damaged("its block size (" + std::to_string(layout.block_size)
                + " bytes) is not a power of two multiple of 512 bytes");
            return false;
        }
        if (std::uint64_t(layout.entries) * layout.block_size < layout.footer.current_size) {
            refusal = damaged("its block table has too few entries for its size");
            return false;
        }
        // One bit a sector, in whole sectors.
        layout.bitmap_size = round_up(layout.block_size / sector / 8, sector);
        return true;
    }

    bool read_table(HostFile& file, Layout& layout, std::uint64_t data_end, std::string& refusal)
    {
        std::uint64_t file_size = file.size();
        Extent header { layout.footer.data_offset, header_size, "its header" };
        Extent table { layout.table_at, round_up(std::uint64_t(layout.entries) * 4, sector),
            "its block table" };
        refusal = misplaced(table, file_size, data_end, { footer_copy, header });
        if (refusal.empty() && !file.read(table.at, static_cast<std::size_t>(table.length), layout.table))
            refusal = "its block table cannot be read";
        if (!refusal.empty()) {
            refusal = damaged(refusal);
            return false;
        }
        table.name = "the block table";
        for (std::uint32_t index = 0; index < layout.entries; ++index) {
            std::uint32_t entry = static_cast<std::uint32_t>(get_be(layout.table, std::size_t(index) * 4, 4));
            if (entry == unallocated)
                continue;
            std::string name = "block " + std::to_string(index);
            Extent block { std::uint64_t(entry) * sector, layout.bitmap_size + layout.block_size, name };
            refusal = misplaced(block, file_size, data_end, { footer_copy, header, table });
            if (!refusal.empty()) {
                refusal = damaged(refusal);
                return false;
            }
        }
        return true;
    }

} // namespace

std::unique_ptr<BlockDevice> open_dynamic_vhd(HostFile& file, std::string_view, std::string& refusal)
{
    Layout layout;
    std::uint64_t data_end = 0;
    if (!read_footer(file, layout, data_end, refusal) || !read_header(file, layout, data_end, refusal)
        || !read_table(file, layout, data_end, refusal))
        return nullptr;
    return std::make_unique<DynamicVhd>(file, std::move(layout));
}

} // namespace platform::fat
