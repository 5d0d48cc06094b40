// File systems served by a process of their own, as clusters and containers
// keep their runs: GlusterFS and sshfs (both FUSE clients of a server on
// this machine), and overlayfs over xfs.
//
// The servers are the test's own and die with it, however it ends. They run
// in a sandbox: a network namespace with only the loopback up, so that every
// port is the test's own and none collides with another test's, and a PID
// namespace whose first process is killed with the test process (the kernel
// then kills everything else in it, daemons that detached themselves
// included). Their state (sockets, pid files, glusterd's store and logs) is
// on tmpfs mounts in the test's own mount namespace, which vanish with it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "volume.h"

namespace zbtest::storage {

enum class Served { glusterfs, sshfs, overlayfs };

const char* fs_name(Served s);

// What this machine lacks for `s` (programs, kernel support, namespaces),
// as one line; empty when nothing is missing.
std::string missing_for(Served s);

// A served file system mounted at dir() for the tool to run in.
class ServedFs {
 public:
  virtual ~ServedFs() = default;
  virtual const std::string& dir() const = 0;
  // The power cut of the machine that keeps the files: the device images
  // copied at this instant, every process of the file system gone, the
  // copies mounted (their journals replayed).
  virtual void power_cut() = 0;
  // Where the files of dir() are found after the power cut (a brick, the
  // exported directory, the upper directory), together holding all.
  virtual std::vector<std::string> stored_dirs() const = 0;
  // Flushes the file systems that keep the files, on the server's side (a
  // flush of dir() would stop at the client).
  virtual void sync_disks() = 0;
};

// `s` under `root`, with one brick for GlusterFS.
std::unique_ptr<ServedFs> make_served(Served s, const std::string& root);

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

 private:
  pid_t keeper_ = -1;
  int own_pid_ns_ = -1;
  int alive_ = -1;
};

// A GlusterFS volume of `bricks` bricks (distributed), each on an xfs of its
// own on a loop device, served by the test's own glusterd and mounted
// through the FUSE client at dir().
class Gluster : public ServedFs {
 public:
  // Each brick's image of `brick_bytes` in a tmpfs, or on the disk under
  // `root` with Volume::kOnDisk. `network`, when given, runs in the sandbox
  // before the server starts, joins it to a network of machines, and returns
  // its address there, which the bricks are then served at; without it,
  // they are served at the host name, on the loopback.
  Gluster(const std::string& root, int bricks, std::uint64_t brick_bytes = 300 << 20,
          std::uint64_t backing = 0, const std::function<std::string()>& network = {});
  ~Gluster() override;

  const std::string& dir() const override { return mnt_; }
  std::vector<std::string> stored_dirs() const override;
  Volume& brick(int k) { return *bricks_.at(static_cast<std::size_t>(k)); }
  // Where brick k keeps the volume's files.
  std::string brick_dir(int k) const;
  // What a client mounts: the server's address and the volume.
  std::string source() const;

  // Kills the process that serves brick k (SIGKILL), as a crash would.
  void kill_brick(int k);
  // Starts the bricks that are down again and waits until the mount works.
  void restart_bricks();

  // Every brick's image is copied before anything else happens.
  void power_cut() override;
  void sync_disks() override {
    for (auto& b : bricks_) b->sync();
  }

 private:
  void stop();

  std::string root_, mnt_, host_;
  std::vector<std::unique_ptr<Volume>> bricks_;
  std::unique_ptr<Sandbox> sandbox_;
  std::vector<std::string> state_;  // glusterd's tmpfs mounts
  bool mounted_ = false;
};

// A file system at dir() whose files are kept in a directory `kept` of one
// xfs on a loop device.
class OnOneDisk : public ServedFs {
 public:
  OnOneDisk(const std::string& root, const std::string& kept);
  const std::string& dir() const override { return mnt_; }
  std::string kept_dir() const { return disk_->dir() + "/" + kept_; }
  std::vector<std::string> stored_dirs() const override { return {kept_dir()}; }
  void power_cut() override;
  void sync_disks() override { disk_->sync(); }

 protected:
  // Unmounts dir() and ends whatever serves it.
  virtual void stop() = 0;

  std::string root_, mnt_, kept_;
  std::unique_ptr<Volume> disk_;
  bool mounted_ = false;
};

// An sshfs mount of a directory on an xfs, served by the test's own sshd on
// the loopback with keys made by the test.
class Sshfs : public OnOneDisk {
 public:
  explicit Sshfs(const std::string& root);
  ~Sshfs() override { stop(); }

 private:
  void stop() override;
  std::unique_ptr<Sandbox> sandbox_;
};

// An overlayfs whose upper directory is on an xfs.
class Overlay : public OnOneDisk {
 public:
  explicit Overlay(const std::string& root);
  ~Overlay() override { stop(); }

 private:
  void stop() override;
};

}  // namespace zbtest::storage
