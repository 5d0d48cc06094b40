// Slurm on the namespace cluster of tests/cluster: munged on every node and
// on the storage node, slurmctld on the storage node (in a UTS namespace of
// its own, as host zbctl), a slurmd on each compute node. The munge key and
// every daemon's state live on tmpfs mounts private to the test (its own
// /run, and each node's); the configuration and the logs are in the test's
// directory. Every daemon is a process of the cluster's sandbox, so it goes
// with the cluster, however the test ends.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "cluster.h"

namespace zbtest::slurm {

// What this machine lacks for Slurm on the cluster, in one line; empty when
// nothing.
std::string missing();

// A job's end as the controller keeps it.
struct JobEnd {
  std::string state;      // COMPLETED, FAILED, TIMEOUT, NODE_FAIL, ...
  int exit_code = -1;     // the batch script's status
  int signal = 0;         // the signal that ended it, 0 when none
  long run_seconds = -1;  // from its start to its end, as the controller counts
  std::string record;     // the whole `scontrol show job` line
};

class Slurm {
 public:
  // The controller and one slurmd on each node of `cluster`, configured in
  // `dir`; a node is declared down after `slurmd_timeout` seconds without
  // an answer. Returns when every node is idle.
  Slurm(cluster::Cluster& cluster, const std::string& dir, int slurmd_timeout);
  Slurm(const Slurm&) = delete;
  Slurm& operator=(const Slurm&) = delete;

  // The variables that make Slurm's commands find this controller.
  const std::string& conf() const { return conf_; }
  // How long the controller lets a job's processes take after SIGTERM.
  static constexpr int kKillWait = 5;

  // sbatch with `args` and the script, with `env` added to this process's
  // environment (which the job inherits): the job's number.
  std::string submit(const std::vector<std::string>& args, const std::string& script,
                     const std::vector<std::string>& env = {});
  // Waits for the job's end for at most `limit`; its state then (JobState
  // empty when it did not end).
  JobEnd wait_end(const std::string& job, std::chrono::seconds limit);

 private:
  JobEnd read_job(const std::string& job);

  cluster::Cluster& cluster_;
  std::string dir_, conf_;
};

}  // namespace zbtest::slurm
