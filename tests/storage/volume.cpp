/*
 * Sets up a file system under a test's directory, fills or starves it on request, and takes it
 * away again. A tmpfs is mounted directly; the other kinds go from image file to loop device to
 * mount. missing_for() has to come first in the process, because it is what enters the private
 * mount namespace. The two mounted flags record what the destructor has to undo.
 */
#include "volume.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "support/child.h"

namespace zbtest::storage {
namespace {

namespace fs = std::filesystem;

// Reads errno when called, so a caller that closes something after the failing call must save
// errno and restore it first.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The namespace is entered once per process, before its first mount.
// False when the process may not have one.
bool own_mount_namespace() {
  // The initializer of a static local runs once, so a failure is remembered as well and not
  // retried.
  static const bool done = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    // The new namespace starts as a copy whose mounts may still be shared; unless the whole tree
    // is made private, the test's mounts would propagate to the host.
    return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return done;
}

std::string mkfs_program(Fs f) { return std::string("mkfs.") + fs_name(f); }

bool kernel_has(Fs f) {
  std::ifstream in("/proc/filesystems");
  for (std::string line; std::getline(in, line);) {
    // A line holds an optional nodev, a tab and the name, so the name is whatever follows the last
    // tab.
    const std::size_t tab = line.rfind('\t');
    if (line.substr(tab == std::string::npos ? 0 : tab + 1) == fs_name(f)) return true;
  }
  // Not yet loaded: a module may still bring it in at the mount.
  return fs::exists("/lib/modules") && f != Fs::tmpfs;
}

// With `remount` the tmpfs already at `dir` keeps its files and only its limit changes.
void mount_tmpfs(const std::string& dir, std::uint64_t bytes, bool remount = false) {
  const std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", dir.c_str(), "tmpfs", remount ? MS_REMOUNT : 0, opts.c_str()) != 0) {
    fail("mount tmpfs at " + dir);
  }
}

void unmount(const std::string& dir) {
  // A plain unmount fails while a file there is still open; the lazy one removes the mount from
  // the tree at once and finishes with its last user.
  if (::umount2(dir.c_str(), 0) != 0) ::umount2(dir.c_str(), MNT_DETACH);
}

// Takes a free loop device for `image`, detached by the kernel when its
// last user closes it; returns its path with a descriptor held open.
std::string attach_loop(const std::string& image, int& held) {
  const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (backing < 0) fail("open " + image);
  const int ctl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (ctl < 0) fail("open /dev/loop-control");
  std::string path;
  for (int tries = 0;; ++tries) {
    // This only names a free device and reserves nothing, hence the retry when LOOP_CONFIGURE
    // finds it busy.
    const int n = ::ioctl(ctl, LOOP_CTL_GET_FREE);
    if (n < 0) fail("LOOP_CTL_GET_FREE");
    path = "/dev/loop" + std::to_string(n);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("open " + path);
    loop_config cfg{};
    cfg.fd = static_cast<std::uint32_t>(backing);
    cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    std::snprintf(reinterpret_cast<char*>(cfg.info.lo_file_name), LO_NAME_SIZE, "%s",
                  image.c_str());
    if (::ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
      // The caller now owns this descriptor. With autoclear, closing it before the mount would
      // detach the device again.
      held = fd;
      break;
    }
    const int err = errno;
    ::close(fd);
    // Another test took the same free device first.
    if (err != EBUSY || tries == 100) {
      errno = err;
      fail("LOOP_CONFIGURE " + path);
    }
  }
  ::close(ctl);
  ::close(backing);
  return path;
}

// Copies a sparse file, holes kept as holes.
void copy_sparse(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) fail("copy " + from);
  struct stat st {};
  // Setting the full size first keeps a hole at the end of the file, which the loop below never
  // visits.
  if (::fstat(in, &st) != 0 || ::ftruncate(out, st.st_size) != 0) fail("size " + to);
  std::vector<char> buf(1 << 20);
  // With data at 0-4096 and 8192-12288 of a 16384-byte file, the seeks give 0, then 8192, then -1
  // (no more data), which ends the loop.
  for (off_t pos = ::lseek(in, 0, SEEK_DATA); pos >= 0 && pos < st.st_size;
       pos = ::lseek(in, pos, SEEK_DATA)) {
    const off_t end = std::min<off_t>(::lseek(in, pos, SEEK_HOLE), st.st_size);
    while (pos < end) {
      const ssize_t n =
          ::pread(in, buf.data(), std::min<off_t>(end - pos, static_cast<off_t>(buf.size())), pos);
      if (n <= 0 || ::pwrite(out, buf.data(), static_cast<std::size_t>(n), pos) != n) {
        fail("copy " + from);
      }
      pos += n;
    }
  }
  ::close(in);
  if (::close(out) != 0) fail("close " + to);
}

}  // namespace

std::string run_program(const std::vector<std::string>& argv) {
  const RunResult r = run({.argv = argv, .join_streams = true});
  if (r.status != 0) {
    const std::string how = r.status < 0 ? "signal " + std::to_string(r.signal)
                                         : "exit status " + std::to_string(r.status);
    throw std::runtime_error(argv[0] + " failed (" + how + "): " + r.out);
  }
  return r.out;
}

std::string find_program(const std::string& name) {
  // PATH is not consulted, since an ordinary one may lack the sbin directories.
  for (const char* d : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string p = std::string(d) + "/" + name;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

// The same string serves as mount type, as the name sought in /proc/filesystems and as the suffix
// of the mkfs program, so it must suit all three.
const char* fs_name(Fs f) {
  switch (f) {
    case Fs::tmpfs: return "tmpfs";
    case Fs::ext4: return "ext4";
    case Fs::xfs: return "xfs";
    case Fs::btrfs: return "btrfs";
  }
  return "";
}

std::string missing_for(Fs f) {
  if (::geteuid() != 0) return "not root";
  if (!own_mount_namespace())
    return std::string("no private mount namespace: ") + std::strerror(errno);
  if (f == Fs::tmpfs) return "";
  if (!fs::exists("/dev/loop-control")) return "no loop devices (/dev/loop-control)";
  if (!kernel_has(f)) return std::string("the kernel has no ") + fs_name(f);
  if (find_program(mkfs_program(f)).empty()) return "no " + mkfs_program(f);
  return "";
}

Volume::Volume(Fs f, const std::string& root, std::uint64_t bytes, std::uint64_t backing)
    : fs_(f), root_(root), ram_(root + "/ram"), dir_(root + "/fs"), image_(ram_ + "/image") {
  fs::create_directories(dir_);
  if (f == Fs::tmpfs) {
    mount_tmpfs(dir_, bytes);
    fs_mounted_ = true;
    return;
  }
  fs::create_directories(ram_);
  if (backing != kOnDisk) {
    // By default a 256 MiB image gets 2 * 256 + 64 = 576 MiB, enough for the image and the copy
    // that snapshot() puts beside it.
    mount_tmpfs(ram_, backing != 0 ? backing : 2 * bytes + (64 << 20));
    ram_mounted_ = true;
  }
  { std::ofstream(image_).close(); }
  // Extends the file without writing, so the image takes memory only for blocks that are really
  // written.
  fs::resize_file(image_, bytes);
  const std::string mkfs = find_program(mkfs_program(f));
  switch (f) {
    // -F lets mkfs work on a regular file; -m 0 stops ext4 from reserving blocks for the
    // superuser.
    case Fs::ext4: run_program({mkfs, "-q", "-F", "-m", "0", image_}); break;
    case Fs::xfs: run_program({mkfs, "-q", "-f", image_}); break;
    case Fs::btrfs: run_program({mkfs, "-q", "-f", image_}); break;
    case Fs::tmpfs: break;
  }
  attach_and_mount(image_);
}

void Volume::attach_and_mount(const std::string& image) {
  int held = -1;
  const std::string dev = attach_loop(image, held);
  const int r = ::mount(dev.c_str(), dir_.c_str(), fs_name(fs_), 0, nullptr);
  const int err = errno;
  ::close(held);  // from here the mount holds the device; it detaches with it
  if (r != 0) {
    errno = err;
    fail("mount " + dev + " (" + fs_name(fs_) + ")");
  }
  // Set only after a successful mount, so that unmount_fs() never touches a directory that is not
  // mounted.
  fs_mounted_ = true;
}

void Volume::unmount_fs() {
  if (fs_mounted_) unmount(dir_);
  fs_mounted_ = false;
}

Volume::~Volume() {
  unmount_fs();
  // Comes second because the loop device holds the image open inside this tmpfs until the file
  // system is gone.
  if (ram_mounted_) unmount(ram_);
}

void Volume::sync() {
  const int d = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || ::syncfs(d) != 0) fail("syncfs " + dir_);
  ::close(d);
}

// Needs a volume whose image lives in the tmpfs at ram_. Syncing first makes pending writes count
// as used. With 30000 blocks of 4096 bytes in use and `extra` 1048576, the new limit is 122880000
// + 1048576 = 123928576 bytes.
void Volume::starve_backing(std::uint64_t extra) {
  sync();
  struct statvfs st {};
  if (::statvfs(ram_.c_str(), &st) != 0) fail("statvfs " + ram_);
  const std::uint64_t used = static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
  mount_tmpfs(ram_, used + extra, true);
}

void Volume::leave_free(std::uint64_t free_bytes) {
  const int d = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || ::syncfs(d) != 0) fail("syncfs " + dir_);
  // In rounds: what a file system shows as free is not all to be had by
  // one file (its extents take metadata, some is held back), so a piece
  // that does not fit is made smaller, and the next round tops it up.
  const std::string filler = dir_ + "/.filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) fail("create " + filler);
  off_t end = 0;
  for (int round = 0; round < 4; ++round) {
    if (::syncfs(d) != 0) fail("syncfs " + dir_);
    struct statvfs st {};
    if (::fstatvfs(d, &st) != 0) fail("statvfs " + dir_);
    const std::uint64_t avail = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (avail <= free_bytes + st.f_frsize) break;
    // The check above leaves `want` larger than one block, so the subtraction cannot wrap.
    std::uint64_t want = avail - free_bytes;
    while (::fallocate(fd, 0, end, static_cast<off_t>(want)) != 0) {
      if (errno != ENOSPC || want < 2 * st.f_frsize) fail("fill " + filler);
      // Shrinks by a sixteenth plus one block: from 94371840 with 4096-byte blocks to 88469504.
      // The extra block guarantees progress when `want` is small, and the two-block floor keeps
      // this from going below zero.
      want -= want / 16 + st.f_frsize;
    }
    end += static_cast<off_t>(want);
  }
  ::close(fd);
  if (::syncfs(d) != 0) fail("syncfs " + dir_);
  ::close(d);
}

void Volume::power_cut() {
  snapshot();
  restore_snapshot();
}

// There is deliberately no sync here: data still only in the file system's cache is missing from
// the copy, as after a real loss of power.
void Volume::snapshot() { copy_sparse(image_, ram_ + "/cut"); }

void Volume::restore_snapshot() {
  // Whatever the file system writes from here on goes to the old image,
  // which is then dropped.
  unmount_fs();
  // If the old mount was only detached lazily, its device keeps writing to this removed file, not
  // to the copy that takes over the name.
  fs::remove(image_);
  fs::rename(ram_ + "/cut", image_);
  attach_and_mount(image_);
}

}  // namespace zbtest::storage
