/*
 * Decides in two steps what an image holds. open_container looks at the bytes at the front and the
 * end of the host file and gives either a device for the disk inside or a refusal that tells the
 * user how to convert it. locate_volume then reads that disk through an ImageFile and finds the
 * FAT volume on it, trying a floppy size, a volume at sector 0, other file systems and the
 * partition table in that order. The order of the tests matters in both, because several kinds
 * share marks and the first match wins. Refusals are sentence ends that follow the file's name.
 */
#include "platform/fat/container.h"

#include <string>

#include "platform/fat/bpb.h"
#include "platform/fat/bytes.h"
#include "platform/fat/dynamic_vhd.h"
#include "platform/fat/image_file.h"
#include "platform/fat/qcow2.h"
#include "platform/fat/vhd_footer.h"

namespace platform::fat {

namespace {

    constexpr std::string_view formats_read = "Kestrine reads raw, VHD and qcow2 images";

    struct KnownFormat {
        std::uint64_t at;
        std::string_view magic;
        std::string_view what; // "a VMDK image"
        std::string_view qemu_name; // for -f, where qemu-img reads it
    };
    // The magic is compared over its full length, so one that contains a zero byte needs its
    // length given; a plain literal would stop at the zero.
    constexpr KnownFormat refused_formats[] = {
        { 0, "vhdxfile", "a VHDX image", "vhdx" },
        { 0, "KDMV", "a VMDK image", "vmdk" },
        { 0, "COWD", "a VMDK image", "vmdk" },
        { 0, "# Disk DescriptorFile", "a VMDK descriptor", "vmdk" },
        { 64, "\x7f\x10\xda\xbe", "a VDI image", "vdi" },
        { 0, std::string_view("QED\0", 4), "a QED image", "qed" },
        { 0, "WithoutFreeSpace", "a Parallels image", "parallels" },
        { 0, "WithouFreSpacExt", "a Parallels image", "parallels" },
        // 86Box's own sparse format.
        { 0, "YTDD \xa8\x78\xd7", "an 86Box HDX image", "" },
    };

    // Anex86's HDI, which 86Box reads: a small header that gives the data's
    // size, whose geometry multiplies out to it, before the raw sectors.
    bool is_hdi(std::string_view head, std::uint64_t size)
    {
        if (head.size() < 32 || get32(head, 0) != 0)
            return false;
        // 64-bit values keep header + data from wrapping in the comparison with the file size.
        std::uint64_t header = get32(head, 8), data = get32(head, 12), sector = get32(head, 16);
        std::uint64_t geometry = sector * get32(head, 20) * get32(head, 24) * get32(head, 28);
        return (sector == 256 || sector == 512 || sector == 1024 || sector == 2048) && header >= 32
            && header % 256 == 0 && data > 0 && data == geometry && header + data <= size;
    }

    // A fixed VHD: the data, then a footer of disk type 2 giving the data's
    // size. A volume at sector 0 that needs the last sector too is no VHD's
    // data: a floppy whose last sector happens to look like a footer stays whole.
    bool is_fixed_vhd(HostFile& file, std::uint64_t size, const std::optional<VhdFooter>& footer)
    {
        if (!footer || footer->disk_type != static_cast<std::uint32_t>(VhdType::fixed)
            || size < 2 * sector_size || size % sector_size != 0
            || footer->current_size != size - sector_size)
            return false;
        std::string first;
        auto bpb = file.read(0, sector_size, first) ? parse_bpb(first) : std::nullopt;
        // A 1.44 MB floppy needs all 1474560 bytes, more than the 1474048 before its last sector,
        // so it isn't taken for a VHD. The upper bound ignores a parameter block that claims more
        // than the whole file.
        return !(bpb && bpb->volume_bytes() > size - sector_size && bpb->volume_bytes() <= size);
    }

} // namespace

std::string stem_of(std::string_view name)
{
    auto dot = name.find_last_of('.');
    // Cuts at the last dot only, and a leading dot starts no extension: "a.b.img" gives "a.b" and
    // ".img" stays whole.
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::string converted_name(std::string_view name)
{
    std::string target = stem_of(name) + ".qcow2";
    // "pc.vmdk" becomes "pc.qcow2", but "pc.qcow2" becomes "pc-whole.qcow2", so the command can't
    // write over its own source.
    return target == name ? stem_of(name) + "-whole.qcow2" : target;
}

std::string convert_refusal(std::string_view what, std::string_view name, std::string_view from)
{
    std::string command = "qemu-img convert";
    if (!from.empty())
        command += " -f " + std::string(from);
    return "is " + std::string(what) + "; " + std::string(formats_read) + ": " + command + " -O qcow2 "
        + std::string(name) + " " + converted_name(name);
}

OpenedContainer open_container(HostFile& file, std::string_view name)
{
    OpenedContainer opened;
    std::uint64_t size = file.size();
    std::string head;
    if (size >= 4096)
        file.read(0, 4096, head);
    else if (size > 0)
        file.read(0, static_cast<std::size_t>(size), head);

    if (head.starts_with("QFI\xfb")) {
        opened.name = "qcow2";
        opened.device = open_qcow2(file, name, opened.refusal);
        return opened;
    }
    for (const auto& format : refused_formats) {
        // The length test must come first, because substr throws when the offset lies past the end
        // of a short file.
        if (head.size() >= format.at + format.magic.size()
            && head.substr(format.at, format.magic.size()) == format.magic) {
            opened.name = std::string(format.what);
            if (format.qemu_name.empty())
                opened.refusal = "is " + std::string(format.what) + "; " + std::string(formats_read)
                    + ": make a VHD or raw image of the disk in 86Box's disk dialogue";
            else
                opened.refusal = convert_refusal(format.what, name, format.qemu_name);
            return opened;
        }
    }
    if (is_hdi(head, size)) {
        opened.name = "HDI";
        // tail counts bytes from 1, so a 4096-byte header gives +4097, the first byte of the data.
        opened.refusal = "is an HDI image; " + std::string(formats_read) + ": tail -c +"
            + std::to_string(get32(head, 8) + 1) + " " + std::string(name) + " > " + stem_of(name) + ".img";
        return opened;
    }

    // A dynamic or differencing VHD carries its footer's copy at offset 0, so
    // that a stop while a block was appended over the footer at the end
    // leaves the image readable.
    std::optional<VhdFooter> front, back;
    if (head.size() >= vhd_footer_size)
        front = parse_vhd_footer(std::string_view(head).substr(0, vhd_footer_size));
    std::string last;
    if (size >= 2 * vhd_footer_size && file.read(size - vhd_footer_size, vhd_footer_size, last))
        back = parse_vhd_footer(last);
    // The copy at the front wins, and the one at the end counts only where the front has none that
    // parses.
    const std::optional<VhdFooter>& sparse = front ? front : back;
    if (sparse && sparse->disk_type == static_cast<std::uint32_t>(VhdType::differencing)) {
        opened.name = "differencing VHD";
        opened.refusal = convert_refusal(
            "a differencing VHD image (it holds only the changes to a parent image)", name, "vpc");
        return opened;
    }
    if (sparse && sparse->disk_type == static_cast<std::uint32_t>(VhdType::dynamic)) {
        opened.name = "VHD";
        opened.device = open_dynamic_vhd(file, name, opened.refusal);
        return opened;
    }
    // Takes the footer at the end, never the front one, since a fixed VHD begins with the disk's
    // own data.
    if (is_fixed_vhd(file, size, back)) {
        opened.name = "VHD";
        // Leaves the footer out of the disk, so the guest can neither see nor overwrite it. The
        // device holds a reference to file, which must outlive it.
        opened.device = std::make_unique<RawDevice>(file, size - sector_size);
        return opened;
    }
    // Whatever matched nothing above counts as raw, even an empty file; whether it holds a volume
    // is left to locate_volume.
    opened.name = "raw";
    opened.device = std::make_unique<RawDevice>(file, size);
    return opened;
}

namespace {

    bool is_fat_partition_type(unsigned char type)
    {
        // The extended types 05h and 0Fh are not in the list, so logical drives inside them are
        // not searched.
        return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0E || type == 0x0B || type == 0x0C;
    }

    // Another file system than FAT, told by its own marks.
    std::string_view other_file_system(const ImageFile& file, std::uint64_t at)
    {
        std::string sector, super;
        // A failed read gives the same empty answer as an unknown file system.
        if (!file.read_raw(at, sector_size, sector))
            return {};
        if (sector.compare(3, 8, "NTFS    ") == 0)
            return "an NTFS";
        if (sector.compare(3, 8, "EXFAT   ") == 0)
            return "an exFAT";
        // The ext superblock starts 1024 bytes into the volume and has its magic at byte 56. The
        // read has to succeed before get16 looks at it.
        if (file.read_raw(at + 1024, 512, super) && get16(super, 56) == 0xEF53)
            return "a Linux (ext2/3/4)";
        return {};
    }

    std::string other_refusal(std::string_view system, bool partition)
    {
        return std::string(partition ? "holds " : "is ") + std::string(system)
            + (partition ? " partition and no FAT one" : " volume")
            + "; Kestrine reads FAT12, FAT16 and FAT32 disks, as DOS does";
    }

} // namespace

VolumeLocation locate_volume(const ImageFile& file)
{
    VolumeLocation location;
    std::uint64_t size = file.size();
    if (size == 0) {
        location.kind = ImageKind::empty;
        return location;
    }
    std::string sector;
    // Leaves kind at its default, not_an_image.
    if (size < sector_size || !file.read_raw(0, sector_size, sector))
        return location;
    auto bpb = parse_bpb(sector);
    location.length = size;
    location.floppy = standard_floppy_bpb(size).has_value();
    if (location.floppy) {
        // A standard floppy size settles it: a parameter block that is missing or claims more than
        // the image makes the floppy unformatted, not unknown.
        location.kind
            = bpb && bpb->volume_bytes() <= size ? ImageKind::floppy : ImageKind::unformatted_floppy;
        return location;
    }
    if (bpb && bpb->volume_bytes() <= size) {
        location.kind = ImageKind::bare_volume;
        // Judged by the volume's own size, since the image may be longer than the volume.
        location.floppy = standard_floppy_bpb(bpb->volume_bytes()).has_value() || floppy_geometry(*bpb);
        return location;
    }
    // Comes before the partition table because NTFS and exFAT boot sectors end in 55 AA too, and
    // their code at byte 446 would be read as entries.
    if (std::string_view system = other_file_system(file, 0); !system.empty()) {
        location.kind = ImageKind::refused;
        location.refusal = other_refusal(system, false);
        return location;
    }
    if (static_cast<unsigned char>(sector[510]) != 0x55 || static_cast<unsigned char>(sector[511]) != 0xAA)
        return location;
    std::string_view other;
    for (int i = 0; i < 4; ++i) {
        std::size_t entry = 446 + 16 * i;
        std::uint64_t start = get32(sector, entry + 8), count = get32(sector, entry + 12);
        // start and count are 64 bits wide, so the product can't wrap. Unused entries and those
        // that run past the end of the disk are passed over.
        if (start == 0 || count == 0 || (start + count) * sector_size > size)
            continue;
        if (!is_fat_partition_type(static_cast<unsigned char>(sector[entry + 4]))) {
            // Remembers the first file system recognised but keeps looking, as a FAT partition in
            // a later entry still wins.
            if (other.empty())
                other = other_file_system(file, start * sector_size);
            continue;
        }
        location.kind = ImageKind::partitioned;
        // The type byte alone chooses the partition; its boot sector isn't read here. A start of
        // 63 gives offset 63 * 512 = 32256.
        location.offset = start * sector_size;
        location.length = count * sector_size;
        location.partition_start = static_cast<std::uint32_t>(start);
        return location;
    }
    if (!other.empty()) {
        location.kind = ImageKind::refused;
        location.refusal = other_refusal(other, true);
    }
    return location;
}

} // namespace platform::fat
