// The shipped job script (examples/slurm/zelbrix.sbatch) submitted with
// sbatch to a Slurm controller with a slurmd on each node of the namespace
// cluster, its run directory on the cluster's GlusterFS volume, and srun
// launching the MPI tool through PMIx. The end of every job is read from
// the controller, as an operator or a workflow manager reads it:
//   - normal runs at 2 and 4 processes over 2 nodes: COMPLETED, status 0,
//     the build's identity first, the single tool's bytes and console
//     report, the completion line once;
//   - a write that fails on one node: FAILED, status 127, the report once;
//   - a time limit reached mid-run: TIMEOUT, no completion line and no
//     dgnsserver.dat, then a resubmission in the same directory completes;
//   - a node cut off mid-run under a time limit: TIMEOUT, not a hang;
//   - a node lost mid-run: a failed state, then a resubmission on the node
//     left completes.
// A process is held mid-run by the test hooks, at a file of its second task.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cluster.h"
#include "slurm.h"
#include "statements.h"
#include "storage_run.h"
#include "tool_run.h"

namespace zbtest::slurm {
namespace {

using cluster::count_of;
using cluster::seconds_since;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The line that says a run is complete, and nothing else does.
const char* const kCompletion = " FINISH DECOMPOSITION";

// A job as submitted: its number and where its two streams go.
struct Job {
  std::string id, out, err;
};

class UnderSlurm : public ::testing::Test {
 protected:
  void SetUp() override {
    ZBTEST_REQUIRE("Slurm on a cluster", missing());
    // The programs as the job script finds them on the path: the MPI tool
    // of the small grid under the installed name.
    const std::string bin = dir_.file("bin");
    fs::create_directories(bin);
    fs::create_symlink(ZELBRIX_SMALL_MPI_BIN, bin + "/zelbrix_mpi");
    fs::create_symlink(ZELBRIX_INSPECT, bin + "/zelbrix-inspect");
    fs::create_symlink(ZELBRIX_VERIFY, bin + "/zelbrix-verify");
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    // The MPI processes talk over the cluster's subnet only.
    ::setenv("OMPI_MCA_btl", "self,tcp", 1);
    ::setenv("OMPI_MCA_btl_tcp_if_include", cluster::Cluster::subnet().c_str(), 1);
    const std::string inputs = dir_.file("inputs");
    fs::create_directories(inputs);
    ref_ = storage::make_reference(ZELBRIX_SMALL_GEN, ZELBRIX_SMALL_BIN, inputs,
                                   dir_.file("reference"));
    hold_ = dir_.file("hold");
    ASSERT_EQ(::mkfifo(hold_.c_str(), 0600), 0);
  }

  void start(int nodes, int slurmd_timeout) {
    const auto t0 = std::chrono::steady_clock::now();
    cluster_ = std::make_unique<cluster::Cluster>(dir_.file("cluster"), nodes);
    slurm_ = std::make_unique<Slurm>(*cluster_, dir_.file("slurm"), slurmd_timeout);
    std::printf("[slurm] %d nodes and Slurm up in %.1f s\n", nodes, seconds_since(t0));
  }

  std::string run_dir(const std::string& name) {
    const std::string d = cluster_->dir() + "/" + name;
    fs::create_directories(d);
    storage::lay_inputs(ref_, d);
    cluster_->storage().sync_disks();
    return d;
  }

  // The shipped script on `ranks` processes over the nodes named, in `d`.
  Job submit(const std::string& name, const std::string& d, int ranks,
             const std::vector<int>& nodes, const std::string& time = "5",
             const std::vector<std::string>& env = {}) {
    std::string list;
    for (int k : nodes) {
      if (!list.empty()) list += ',';
      list += cluster_->host_name(k);
    }
    Job j;
    j.out = dir_.file(name + ".out");
    j.err = dir_.file(name + ".err");
    j.id = slurm_->submit(
        {"--chdir=" + d, "--job-name=" + name, "--nodes=" + std::to_string(nodes.size()),
         "--ntasks=" + std::to_string(ranks), "--nodelist=" + list, "--time=" + time,
         "--output=" + j.out, "--error=" + j.err},
        ZELBRIX_SBATCH, env);
    return j;
  }

  // The environment that holds the process that opens `at` there, for ever
  // unless `go` (a FIFO) is written to; `held` gets a byte when it stops.
  std::vector<std::string> hold_at(const std::string& at, const std::string& held,
                                   const std::string& go = "") {
    return {"LD_PRELOAD=" ZELBRIX_TOOL_HOOKS, "ZBTEST_PAUSE_AT=" + at,
            "ZBTEST_PAUSE_FILES=" + held + "," + (go.empty() ? hold_ : go)};
  }

  static void wait_for(const std::string& held, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      struct stat st {};
      if (::stat(held.c_str(), &st) == 0 && st.st_size > 0) return;
      if (std::chrono::steady_clock::now() > end) {
        throw std::runtime_error("no process stopped at the hold (" + held + ")");
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  // The job's end, with its two streams, as the controller and the job's
  // files tell it; the time from submission to the end is printed.
  JobEnd finish(const Job& j, std::chrono::seconds limit, std::string& out, std::string& err) {
    const auto t0 = std::chrono::steady_clock::now();
    const JobEnd e = slurm_->wait_end(j.id, limit);
    out = read_file(j.out);
    err = read_file(j.err);
    std::printf(
        "[slurm] job %s (%s): %s, exit code %d, signal %d, run time %ld s, seen %.1f s "
        "after the wait began\n",
        j.id.c_str(), fs::path(j.out).stem().c_str(),
        e.state.empty() ? "still running" : e.state.c_str(), e.exit_code, e.signal, e.run_seconds,
        seconds_since(t0));
    return e;
  }

  // What the tool printed: the job's output after the script's own lines,
  // which are the build's identity and the job's line.
  static std::string tool_out(const std::string& out) {
    const std::size_t job = out.find("\njob ");
    if (job == std::string::npos) return out;
    const std::size_t eol = out.find('\n', job + 1);
    return eol == std::string::npos ? "" : out.substr(eol + 1);
  }

  // A normal run's job: COMPLETED with status 0, the identity first, every
  // output and the console report the single tool's.
  void expect_complete(const Job& j, const std::string& d) {
    std::string out, err;
    const JobEnd e = finish(j, 120s, out, err);
    EXPECT_EQ(e.state, "COMPLETED") << e.record << "\n" << out << err;
    EXPECT_EQ(e.exit_code, 0);
    EXPECT_EQ(out.rfind(dir_.file("bin") + "/zelbrix_mpi\n  version ", 0), 0u) << out;
    EXPECT_NE(out.find("\n  grid im=9 jm=9 nm=6 lm=3 ilm=5 jlm=5 ixm=2 jym=2\n"), std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, kCompletion), 1) << out;
    std::printf("[slurm] its output:\n%s", out.c_str());
    RunResult r;
    r.status = e.exit_code;
    r.out = tool_out(out);
    r.err = err;
    EXPECT_EQ(storage::check_complete(ref_, d, r), "") << out << err;
  }

  TempDir dir_{"slurm"};
  storage::Reference ref_;
  std::string hold_;
  std::unique_ptr<cluster::Cluster> cluster_;
  std::unique_ptr<Slurm> slurm_;
};

// Whether every line of `report` is a line of `stream`, in the same order.
// srun forwards a process's error stream in pieces of its own choosing and
// may put a line of its own between two of them ("Job step aborted"), so a
// whole report need not lie in one stretch of the job's stream.
bool has_lines_in_order(const std::string& stream, const std::string& report) {
  std::istringstream in(stream), want(report);
  std::string line, have;
  while (std::getline(want, line)) {
    do {
      if (!std::getline(in, have)) return false;
    } while (have != line);
  }
  return true;
}

// Three jobs at once on two nodes: R = 2 and R = 4, and R = 2 where the
// second node alone sees a full device at one of the files its process
// writes (tasks 12 to 23); the single tool meets the same at the same file.
TEST_F(UnderSlurm, NormalRunsAndAWriteFailure) {
  const std::string at = "const.0014";
  const RunResult want = storage::run_single_at_full_device(ZELBRIX_SMALL_BIN, ref_, at, dir_.path);
  ASSERT_EQ(want.status, 127) << want.err;

  start(2, 300);
  const std::string r2 = run_dir("r2"), r4 = run_dir("r4"), full = run_dir("full");
  write_file(full + "/" + at, "");
  cluster_->on_node(1, {"mount", "--bind", "/dev/full", full + "/" + at});
  const Job j2 = submit("r2", r2, 2, {0, 1});
  const Job j4 = submit("r4", r4, 4, {0, 1});
  const Job jf = submit("full", full, 2, {0, 1});
  {
    SCOPED_TRACE("R = 2");
    expect_complete(j2, r2);
  }
  {
    SCOPED_TRACE("R = 4");
    expect_complete(j4, r4);
  }
  {
    SCOPED_TRACE("a full device on one node");
    std::string out, err;
    const JobEnd e = finish(jf, 120s, out, err);
    EXPECT_EQ(e.state, "FAILED") << e.record;
    EXPECT_EQ(e.exit_code, 127) << e.record;
    const std::string first = want.err.substr(0, want.err.find('\n') + 1);
    EXPECT_EQ(count_of(out + err, first), 1) << out << err;
    EXPECT_TRUE(has_lines_in_order(err, want.err)) << "the report is not whole:\n" << err;
    EXPECT_EQ(out.find(kCompletion), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(full + "/" + kServerOut.name));
    std::printf("[slurm] the job's error stream:\n%s", err.c_str());
  }
}

// Two jobs under a one-minute limit, each with a process held at its second
// task on the second node of its pair: one is left to reach the limit; the
// other's node is cut off from the network, then let go. Both end by the
// limit. Then the first is submitted again in its directory.
TEST_F(UnderSlurm, TimeLimitReachedAndANodeCutOff) {
  // The controller must not declare the cut-off node down before the limit:
  // the limit falls 60 to 90 s after the start (limits are looked at every
  // 30 s), the node goes down no sooner than 120 s after it was cut off,
  // which is after the start. Any longer only lengthens the wait for the
  // cut-off job's end, which comes when its node is down.
  start(3, 120);
  const std::string limit = run_dir("limit"), cut = run_dir("cut");
  const std::string held_limit = dir_.file("held_limit"), held_cut = dir_.file("held_cut");
  const std::string go = dir_.file("go_cut");
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  const std::string at = ref_.order.at(1 + 6 * 13);  // vrbls01.0013: rank 1's second task
  const Job jl = submit("limit", limit, 2, {0, 1}, "1", hold_at(at, held_limit));
  const Job jc = submit("cut", cut, 2, {0, 2}, "1", hold_at(at, held_cut, go));
  wait_for(held_cut, 120s);
  cluster_->link_down(2);
  {
    const int g = ::open(go.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(g, 0);
    ASSERT_EQ(::write(g, "g", 1), 1);
    ::close(g);
  }
  wait_for(held_limit, 60s);
  // The limit is a minute; the controller looks at limits every 30 s and
  // gives the processes KillWait after SIGTERM.
  const long bound = 60 + 30 + Slurm::kKillWait + 10;
  auto expect_timeout = [&](const Job& j, const std::string& d) {
    std::string out, err;
    const JobEnd e = finish(j, 300s, out, err);
    EXPECT_EQ(e.state, "TIMEOUT") << e.record;
    EXPECT_LE(e.run_seconds, bound) << e.record;
    EXPECT_EQ(out.find(kCompletion), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(d + "/" + kServerOut.name));
    std::printf("[slurm] its error stream:\n%s", err.c_str());
  };
  expect_timeout(jl, limit);
  {
    SCOPED_TRACE("the resubmission");
    expect_complete(submit("limit_again", limit, 2, {0, 1}), limit);
  }
  SCOPED_TRACE("a node cut off");
  expect_timeout(jc, cut);
}

// A node dies while its process is held at its second task: its slurmd, the
// job's processes there and its file-system client are killed at once. The
// job fails; submitted again on the node left, it completes.
TEST_F(UnderSlurm, NodeLostThenResubmittedOnTheNodeLeft) {
  // The controller declares the node down soon after its last answer.
  start(2, 20);
  const std::string d = run_dir("lost"), held = dir_.file("held_lost");
  // Without the requeue Slurm does by default, which would keep the job
  // waiting for its second node, so that its end shows.
  std::vector<std::string> env = hold_at(ref_.order.at(1 + 6 * 13), held);
  env.push_back("SBATCH_NO_REQUEUE=1");
  const Job j = submit("lost", d, 2, {0, 1}, "5", env);
  wait_for(held, 120s);
  cluster_->kill_node(1);
  {
    std::string out, err;
    const JobEnd e = finish(j, 120s, out, err);
    EXPECT_TRUE(e.state == "NODE_FAIL" || e.state == "FAILED") << e.record;
    EXPECT_EQ(out.find(kCompletion), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(d + "/" + kServerOut.name));
    std::printf("[slurm] the lost node's job, its error stream:\n%s", err.c_str());
  }
  expect_complete(submit("lost_again", d, 2, {0}), d);
}

}  // namespace
}  // namespace zbtest::slurm
