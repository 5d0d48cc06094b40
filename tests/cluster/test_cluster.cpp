// The MPI tool with its processes on several nodes that talk over TCP only,
// its run directory on a GlusterFS volume that every node mounts, each run
// compared against the single tool's on the same inputs:
//   - every output, the console report and the completion line the same
//     bytes, the line printed once, at any number of processes and nodes;
//   - the completion line means every output is on the storage node's
//     disks (a power cut of both bricks at that line), and the program
//     without the wait fails that check;
//   - a node that dies, or a write that fails on one node, ends the job
//     without the completion line, leaves nothing damaged, and a rerun in
//     the same directory succeeds.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "cluster.h"
#include "statements.h"
#include "storage_run.h"
#include "tool_run.h"

namespace zbtest::cluster {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kCompletion = " FINISH DECOMPOSITION";

std::vector<int> first_nodes(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) v[static_cast<std::size_t>(k)] = k;
  return v;
}

class OnACluster : public ::testing::Test {
 protected:
  void SetUp() override {
    ZBTEST_REQUIRE("a cluster", missing());
    // Open MPI refuses to start as root without these.
    ::setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    ::setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    fs::create_directories(dir_.file("inputs"));
    ref_ = storage::make_reference(ZELBRIX_SMALL_GEN, ZELBRIX_SMALL_BIN, dir_.file("inputs"),
                                   dir_.file("reference"));
    fs::remove_all(dir_.file("reference"));
  }

  Cluster& build(int nodes) {
    const auto t0 = std::chrono::steady_clock::now();
    cluster_ = std::make_unique<Cluster>(dir_.file("cluster"), nodes);
    std::printf("[cluster] %d nodes up in %.1f s\n", nodes, seconds_since(t0));
    return *cluster_;
  }

  // A run directory on the volume, with the inputs in it.
  std::string run_dir(const std::string& name) {
    const std::string d = cluster_->dir() + "/" + name;
    fs::create_directories(d);
    storage::lay_inputs(ref_, d);
    cluster_->storage().sync_disks();  // the run starts from stable storage
    return d;
  }

  // Where the bricks keep a run directory, after a power cut; the copies
  // that the cut took away are named in `lost`.
  std::vector<std::string> stored(const std::string& name, std::string& lost) {
    std::vector<std::string> v;
    for (const std::string& b : cluster_->storage().stored_dirs()) {
      if (fs::is_directory(b + "/" + name)) {
        v.push_back(b + "/" + name);
      } else {
        lost += b + "/" + name + ": gone\n";
      }
    }
    return v;
  }

  // Every output of the run in `name` on the bricks, after a power cut.
  std::string check_stored(const std::string& name, const RunResult& r) {
    std::string lost;
    const auto dirs = stored(name, lost);
    return lost + storage::check_complete(ref_, dirs, r);
  }

  Child start(int ranks, const std::vector<int>& nodes, const std::vector<std::string>& program,
              const std::string& dir) {
    return Child({.argv = cluster_->launch(ranks, nodes, program),
                  .dir = dir,
                  .stdin_path = ref_.inputs + "/stdin.txt"});
  }

  RunResult run(int ranks, const std::vector<int>& nodes, const std::vector<std::string>& program,
                const std::string& dir) {
    Child job = start(ranks, nodes, program, dir);
    if (!job.wait_for(120s)) ADD_FAILURE() << "the job did not end within 120 s";
    return job.result();
  }

  TempDir dir_{"cluster"};
  storage::Reference ref_;
  std::unique_ptr<Cluster> cluster_;
};

// R processes over N nodes, spread a node at a time; each process notes
// the node it ran on. Then the power cut of the storage node the moment the
// last job has printed its completion line.
TEST_F(OnACluster, SameBytesAsTheSingleToolAndNothingLostAtAPowerCut) {
  build(3);
  const std::string hosts = dir_.file("hosts");
  const struct { int ranks, nodes; } shapes[] = {{2, 2}, {3, 2}, {4, 2}, {3, 3}, {4, 3}};
  std::string last;
  RunResult r;
  for (const auto& s : shapes) {
    char name[16];
    std::snprintf(name, sizeof name, "r%dn%d", s.ranks, s.nodes);
    SCOPED_TRACE(name);
    fs::remove_all(hosts);
    fs::create_directories(hosts);
    const std::string d = run_dir(name);
    const auto t0 = std::chrono::steady_clock::now();
    r = run(s.ranks, first_nodes(s.nodes),
            {"/bin/sh", "-c",
             "hostname >" + hosts + "/$OMPI_COMM_WORLD_RANK; exec " ZELBRIX_SMALL_MPI_BIN},
            d);
    std::printf("[cluster] %d processes over %d nodes: %.1f s\n", s.ranks, s.nodes,
                seconds_since(t0));
    std::set<std::string> on;
    for (const auto& e : fs::directory_iterator(hosts)) on.insert(read_file(e.path().string()));
    EXPECT_EQ(static_cast<int>(on.size()), s.nodes) << "the processes ran on fewer nodes";
    EXPECT_EQ(count_of(r.out, kCompletion), 1) << r.out;
    last = name;
    if (&s != &shapes[std::size(shapes) - 1]) {
      EXPECT_EQ(storage::check_complete(ref_, d, r), "");
    }
  }
  cluster_->storage().power_cut();
  EXPECT_EQ(check_stored(last, r), "") << "after the power cut";
}

#ifdef ZELBRIX_SMALL_MPI_NOWAIT_BIN
// The control: the program without the wait, started the same way, loses
// outputs to the same power cut.
TEST_F(OnACluster, WithoutTheWaitAPowerCutLosesOutputs) {
  build(2);
  const std::string d = run_dir("nowait");
  const RunResult r = run(2, {0, 1}, {ZELBRIX_SMALL_MPI_NOWAIT_BIN}, d);
  ASSERT_EQ(storage::check_complete(ref_, d, r), "") << "before the power cut";
  cluster_->storage().power_cut();
  const std::string p = check_stored("nowait", r);
  EXPECT_GT(count_of(p, "\n"), 0);
  std::printf("[cluster] no wait, power cut at the completion line: %ld problems, first:\n%s\n",
              count_of(p, "\n"), p.substr(0, p.find('\n')).c_str());
}
#endif

// Failures on one node of three, each followed by a rerun in the same
// directory: a write that fails, then the death of a node.
TEST_F(OnACluster, FailureOnOneNodeThenARerun) {
  build(3);
  const std::vector<std::string> tool{ZELBRIX_SMALL_MPI_BIN};
  {
    SCOPED_TRACE("a full device seen by one node");
    // Of three processes, the second (on the second node) writes tasks 8 to
    // 15. That node alone sees a full device at one of its files; the
    // single tool meets the same at the same file.
    const std::string at = "const.0010";
    const RunResult want =
        storage::run_single_at_full_device(ZELBRIX_SMALL_BIN, ref_, at, dir_.path);
    ASSERT_EQ(want.status, 127) << want.err;
    const std::string d = run_dir("full");
    write_file(d + "/" + at, "");
    cluster_->on_node(1, {"mount", "--bind", "/dev/full", d + "/" + at});
    const RunResult r = run(3, {0, 1, 2}, tool, d);
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.err, want.err);
    EXPECT_EQ(r.out, want.out);
    EXPECT_FALSE(fs::exists(d + "/" + kServerOut.name));
    cluster_->on_node(1, {"umount", d + "/" + at});
    EXPECT_EQ(storage::check_complete(ref_, d, run(3, {0, 1, 2}, tool, d)), "") << "the rerun";
  }
  {
    SCOPED_TRACE("a node dies");
    // The third process (on the third node) writes tasks 16 to 23: it stops
    // as it is about to open the first file of its second task, and its
    // node dies there.
    const std::string at = ref_.order.at(1 + 6 * 17);
    const std::string paused = dir_.file("paused"), go = dir_.file("go");
    ASSERT_EQ(::mkfifo(paused.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    const int from_tool = ::open(paused.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int to_tool = ::open(go.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(from_tool, 0);
    ASSERT_GE(to_tool, 0);
    const std::string d = run_dir("death");
    Child job = start(3, {0, 1, 2},
                      {"/bin/sh", "-c",
                       "if [ \"$OMPI_COMM_WORLD_RANK\" = 2 ]; then exec 5>" + paused + " 6<" + go +
                           "; export LD_PRELOAD=" ZELBRIX_TOOL_HOOKS " ZBTEST_PAUSE_AT=" + at +
                           " ZBTEST_PAUSE_FDS=5,6; fi; exec " ZELBRIX_SMALL_MPI_BIN},
                      d);
    pollfd p{from_tool, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the third process never reached " << at;
    const auto t0 = std::chrono::steady_clock::now();
    cluster_->kill_node(2);
    ASSERT_TRUE(job.wait_for(60s)) << "the job still runs 60 s after its node died";
    const RunResult& r = job.result();
    std::printf("[cluster] a node died at %s: the job ended %.1f s later, status %d\n%s",
                at.c_str(), seconds_since(t0), r.status, r.err.c_str());
    ::close(from_tool);
    ::close(to_tool);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find(kCompletion), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(d + "/" + kServerOut.name));
    // Every output there is its reference or a beginning of it; the dead
    // node's first task, closed before it died, is whole.
    for (const auto& e : fs::directory_iterator(d)) {
      const std::string n = e.path().filename().string();
      if (ref_.files.count(n) == 0) continue;
      const std::string got = read_file(e.path().string()), &want = ref_.files.at(n);
      EXPECT_TRUE(got.size() <= want.size() && want.compare(0, got.size(), got) == 0)
          << n << ": " << got.size() << " bytes, not a prefix of its reference";
    }
    for (std::size_t k = 1 + 6 * 16; k < 1 + 6 * 17; ++k) {
      const std::string& n = ref_.order[k];
      EXPECT_EQ(read_file(d + "/" + n), ref_.files.at(n)) << n;
    }
    // The scheduler's rerun leaves the dead node out.
    EXPECT_EQ(storage::check_complete(ref_, d, run(3, {0, 1}, tool, d)), "") << "the rerun";
  }
}

}  // namespace
}  // namespace zbtest::cluster
