#include "recio/sync_path.h"

namespace zb {

SyncPath sync_path_for(std::uint32_t fs_type) {
  switch (fs_type) {
    case 0x01021994:  // tmpfs: memory only, nothing to reach
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
      return SyncPath::flush;
    // Everything else, among them FUSE (0x65735546, whatever serves it),
    // NFS (0x6969), SMB (0xFE534D42, 0xFF534D42), Ceph (0x00C36400), Lustre
    // (0x0BD00BD0), GPFS (0x47504653), 9p (0x01021997) and overlayfs
    // (0x794C7630), whose files are synced through to the layer beneath,
    // and any type not known here.
    default: return SyncPath::each_file;
  }
}

}  // namespace zb
