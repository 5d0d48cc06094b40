// Which way an output is followed to stable storage, by the file system the
// run writes to.
#pragma once

#include <cstdint>

namespace zb {

enum class SyncPath {
  // The file's writeback started at its close and waited for, then one flush
  // of the whole file system (syncfs): enough where the file system's pages
  // go to a local block device or stay in memory, since the flush reaches
  // the device and its cache.
  flush,
  // fdatasync of each file: the only call that a network or user-space file
  // system passes on to the server that keeps the data (FUSE_FSYNC, an NFS
  // COMMIT); a range writeback or a flush of the client's file system stops
  // in the client's page cache.
  each_file,
};

// The way for a file system known by its type number (statfs f_type, a
// 32-bit number wherever the field is wider).
// Every file system not known to keep its data on a local device or in
// memory takes each_file, which is correct everywhere.
SyncPath sync_path_for(std::uint32_t fs_type);

}  // namespace zb
