// A qcow2 image (QEMU's format, versions 2 and 3): a header, a two-level
// table (L1, L2) from disk clusters to host clusters, and reference counts
// for every host cluster, with clusters appended as the disk is written.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/fat/block_device.h"
#include "platform/fat/host_file.h"

namespace platform::fat {

// The disk in a file that begins with the qcow2 magic. Null, with refusal set,
// when the image uses what Kestrine does not read or write (a backing file,
// encryption, compressed clusters, an external data file, extended L2 entries,
// the dirty bit, an unknown incompatible feature) or its structures are out of
// range: refusal continues a sentence that begins with the file's name (name)
// and says the way out ("is a qcow2 image with a backing file (base.qcow2);
// Kestrine reads only self-contained images: qemu-img convert -O qcow2
// pc.qcow2 pc-whole.qcow2"). Opened for reading only, writes answer
// write_protected.
std::unique_ptr<BlockDevice> open_qcow2(HostFile& file, std::string_view name, std::string& refusal);

} // namespace platform::fat
