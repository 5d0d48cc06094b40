// A small cluster on this machine, made of Linux namespaces, for the MPI
// tool across nodes on a shared file system.
//
// Compute nodes and a storage node each have an address of their own on a
// private subnet, and are joined by veth pairs to a bridge that lives in a
// switch namespace of its own. The storage node is the test process's own
// network namespace (the GlusterFS fixture's sandbox): it runs the test's
// glusterd and serves a distributed volume of two bricks, each an xfs on a
// loop device. Each compute node is a network, mount and UTS namespace of
// its own, with a host name of its own, and mounts the volume through the
// FUSE client over the network, at the same path as the test sees it.
// Open MPI starts jobs across the compute nodes from a hostfile; its
// launcher agent is a script that enters a node's namespaces with nsenter,
// so no ssh is needed, and the job talks over TCP on the subnet only.
//
// Every process of the cluster belongs to the sandbox's PID namespace, and
// every namespace, mount and loop device to the test process or to one of
// those processes: all of it goes with the test, however it ends. Nothing
// is made in the host's own network namespace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/served.h"
#include "storage/storage_run.h"

namespace zbtest::cluster {

// What this machine lacks for a cluster, in one line; empty when nothing.
std::string missing();

// A process that holds a node's namespaces: its number as the test sees
// it, for nsenter, and as the sandbox sees it, for `ip`, which runs there.
struct Holder {
  pid_t pid = -1;
  std::string in_sandbox;
};

class Cluster {
 public:
  // `nodes` compute nodes and the storage node, under `root` (created);
  // the bricks as storage::Gluster makes them.
  Cluster(const std::string& root, int nodes, std::uint64_t brick_bytes = 300 << 20,
          std::uint64_t backing = 0);
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // The volume: the same path on every node and in the test.
  const std::string& dir() const { return gluster_->dir(); }
  storage::Gluster& storage() { return *gluster_; }
  int nodes() const { return static_cast<int>(nodes_.size()); }
  std::string host_name(int node) const { return "zbnode" + std::to_string(node); }
  // The node's address on the cluster's subnet; the storage node's (this
  // process's network namespace); the subnet, as Open MPI takes it.
  std::string address(int node) const;
  static std::string storage_address();
  static std::string subnet();

  // The launcher's command: `ranks` processes of `program` over the nodes
  // given, spread over them a process at a time in the order given.
  std::vector<std::string> launch(int ranks, const std::vector<int>& nodes,
                                  const std::vector<std::string>& program) const;

  // The command that runs `argv` in the node's namespaces, in `dir` there
  // (the root of its mount namespace when none).
  std::vector<std::string> enter(int node, const std::vector<std::string>& argv,
                                 const std::string& dir = "") const;
  // Runs `argv` in the node's namespaces to its end; throws when it fails.
  std::string on_node(int node, const std::vector<std::string>& argv) const {
    return storage::run_program(enter(node, argv));
  }

  // Every process of the node killed (SIGKILL) at once, as a node dies:
  // its MPI processes, its launcher daemon and its file-system client.
  void kill_node(int node);
  // The node's link to the switch taken down: a network partition.
  void link_down(int node);

 private:
  std::string network();

  std::string root_, nsenter_, ip_;
  Holder switch_;
  std::vector<Holder> nodes_;
  std::unique_ptr<storage::Gluster> gluster_;
};

// How often `what` occurs in `text`.
long count_of(const std::string& text, const std::string& what);
// The seconds since `t0`.
double seconds_since(std::chrono::steady_clock::time_point t0);

}  // namespace zbtest::cluster
