// SYS on a FAT volume, planned before anything is written: what the volume
// holds goes in as plain data, and out comes either "no room" or the list of
// steps that puts the kernels in the first root slots and the first data
// clusters, contiguous, with whatever was there moved out of the way. Every
// flush is a step of its own, so the order that keeps each file whole when
// the run stops can be read off the plan (and tested without a disk).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/drive.h"

namespace platform::fat {

// A file or directory entry somewhere in the tree, with the clusters it owns.
struct Owner {
    std::uint32_t directory_cluster; // the directory holding the entry (0: root)
    std::size_t slot;
    bool directory;
    std::vector<std::uint32_t> clusters;
};

// What SYS reads of the volume before it plans.
struct SystemVolume {
    std::uint32_t cluster_bytes = 512;
    std::uint32_t bytes_per_sector = 512;
    std::uint32_t cluster_count = 0; // data clusters 2 .. cluster_count + 1
    bool fat32 = false;
    std::vector<std::uint32_t> root_chain; // FAT32's root clusters
    enum class Cluster : std::uint8_t { free, taken, bad };
    std::vector<Cluster> clusters; // by cluster number, 0 .. cluster_count + 1
    std::vector<Owner> owners; // in the order a walk of the tree finds them
    std::string root; // the root's slots as they are
    // A disk formatted in this run holds nothing from before it: the order of
    // the writes alone keeps it sound, and the plan has no flushes.
    bool formatted_in_this_run = false;
};

struct SystemStep {
    enum class Kind {
        flush, // what was written so far reaches the disk before what follows
        root_sectors, // these sectors of the root as planned
        copy, // clusters from -> to, the data copied ("." of a directory set to its copy)
        link, // the chain `to` linked in the FAT (in memory)
        give_back, // the clusters `from` set free in the FAT (in memory)
        fat, // the FAT's changed sectors, FSInfo's counts unknown meanwhile
        fat_counts, // FSInfo's counts, true again
        entry, // the entry at directory/slot starts at cluster
        parent, // the ".." of the directory starting at `directory` names cluster
        kernel_data, // files[file] written to the clusters `to`
        kernel_entries, // the kernels' entries in root slots 0, 1, ...
        plain_file, // files[file] written as any file is, hidden ones included
    };
    Kind kind = Kind::flush;
    std::vector<std::uint32_t> from {}, to {};
    std::vector<std::size_t> sectors {}; // root_sectors: by index in the root
    std::uint32_t directory = 0;
    std::size_t slot = 0;
    std::uint32_t cluster = 0;
    std::size_t file = 0;
    bool sets_dot = false; // copy: the first cluster of a directory
};

struct SystemPlan {
    // access_denied: no room, and the plan holds no steps.
    DosError verdict = DosError::none;
    std::string root; // the root as the kernels find it
    std::vector<std::vector<std::uint32_t>> kernel_runs;
    // Old kernels in slots 0, 1, ... stay in force until the new ones are whole.
    bool keeps_old_kernels = false;
    std::vector<SystemStep> steps;
};

SystemPlan plan_system_transfer(
    const SystemVolume& volume, const std::vector<SystemFile>& files, std::size_t kernel_count);

} // namespace platform::fat
