// Real file systems for the storage tests: a tmpfs of a chosen size, or an
// ext4, xfs or btrfs made on a loop device whose backing image lives in a
// tmpfs of its own, and the power cut of such a volume.
//
// Nothing outlives the test process, however it ends. The process first
// enters a mount namespace of its own with private propagation: every mount
// it makes is seen by it and its children only, and vanishes with the last
// of them, also when ctest kills the test at its timeout. The loop devices
// are taken free (LOOP_CTL_GET_FREE, as `losetup -f` takes them; never a
// fixed number) and configured with autoclear, so that a device detaches
// itself as soon as its file system is unmounted, by the test or by the end
// of the namespace; until the mount, the test holds the device open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zbtest::storage {

enum class Fs { tmpfs, ext4, xfs, btrfs };

const char* fs_name(Fs fs);

// What this machine lacks to make `fs` for real (root, a private mount
// namespace, loop devices, the kernel's support, the mkfs program), as one
// line; empty when nothing is missing.
std::string missing_for(Fs fs);

// Runs a program to its end; its output (standard output and error
// together). Throws when it cannot be run or fails.
std::string run_program(const std::vector<std::string>& argv);

// The program's path in the usual places of system programs, or "".
std::string find_program(const std::string& name);

class Volume {
 public:
  // A volume under `root` (created), mounted at dir(): a tmpfs of
  // `bytes`, or a file system made on an image of `bytes` in a tmpfs of
  // `backing` bytes (0: room for the image and a copy of it; kOnDisk: no
  // tmpfs, the image on the disk under `root`).
  static constexpr std::uint64_t kOnDisk = ~std::uint64_t{0};
  Volume(Fs fs, const std::string& root, std::uint64_t bytes, std::uint64_t backing = 0);
  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const std::string& dir() const { return dir_; }
  Fs fs() const { return fs_; }

  // Flushes the file system (syncfs).
  void sync();

  // Flushes the file system, then gives its image's tmpfs room for only
  // `extra` bytes more than it holds: writeback beyond that fails.
  void starve_backing(std::uint64_t extra);

  // Leaves `free_bytes` (about: the file system's own accounting rounds)
  // free for files, with a preallocated filler file.
  void leave_free(std::uint64_t free_bytes);

  // The power cut: the image as it is on the device at this instant is
  // copied, the file system is taken away without writing anything more to
  // that copy, and the copy is mounted in its place (its journal replayed).
  void power_cut();
  // The same in two steps, for a volume under a server that must be stopped
  // in between: the copy, then the file system replaced by it.
  void snapshot();
  void restore_snapshot();

 private:
  void attach_and_mount(const std::string& image);
  void unmount_fs();

  Fs fs_;
  std::string root_, ram_, dir_, image_;
  bool ram_mounted_ = false, fs_mounted_ = false;
};

}  // namespace zbtest::storage
