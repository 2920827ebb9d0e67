/*
 * Presents the disk inside a qcow2 image as a block device over its host file. open_qcow2 judges
 * the header, the header extensions and then every table, and hands the decoded tables to a
 * Qcow2Device only when nothing was refused. The device splits a disk offset into an L1 index, an
 * L2 slot and a place within the cluster to find the host offset, and treats unmapped clusters as
 * zeros. Reads and writes share the L1 table, the reference counts and a cache of L2 tables. A
 * write puts data in the file first, flushes, then changes the table entry that points to it, and
 * gives up old clusters last.
 */
#include "platform/fat/qcow2.h"

#include "platform/fat/container.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/fat/bytes.h"
#include "platform/fat/qcow2_tables.h"

namespace platform::fat {

using dos::DosError;
using qcow2::copied_flag;
using qcow2::Geometry;
using qcow2::offset_mask;
using qcow2::Refcounts;

namespace {

    // Tested ahead of the reserved bits in check_l2_entry, so that an image with compressed
    // clusters gets its own refusal and conversion advice instead of being called damaged.
    constexpr std::uint64_t compressed_flag = 1ULL << 62;
    constexpr std::uint64_t zero_flag = 1; // version 3: the cluster reads as zeros
    // Whatever is neither offset nor copied flag must be zero in an L1 entry; one stray bit makes
    // open_qcow2 reject the image.
    constexpr std::uint64_t l1_reserved = ~(offset_mask | copied_flag);
    // The compressed and zero flags are left out because check_l2_entry judges them separately:
    // the first is refused in every version, the second is allowed from version 3 on.
    constexpr std::uint64_t l2_reserved = ~(offset_mask | copied_flag | compressed_flag | zero_flag);

    // Incompatible feature bits.
    constexpr std::uint64_t dirty_bit = 1 << 0, corrupt_bit = 1 << 1, data_file_bit = 1 << 2,
                            compression_type_bit = 1 << 3, extended_l2_bit = 1 << 4;
    // Known means only that the bit is not listed as an unknown feature. Four of the five are
    // refused with a message of their own; the compression type bit alone passes, because it
    // matters only to compressed clusters and the scan of the L2 tables refuses those.
    constexpr std::uint64_t known_incompatible
        = dirty_bit | corrupt_bit | data_file_bit | compression_type_bit | extended_l2_bit;

    constexpr std::uint32_t extension_end = 0, extension_feature_names = 0x6803f857,
                            extension_data_file = 0x44415441;

    // The same byte offset from which parse_header takes autoclear. It exists only in a version 3
    // header; for version 2 the parsed value stays 0, so before_first_write leaves these bytes
    // alone.
    constexpr std::size_t autoclear_field = 88;
    constexpr std::size_t version2_header = 72, version3_header = 104;
    // Above this the disk's offsets come close to overflowing.
    constexpr std::uint64_t largest_disk = 1ULL << 62;
    // L2 tables kept in memory; past this the cache starts again.
    constexpr std::uint64_t cached_l2_bytes = 16 * 1024 * 1024;

    // A name stored in the image, fit to print in a sentence.
    std::string shown(std::string_view stored)
    {
        // Control bytes become question marks and the text stops at 200 bytes, so a stored name
        // cannot break up or flood the message. The cast matters where char is signed: bytes from
        // 0x80 up would be negative, compare below 0x20 and be replaced too.
        std::string text;
        for (char c : stored.substr(0, 200))
            text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        return text;
    }

    // The header fields in host byte order. The defaults of the last four are what a version 2
    // image means by not having them: no feature bits, 16-bit reference counts (2 to the power 4)
    // and extensions that start at byte 72.
    struct Header {
        std::uint32_t version = 0;
        std::uint64_t backing_offset = 0;
        std::uint32_t backing_size = 0;
        std::uint32_t cluster_bits = 0;
        std::uint64_t size = 0;
        std::uint32_t crypt_method = 0;
        std::uint32_t l1_size = 0;
        std::uint64_t l1_offset = 0;
        std::uint64_t refcount_table_offset = 0;
        std::uint32_t refcount_table_clusters = 0;
        std::uint32_t snapshots = 0;
        std::uint64_t snapshots_offset = 0;
        std::uint64_t incompatible = 0;
        std::uint64_t autoclear = 0;
        std::uint32_t refcount_order = 4;
        std::uint32_t header_length = version2_header;
    };

    Header parse_header(std::string_view bytes)
    {
        // Called twice for a version 3 image: first with 72 bytes, which is enough to learn the
        // version and cluster size, then with 104. The length test below keeps the first call from
        // reading fields that are not in the buffer yet, so until the second call they hold their
        // defaults.
        Header header;
        header.version = static_cast<std::uint32_t>(get_be(bytes, 4, 4));
        header.backing_offset = get_be(bytes, 8, 8);
        header.backing_size = static_cast<std::uint32_t>(get_be(bytes, 16, 4));
        header.cluster_bits = static_cast<std::uint32_t>(get_be(bytes, 20, 4));
        header.size = get_be(bytes, 24, 8);
        header.crypt_method = static_cast<std::uint32_t>(get_be(bytes, 32, 4));
        header.l1_size = static_cast<std::uint32_t>(get_be(bytes, 36, 4));
        header.l1_offset = get_be(bytes, 40, 8);
        header.refcount_table_offset = get_be(bytes, 48, 8);
        header.refcount_table_clusters = static_cast<std::uint32_t>(get_be(bytes, 56, 4));
        header.snapshots = static_cast<std::uint32_t>(get_be(bytes, 60, 4));
        header.snapshots_offset = get_be(bytes, 64, 8);
        if (header.version == 3 && bytes.size() >= version3_header) {
            header.incompatible = get_be(bytes, 72, 8);
            header.autoclear = get_be(bytes, 88, 8);
            header.refcount_order = static_cast<std::uint32_t>(get_be(bytes, 96, 4));
            header.header_length = static_cast<std::uint32_t>(get_be(bytes, 100, 4));
        }
        return header;
    }

    enum class EntryProblem { none, compressed, reserved_bits, past_end };

    // Judges one L2 entry, both when the image is opened and when l2_table reads a table again.
    // The order decides which problem is reported when an entry has several.
    EntryProblem check_l2_entry(std::uint64_t entry, std::uint32_t version, std::uint64_t file_size)
    {
        if (entry & compressed_flag)
            return EntryProblem::compressed;
        if ((entry & l2_reserved) || (version < 3 && (entry & zero_flag)))
            return EntryProblem::reserved_bits;
        // Only the start of the cluster must lie in the file, since its end may not. With
        // 65536-byte clusters and a file of 400000 bytes, an entry for 393216 passes although just
        // 6784 bytes of that cluster exist; read_host supplies the rest as zeros. Offset 0 means
        // no cluster and passes whatever the file size.
        if ((entry & offset_mask) >= file_size)
            return (entry & offset_mask) == 0 ? EntryProblem::none : EntryProblem::past_end;
        return EntryProblem::none;
    }

    std::vector<std::uint64_t> decode_table(std::string_view bytes)
    {
        // Bytes after the last whole group of eight are ignored, and empty input gives an empty
        // table, as happens to the L1 table of a disk of size 0.
        std::vector<std::uint64_t> entries(bytes.size() / 8);
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i] = get_be(bytes, i * 8, 8);
        return entries;
    }

    // The mapped disk of an image that passed all the checks of open_qcow2. It relies on them: the
    // L1 table covers the whole disk size, there is no backing file, and no entry is compressed.
    class Qcow2Device final : public BlockDevice {
    public:
        Qcow2Device(HostFile& file, Geometry geometry, const Header& header, std::vector<std::uint64_t> l1,
            Refcounts refcounts, std::map<std::uint64_t, std::vector<std::uint64_t>> l2_tables)
            : file_(file)
            , geometry_(geometry)
            , version_(header.version)
            , size_(header.size)
            , l1_offset_(header.l1_offset)
            , autoclear_(header.autoclear)
            , l1_(std::move(l1))
            , refcounts_(std::move(refcounts))
            , l2_tables_(std::move(l2_tables))
        {
        }

        std::uint64_t size() const override { return size_; }
        bool read(std::uint64_t at, std::size_t length, std::string& data) const override;
        DosError write(std::uint64_t at, std::string_view data) override;
        DosError zero(std::uint64_t at, std::uint64_t length) override;
        DosError flush() override { return file_.flush(); }

    private:
        // Entries take eight bytes and a table fills one cluster. Clusters of 65536 bytes give
        // 8192 entries, so one table maps 512 MiB of disk.
        std::uint64_t l2_entries() const { return geometry_.cluster_size() / 8; }
        // Zeros come about in two ways: no cluster is assigned, or a version 3 entry carries the
        // zero flag. The flag wins even when an offset is present, so the bytes stored at that
        // offset must not be shown to a reader. No offset can mean zeros only because images with
        // a backing file are refused.
        bool reads_zero(std::uint64_t entry) const
        {
            return (entry & offset_mask) == 0 || (version_ >= 3 && (entry & zero_flag));
        }
        // The pointer leads into the cache and holds only until a later call clears it, so use or
        // copy the table before asking for another. Null means that the table could not be read or
        // no longer passes check_l2_entry.
        const std::vector<std::uint64_t>* l2_table(std::uint64_t offset) const;
        // The L2 entry of a disk cluster (0 where it has no L2 table); false
        // when its table cannot be read.
        bool entry(std::uint64_t cluster, std::uint64_t& value) const;
        // Data clusters may end past the end of the file (QEMU writes a
        // disk's last cluster only as far as the disk goes): zeros there.
        bool read_host(std::uint64_t at, std::size_t length, std::string& data) const;
        // Runs ahead of the data of the first write and does nothing once it has succeeded.
        DosError before_first_write();
        // A write within the disk clusters of one L2 table.
        DosError write_table_span(std::uint64_t at, std::string_view data);

        // Held by reference: the host file must outlive the device.
        HostFile& file_;
        Geometry geometry_;
        std::uint32_t version_;
        std::uint64_t size_;
        std::uint64_t l1_offset_;
        std::uint64_t autoclear_;
        // Raw entries with their flags, and only as many as the disk size needs, which may be
        // fewer than the header counts. An element changes only after the same entry was written
        // to the file.
        std::vector<std::uint64_t> l1_;
        Refcounts refcounts_;
        // Mutable because const reads fill it and may empty it. Writes store the new table here
        // once the file has it.
        mutable std::map<std::uint64_t, std::vector<std::uint64_t>> l2_tables_; // by host offset
        // A host write failed half way: what this device holds in memory may
        // no longer be what the file says, so it writes nothing more.
        bool broken_ = false;
    };

    const std::vector<std::uint64_t>* Qcow2Device::l2_table(std::uint64_t offset) const
    {
        if (auto found = l2_tables_.find(offset); found != l2_tables_.end())
            return &found->second;
        // The cache is emptied as a whole instead of dropping one table at a time. At 65536 bytes
        // per table it holds 256, and the next table not found in it clears them all.
        if (l2_tables_.size() * geometry_.cluster_size() >= cached_l2_bytes)
            l2_tables_.clear();
        std::string bytes;
        if (!file_.read(offset, static_cast<std::size_t>(geometry_.cluster_size()), bytes))
            return nullptr;
        std::vector<std::uint64_t> table = decode_table(bytes);
        // Every table was checked when the image was opened; one read again
        // must still hold only what this device reads.
        for (std::uint64_t value : table) {
            // The limit is refcounts_.end(), where write_table_span places new clusters, and not
            // the file size seen at opening: entries written since then may point past that older
            // size.
            if (check_l2_entry(value, version_, refcounts_.end()) != EntryProblem::none)
                return nullptr;
        }
        return &l2_tables_.emplace(offset, std::move(table)).first->second;
    }

    bool Qcow2Device::entry(std::uint64_t cluster, std::uint64_t& value) const
    {
        // Set first, so that a disk cluster without an L2 table counts as success with entry 0,
        // which reads as zeros. Only a table that exists but cannot be used gives false.
        value = 0;
        std::uint64_t index = cluster / l2_entries();
        if (index >= l1_.size() || (l1_[index] & offset_mask) == 0)
            return true;
        const std::vector<std::uint64_t>* table = l2_table(l1_[index] & offset_mask);
        if (!table)
            return false;
        // With 8192 entries to a table, disk cluster 10000 has L1 index 1 and slot 1808.
        value = (*table)[static_cast<std::size_t>(cluster % l2_entries())];
        return true;
    }

    bool Qcow2Device::read_host(std::uint64_t at, std::size_t length, std::string& data) const
    {
        // The plain read is the usual case. When it fails, the request is cut to what the file
        // holds and tried again. A read of 65536 bytes at 393216 in a file of 400000 yields 6784
        // bytes and 58752 zeros. If the range lay wholly inside the file, the second try asks for
        // the same bytes, so a real read error still comes back as false.
        if (file_.read(at, length, data))
            return true;
        std::uint64_t file_size = file_.size();
        data.assign(length, '\0');
        if (at >= file_size)
            return true;
        std::string part;
        if (!file_.read(at, static_cast<std::size_t>(std::min<std::uint64_t>(length, file_size - at)), part))
            return false;
        data.replace(0, part.size(), part);
        return true;
    }

    bool Qcow2Device::read(std::uint64_t at, std::size_t length, std::string& data) const
    {
        // The offset is compared first, so that size_ - at cannot wrap; adding at and length
        // instead could overflow. Data is emptied on every failure, so a caller never gets a part
        // of the answer.
        if (at > size_ || length > size_ - at) {
            data.clear();
            return false;
        }
        // Filled with zeros up front: clusters that read as zeros then need no work in the loop,
        // and only mapped ones are copied over.
        data.assign(length, '\0');
        const std::uint64_t cluster_size = geometry_.cluster_size();
        // Clusters that follow each other in the file too are read at once.
        struct Run {
            // The pending read: where it starts in the file, where its bytes go in data, and how
            // many there are so far. Length 0 means nothing is pending.
            std::uint64_t host = 0;
            std::size_t at = 0, length = 0;
        } run;
        // Carries out the pending read and resets it. With nothing pending it replaces no bytes
        // and succeeds, so the loop can call it before the first run as well.
        auto read_run = [&] {
            std::string piece;
            if (run.length > 0 && !read_host(run.host, run.length, piece))
                return false;
            data.replace(run.at, run.length, piece);
            run.length = 0;
            return true;
        };
        for (std::size_t done = 0; done < length;) {
            std::uint64_t position = at + done, within = position & (cluster_size - 1);
            auto part
                = static_cast<std::size_t>(std::min<std::uint64_t>(cluster_size - within, length - done));
            std::uint64_t value = 0;
            if (!entry(position >> geometry_.cluster_bits, value)) {
                data.clear();
                return false;
            }
            if (!reads_zero(value)) {
                std::uint64_t host = (value & offset_mask) + within;
                // Being neighbours in the file is not enough; the bytes must also be neighbours in
                // data. Take clusters of 65536 with disk clusters 0 and 2 at hosts 327680 and
                // 393216 and cluster 1 reading as zeros: the hosts join up, but the run ends at
                // 65536 in data while done is 131072, so two reads are made and the zeros between
                // stay.
                if (run.length > 0 && run.host + run.length == host && run.at + run.length == done) {
                    run.length += part;
                } else {
                    if (!read_run()) {
                        data.clear();
                        return false;
                    }
                    run = { host, done, part };
                }
            }
            done += part;
        }
        // The last run has no later cluster to trigger it, so it is read here.
        if (!read_run()) {
            data.clear();
            return false;
        }
        return true;
    }

    DosError Qcow2Device::before_first_write()
    {
        // Whatever an autoclear bit vouches for (bitmaps kept in step with
        // the disk) this device does not keep: the format asks that a writer
        // that does not clears the bit before it writes.
        if (autoclear_ == 0)
            return DosError::none;
        // All eight bytes are cleared and flushed before any data changes, so that the file on
        // disk does not hold changed data under a bit that still vouches for the old. The copy in
        // memory becomes 0 only after both steps worked.
        if (DosError error = file_.write(autoclear_field, std::string(8, '\0')); error != DosError::none)
            return error;
        if (DosError error = file_.flush(); error != DosError::none)
            return error;
        autoclear_ = 0;
        return DosError::none;
    }

    DosError Qcow2Device::write(std::uint64_t at, std::string_view data)
    {
        if (!file_.writable())
            return DosError::write_protected;
        if (at > size_ || data.size() > size_ - at || broken_)
            return DosError::general_failure;
        // Returned before anything is touched: an empty write does not clear the autoclear bits,
        // and write_table_span needs at least one byte to find its last cluster.
        if (data.empty())
            return DosError::none;
        if (DosError error = before_first_write(); error != DosError::none) {
            broken_ = true;
            return error;
        }
        // The disk bytes that one L2 table maps. Each part ends at the next multiple of this, so
        // write_table_span deals with a single table. With 512 MiB to a table, 131072 bytes at
        // 536805376 become two parts of 65536.
        const std::uint64_t span = geometry_.cluster_size() * l2_entries();
        for (std::size_t done = 0; done < data.size();) {
            std::uint64_t position = at + done;
            auto part = static_cast<std::size_t>(
                std::min<std::uint64_t>((position / span + 1) * span - position, data.size() - done));
            if (DosError error = write_table_span(position, data.substr(done, part));
                error != DosError::none) {
                // Parts before the failing one stay written. From here on write and zero answer
                // general_failure, while read goes on working from the tables in memory.
                broken_ = true;
                return error;
            }
            done += part;
        }
        return DosError::none;
    }

    // Works in two stages: the loop over the clusters plans what to overwrite, what to append and
    // which entries change, and only then is the file written. The range must not be empty, must
    // lie on the disk and must stay within one L2 table. Until the final entry is written, the old
    // mapping stays in force in the file.
    DosError Qcow2Device::write_table_span(std::uint64_t at, std::string_view data)
    {
        const std::uint64_t cluster_size = geometry_.cluster_size();
        const std::uint64_t first = at >> geometry_.cluster_bits,
                            last = (at + data.size() - 1) >> geometry_.cluster_bits;
        const auto index = static_cast<std::size_t>(first / l2_entries());
        // The index is in range because write has checked the end against size_ and l1_ has an
        // entry for every table the disk needs.
        const std::uint64_t table_offset = l1_[index] & offset_mask;

        // An L2 table another L1 table (a snapshot's) shares is copied, as is
        // a data cluster a snapshot shares: nothing the snapshot sees changes.
        std::vector<std::uint64_t> table(static_cast<std::size_t>(l2_entries()), 0);
        bool shared_table = false;
        // Without a table the vector of zeros stands for one in which nothing is mapped. An
        // existing table with a count of 0 or no readable count is not written to, since nobody
        // can tell whether something else uses its cluster.
        if (table_offset != 0) {
            const std::vector<std::uint64_t>* found = l2_table(table_offset);
            std::optional<std::uint64_t> count = refcounts_.get(table_offset);
            if (!found || !count || *count == 0)
                return DosError::general_failure;
            table = *found;
            shared_table = *count > 1;
        }
        const bool new_table = table_offset == 0 || shared_table;

        // The original is kept beside the changed copy: comparing them later shows which entries
        // must go to the file, if any.
        std::vector<std::uint64_t> updated = table;
        std::string appended; // whole new clusters, in the order they go to the end of the file
        std::vector<std::pair<std::size_t, std::size_t>> placed; // L2 index, appended cluster
        // Clusters this disk stops using because a copy took their place. They are given up at the
        // very end.
        std::vector<std::uint64_t> released;
        struct InPlace {
            std::uint64_t host;
            std::string bytes;
        };
        std::vector<InPlace> in_place;
        for (std::uint64_t cluster = first; cluster <= last; ++cluster) {
            auto slot = static_cast<std::size_t>(cluster % l2_entries());
            std::uint64_t start = cluster << geometry_.cluster_bits;
            // Cuts the write to this cluster. For 100000 bytes at 70000 with clusters of 65536,
            // first is 1 and last is 2: cluster 1 takes 61072 bytes from 4464 within it, and
            // cluster 2 takes the other 38928 from its start.
            std::uint64_t from = std::max(at, start), to = std::min(at + data.size(), start + cluster_size);
            std::string_view piece
                = data.substr(static_cast<std::size_t>(from - at), static_cast<std::size_t>(to - from));
            auto within = static_cast<std::size_t>(from - start);
            std::uint64_t value = table[slot], host = value & offset_mask;
            std::string whole(static_cast<std::size_t>(cluster_size), '\0');
            if (host != 0) {
                std::optional<std::uint64_t> count = refcounts_.get(host);
                if (!count || *count == 0)
                    return DosError::general_failure; // used but not counted: damaged
                // Counted once and not marked as zeros, the cluster belongs to this disk alone and
                // can be overwritten where it is, with no change to its entry. Pieces that follow
                // each other in the file are joined into one host write.
                if (*count == 1 && !(version_ >= 3 && (value & zero_flag))) {
                    if (!in_place.empty()
                        && in_place.back().host + in_place.back().bytes.size() == host + within)
                        in_place.back().bytes.append(piece);
                    else
                        in_place.push_back({ host + within, std::string(piece) });
                    continue;
                }
                if (*count == 1) {
                    // A cluster kept for the disk that reads as zeros: filled
                    // whole before its entry stops saying zeros.
                    whole.replace(within, piece.size(), piece);
                    // The whole cluster goes out, with zeros around the piece. Writing the piece
                    // alone would let whatever the cluster held before show through once the new
                    // entry drops the zero flag.
                    in_place.push_back({ host, std::move(whole) });
                    updated[slot] = host | copied_flag;
                    continue;
                }
                // Only a shared cluster gets here. Its old contents fill the new cluster around
                // the piece, unless they read as zeros, in which case the buffer is right already.
                if (!(version_ >= 3 && (value & zero_flag))
                    && !read_host(host, static_cast<std::size_t>(cluster_size), whole))
                    return DosError::general_failure;
                released.push_back(host);
            }
            // Reached by unmapped and shared clusters alike. The slot is noted with the number its
            // cluster will have among the appended ones, since its offset in the file is not fixed
            // yet.
            whole.replace(within, piece.size(), piece);
            placed.emplace_back(slot, appended.size() / cluster_size);
            appended += whole;
        }

        if (!appended.empty() || new_table) {
            // Must come before base is taken: new entries are worked out from base ahead of the
            // append.
            if (DosError error = refcounts_.skip_counted(); error != DosError::none)
                return error;
        }
        // New clusters lie one after the other from here. With base 1048576 and clusters of 65536,
        // two data clusters get 1048576 and 1114112, and a new L2 table follows them at 1179648.
        const std::uint64_t base = refcounts_.end();
        for (auto [slot, cluster] : placed)
            updated[slot] = (base + cluster * cluster_size) | copied_flag;
        std::uint64_t new_table_at = 0;
        // The table is encoded only after the loop above has filled in the new data offsets, and
        // goes last in the same append as the data it points to.
        if (new_table) {
            new_table_at = base + appended.size();
            std::string bytes(static_cast<std::size_t>(cluster_size), '\0');
            for (std::size_t i = 0; i < updated.size(); ++i)
                put_be(bytes, i * 8, 8, updated[i]);
            appended += bytes;
        }

        for (const auto& write : in_place) {
            if (DosError error = file_.write(write.host, write.bytes); error != DosError::none)
                return error;
        }
        if (!appended.empty()) {
            std::uint64_t appended_at = 0;
            if (DosError error = refcounts_.append(appended, appended_at); error != DosError::none)
                return error;
            // The entries already name offsets counted from base. Had the clusters landed
            // elsewhere those entries would be wrong, so the write stops before an L1 or L2 entry
            // in the file refers to them.
            if (appended_at != base)
                return DosError::general_failure;
        }
        if (new_table) {
            // Data and table must be on disk before the L1 entry leads to them; otherwise a crash
            // could leave an entry that points to a cluster not yet written.
            if (DosError error = file_.flush(); error != DosError::none)
                return error;
            std::string bytes(8, '\0');
            put_be(bytes, 0, 8, new_table_at | copied_flag);
            if (DosError error = file_.write(l1_offset_ + index * 8, bytes); error != DosError::none)
                return error;
            l1_[index] = new_table_at | copied_flag;
            l2_tables_[new_table_at] = updated;
            // This disk's L1 entry no longer leads to the shared table, so its use of it is given
            // up; the other users keep theirs.
            if (shared_table)
                released.push_back(table_offset);
        } else if (updated != table) {
            // Finds the first and last changed entry and writes everything between them at once.
            // Both searches stop because the tables are known to differ. If slots 5 and 9 changed,
            // 40 bytes are written from 40 bytes into the table. As above, the flush puts the data
            // on disk before the entries.
            std::size_t low = 0, high = updated.size() - 1;
            while (updated[low] == table[low])
                ++low;
            while (updated[high] == table[high])
                --high;
            std::string bytes((high - low + 1) * 8, '\0');
            for (std::size_t i = low; i <= high; ++i)
                put_be(bytes, (i - low) * 8, 8, updated[i]);
            if (DosError error = file_.flush(); error != DosError::none)
                return error;
            if (DosError error = file_.write(table_offset + low * 8, bytes); error != DosError::none)
                return error;
            l2_tables_[table_offset] = updated;
        }
        // Last on purpose: while the file still has an entry for the old cluster, lowering its
        // count could let the cluster be used again under that entry. An error here reaches write,
        // which stops further writing.
        return released.empty() ? DosError::none : refcounts_.release(released);
    }

    DosError Qcow2Device::zero(std::uint64_t at, std::uint64_t length)
    {
        // Clusters that already read as zeros are not given space in the file, so clearing an
        // empty stretch does not make the image grow. A length of 0 passes the checks and writes
        // nothing.
        if (!file_.writable())
            return DosError::write_protected;
        if (at > size_ || length > size_ - at || broken_)
            return DosError::general_failure;
        // The runs of clusters that do not read as zeros are written as any
        // device writes zeros.
        auto write_zeros
            = [&](std::uint64_t from, std::uint64_t to) { return BlockDevice::zero(from, to - from); };
        // Clusters that read as zeros already are left as they are.
        std::uint64_t end = at + length, run = at;
        bool in_run = false;
        for (std::uint64_t position = at; position < end;) {
            std::uint64_t cluster = position >> geometry_.cluster_bits;
            // Cannot overflow, as open_qcow2 limits the disk size to 2 to the power 62.
            std::uint64_t next = std::min(end, (cluster + 1) << geometry_.cluster_bits);
            std::uint64_t value = 0;
            if (!entry(cluster, value))
                return DosError::general_failure;
            // A zero cluster ends the run before it. With 65536-byte clusters holding data, data,
            // zeros, data, clearing all four writes 0 to 131072 here and 196608 to 262144 after
            // the loop.
            if (reads_zero(value) && in_run) {
                if (DosError error = write_zeros(run, position); error != DosError::none)
                    return error;
                in_run = false;
            } else if (!reads_zero(value) && !in_run) {
                run = position;
                in_run = true;
            }
            position = next;
        }
        return in_run ? write_zeros(run, end) : DosError::none;
    }

} // namespace

// Gives the device, or null with refusal set to words that continue a sentence beginning with the
// file's name. The order of the checks is part of the result: each one relies on the values tested
// before it, and the first that fails picks the message. The file is kept by reference in the
// device.
std::unique_ptr<BlockDevice> open_qcow2(HostFile& file, std::string_view name, std::string& refusal)
{
    const std::string target = converted_name(name);
    auto damaged = [&](std::string_view what) {
        refusal = "is a damaged qcow2 image: " + std::string(what) + "; qemu-img check -r all "
            + std::string(name) + " may repair it";
        return nullptr;
    };
    auto refused = [&](std::string text) {
        refusal = std::move(text);
        return nullptr;
    };

    const std::uint64_t file_size = file.size();
    std::string bytes;
    if (file_size < version2_header || !file.read(0, version2_header, bytes))
        return damaged("its header is cut short");
    // At this point only the fields in the first 72 bytes count. The version is judged before the
    // others because version 1 lays out its header differently.
    Header header = parse_header(bytes);
    if (header.version == 1)
        return refused(convert_refusal("a qcow image (version 1)", name, "qcow"));
    if (header.version != 2 && header.version != 3)
        return refused("is a qcow2 image of version " + std::to_string(header.version)
            + "; Kestrine reads versions 2 and 3: qemu-img convert -O qcow2 -o compat=1.1 "
            + std::string(name) + " " + target);
    // From 512 bytes to 2 MiB. It has to come before the shift below and before all the arithmetic
    // that divides by the cluster size.
    if (header.cluster_bits < 9 || header.cluster_bits > 21)
        return damaged(
            "its cluster size (2^" + std::to_string(header.cluster_bits) + " bytes) is out of range");
    const std::uint64_t cluster_size = std::uint64_t(1) << header.cluster_bits;
    if (header.version == 3) {
        if (file_size < version3_header || !file.read(0, version3_header, bytes))
            return damaged("its header is cut short");
        header = parse_header(bytes);
        // The extensions start at this length, so it must reach past the fixed fields, keep to
        // steps of eight and stay within the first cluster and the file. Version 2 keeps the
        // default of 72.
        if (header.header_length < version3_header || header.header_length % 8 != 0
            || header.header_length > cluster_size || header.header_length > file_size)
            return damaged("its header length is out of range");
    }

    // The header extensions, to the end of the first cluster at most.
    std::string first;
    if (!file.read(0, static_cast<std::size_t>(std::min(cluster_size, file_size)), first))
        return damaged("its header is cut short");
    std::string data_file;
    std::map<unsigned, std::string> feature_names; // incompatible bits by number
    // Each extension has a type and a length of four bytes each, then its content. The loop
    // condition guarantees those eight bytes, so the subtraction in the length test cannot wrap.
    // Types not handled here are stepped over.
    for (std::size_t at = header.header_length; at + 8 <= first.size();) {
        auto type = static_cast<std::uint32_t>(get_be(first, at, 4));
        std::uint64_t length = get_be(first, at + 4, 4);
        if (type == extension_end)
            break;
        if (length > first.size() - at - 8)
            return damaged("a header extension runs past the first cluster");
        std::string_view content = std::string_view(first).substr(at + 8, static_cast<std::size_t>(length));
        if (type == extension_data_file)
            data_file = shown(content);
        if (type == extension_feature_names) {
            // Entries of 48 bytes: a kind, a bit number and a name of 46 bytes padded with zeros.
            // Only kind 0, the incompatible bits, is kept, and only numbers that fit a 64-bit
            // field. A name that fills all 46 bytes has no zero, and is then taken whole.
            for (std::size_t entry = 0; entry + 48 <= content.size(); entry += 48) {
                if (content[entry] == 0 && static_cast<unsigned char>(content[entry + 1]) < 64) {
                    std::string_view text = content.substr(entry + 2, 46);
                    feature_names[static_cast<unsigned char>(content[entry + 1])]
                        = shown(text.substr(0, text.find('\0')));
                }
            }
        }
        // Content is padded to a multiple of eight that the length does not count: a length of 13
        // moves on by 8 + 16 = 24 bytes.
        at += 8 + static_cast<std::size_t>((length + 7) / 8 * 8);
    }

    // Refused by name, before anything is read from the tables.
    const std::string whole_only = "; Kestrine reads only self-contained images: qemu-img convert -O qcow2 "
        + std::string(name) + " " + target;
    if (header.incompatible & data_file_bit)
        return refused("is a qcow2 image whose data lies in an external file ("
            + (data_file.empty() ? std::string("not named in the image") : data_file) + ")" + whole_only);
    if (header.incompatible & extended_l2_bit)
        return refused(
            "is a qcow2 image with extended L2 entries (subclusters); Kestrine reads only standard "
            "ones: qemu-img convert -O qcow2 -o extended_l2=off "
            + std::string(name) + " " + target);
    // Names come from the image's own feature table where it has one; a bit without a name, or
    // with an empty one, is given by number, such as "incompatible bit 5".
    if (std::uint64_t unknown = header.incompatible & ~known_incompatible; unknown != 0) {
        std::string names;
        for (unsigned bit = 0; bit < 64; ++bit) {
            if (!(unknown >> bit & 1))
                continue;
            auto found = feature_names.find(bit);
            names += (names.empty() ? "" : ", ")
                + (found != feature_names.end() && !found->second.empty()
                        ? found->second
                        : "incompatible bit " + std::to_string(bit));
        }
        return refused("is a qcow2 image with features Kestrine does not know (" + names
            + "): qemu-img convert -O qcow2 " + std::string(name) + " " + target);
    }
    if (header.crypt_method != 0)
        return refused("is an encrypted qcow2 image ("
            + std::string(header.crypt_method == 1 ? "AES"
                    : header.crypt_method == 2     ? "LUKS"
                                                   : "unknown method")
            + "); Kestrine reads only unencrypted images: qemu-img convert --object "
              "secret,id=key,data=PASSPHRASE --image-opts driver=qcow2,file.filename="
            + std::string(name) + ",encrypt.key-secret=key -O qcow2 " + target);
    // Clusters without an offset would have to come from the backing file, whereas the device
    // reads them as zeros. The name's place is checked before it is read, offset first, so that
    // the subtraction cannot wrap.
    if (header.backing_offset != 0) {
        std::string backing;
        if (header.backing_size > 1023 || header.backing_offset >= file_size
            || header.backing_size > file_size - header.backing_offset
            || !file.read(header.backing_offset, header.backing_size, backing))
            return damaged("its backing file name lies past the end of the file");
        return refused("is a qcow2 image with a backing file (" + shown(backing) + ")" + whole_only);
    }
    // This and the dirty bit come after the features that rule an image out, so that the advice to
    // repair is given only where none of those stands in the way.
    if (header.incompatible & corrupt_bit)
        return refused(
            "is a qcow2 image that QEMU marked corrupt: qemu-img check -r all " + std::string(name));
    if (header.incompatible & dirty_bit)
        return refused(
            "is a qcow2 image that was not closed cleanly: qemu-img check -r all " + std::string(name));

    // The tables: each inside the file, cluster-aligned, off the header.
    if (header.refcount_order > 6)
        return damaged("its refcount width is out of range");
    // The order is the power of two of the bits in one reference count: 4 means 16 bits, and the
    // limit of 6 means 64.
    const Geometry geometry { header.cluster_bits, header.refcount_order };
    if (header.size > largest_disk)
        return damaged("its disk size is out of range");
    // Both divisions round up by testing the remainder, not by adding first. A 10 GiB disk with
    // clusters of 65536 has 163840 clusters and needs 20 L1 entries; one byte more makes 163841
    // and 21. An L1 table longer than needed is accepted, and the surplus is not read.
    const std::uint64_t l2_entries = cluster_size / 8;
    const std::uint64_t disk_clusters = header.size / cluster_size + (header.size % cluster_size != 0);
    const std::uint64_t l1_needed = disk_clusters / l2_entries + (disk_clusters % l2_entries != 0);
    if (header.l1_size < l1_needed)
        return damaged("its L1 table is too small for its disk");
    if (l1_needed > 0
        && (header.l1_offset == 0 || header.l1_offset % cluster_size != 0 || header.l1_offset >= file_size
            || l1_needed * 8 > file_size - header.l1_offset))
        return damaged("its L1 table lies outside the file");
    // The room is divided by the cluster size instead of multiplying the count from the header,
    // and the table must fit in the file in whole clusters.
    if (header.refcount_table_offset == 0 || header.refcount_table_offset % cluster_size != 0
        || header.refcount_table_clusters == 0 || header.refcount_table_offset >= file_size
        || header.refcount_table_clusters > (file_size - header.refcount_table_offset) / cluster_size)
        return damaged("its refcount table lies outside the file");
    if (header.snapshots > 0
        && (header.snapshots_offset == 0 || header.snapshots_offset % cluster_size != 0
            || header.snapshots_offset >= file_size))
        return damaged("its snapshot table lies outside the file");

    // Tables must lie in the file whole, unlike data clusters, which may be cut off by its end.
    auto inside = [&](std::uint64_t offset) {
        return offset % cluster_size == 0 && offset < file_size && cluster_size <= file_size - offset;
    };
    std::string table_bytes;
    if (!file.read(header.refcount_table_offset,
            static_cast<std::size_t>(header.refcount_table_clusters * cluster_size), table_bytes))
        return damaged("its refcount table cannot be read");
    std::vector<std::uint64_t> refcount_table = decode_table(table_bytes);
    // An entry of 0 stands for a block that does not exist and is skipped.
    for (std::uint64_t block : refcount_table) {
        if (block != 0 && ((block & 0x1FF) != 0 || !inside(block)))
            return damaged("a refcount block lies outside the file");
    }
    std::string l1_bytes;
    if (l1_needed > 0 && !file.read(header.l1_offset, static_cast<std::size_t>(l1_needed * 8), l1_bytes))
        return damaged("its L1 table cannot be read");
    std::vector<std::uint64_t> l1 = decode_table(l1_bytes);
    for (std::uint64_t entry : l1) {
        if ((entry & l1_reserved) != 0)
            return damaged("an L1 entry has reserved bits set");
        if ((entry & offset_mask) != 0 && !inside(entry & offset_mask))
            return damaged("an L2 table lies outside the file");
    }

    // No two tables share a cluster, and no data cluster is a table's: a
    // write in place must never reach the image's own structures.
    std::vector<std::uint64_t> tables; // cluster offsets, sorted once all are in
    // Adds each cluster the range touches, starting from the boundary at or before its offset. An
    // L1 table of 20 entries takes 160 bytes but claims its whole cluster.
    auto claim = [&](std::uint64_t offset, std::uint64_t length) {
        for (std::uint64_t at = offset / cluster_size * cluster_size; at < offset + length;
             at += cluster_size)
            tables.push_back(at);
    };
    // The header's cluster counts as a table too, so neither another table nor a data cluster may
    // start at it.
    claim(0, cluster_size);
    claim(header.l1_offset, l1_needed * 8);
    claim(header.refcount_table_offset, header.refcount_table_clusters * cluster_size);
    for (std::uint64_t block : refcount_table) {
        if (block != 0)
            claim(block, cluster_size);
    }
    // Several L1 entries may name the same L2 table. Its offset is therefore reduced to one before
    // it joins the others, or the test below would report the table as sharing a cluster with
    // itself.
    std::vector<std::uint64_t> l2_offsets;
    for (std::uint64_t entry : l1) {
        if ((entry & offset_mask) != 0)
            l2_offsets.push_back(entry & offset_mask);
    }
    std::sort(l2_offsets.begin(), l2_offsets.end());
    l2_offsets.erase(std::unique(l2_offsets.begin(), l2_offsets.end()), l2_offsets.end());
    tables.insert(tables.end(), l2_offsets.begin(), l2_offsets.end());
    std::sort(tables.begin(), tables.end());
    // Works because the list was just sorted, which puts equal offsets next to each other. The
    // search for data clusters further down depends on the same order.
    if (std::adjacent_find(tables.begin(), tables.end()) != tables.end())
        return damaged("two of its tables share a cluster");

    // Every L2 table, once each: compressed clusters are refused here, not
    // when a read meets one.
    std::map<std::uint64_t, std::vector<std::uint64_t>> l2_tables;
    // Counts the bytes of the tables kept. Past the limit a table is still checked but then
    // dropped, and l2_table reads it again when it is wanted.
    std::uint64_t cached = 0;
    for (std::uint64_t offset : l2_offsets) {
        std::string l2_bytes;
        if (!file.read(offset, static_cast<std::size_t>(cluster_size), l2_bytes))
            return damaged("an L2 table cannot be read");
        std::vector<std::uint64_t> table = decode_table(l2_bytes);
        for (std::uint64_t value : table) {
            switch (check_l2_entry(value, header.version, file_size)) {
            case EntryProblem::none:
                break;
            case EntryProblem::compressed:
                return refused("is a qcow2 image with compressed clusters; Kestrine reads only uncompressed "
                               "images, so convert it without -c: qemu-img convert -O qcow2 "
                    + std::string(name) + " " + target);
            case EntryProblem::reserved_bits:
                return damaged("an L2 entry has reserved bits set");
            case EntryProblem::past_end:
                return damaged("a data cluster lies past the end of the file");
            }
            if ((value & offset_mask) != 0
                && std::binary_search(tables.begin(), tables.end(), value & offset_mask))
                return damaged("a data cluster is one of its tables");
        }
        if (cached + cluster_size <= cached_l2_bytes) {
            cached += cluster_size;
            l2_tables.emplace(offset, std::move(table));
        }
    }

    // Rounded up to a whole cluster, because the last data cluster may be cut short by the end of
    // the file. A file of 400000 bytes with clusters of 65536 gives 458752, so what is appended
    // starts on a boundary and leaves the cut cluster its full room.
    std::uint64_t end = (file_size + cluster_size - 1) / cluster_size * cluster_size;
    Refcounts refcounts(file, geometry, header.refcount_table_offset, std::move(refcount_table), end);
    return std::make_unique<Qcow2Device>(
        file, geometry, header, std::move(l1), std::move(refcounts), std::move(l2_tables));
}

} // namespace platform::fat
