// The single tool against zelbrix_mpi over two nodes, at the production
// grid, both on the same GlusterFS volume of the test's cluster of
// namespaces (tests/cluster): the single tool runs on the first compute
// node, the MPI job with R processes over the first two, in paired rounds
// whose order alternates. Every run's outputs and console report are
// checked, by one digest, against a run of the single tool on the local
// disk. As root.
//
//   cluster_bench WORK_DIR [ROUNDS=3] [R=2]
//
// WORK_DIR needs room for the inputs (about 2.2 GB, kept for the next
// invocation) and for the bricks' images, on the disk (about 8 GB, removed
// at the end).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cluster.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using zbtest::cluster::Cluster;

// FNV-1a over every output's name and bytes, in name order, then the
// console report: equal digests, equal runs.
std::uint64_t digest(const std::string& dir, const std::string& report,
                     const std::vector<std::string>& inputs) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&h](const char* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
      h = (h ^ static_cast<unsigned char>(p[k])) * 1099511628211ull;
  };
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n[0] != '.' && std::find(inputs.begin(), inputs.end(), n) == inputs.end())
      names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  std::vector<char> buf(1 << 22);
  for (const std::string& n : names) {
    add(n.data(), n.size() + 1);
    std::ifstream in(dir + "/" + n, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
      add(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
  }
  add(report.data(), report.size());
  return h;
}

// A run directory whose inputs are links to the input set.
void lay_links(const std::string& dir, const std::string& inputs,
               const std::vector<std::string>& names) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const std::string& n : names) fs::create_symlink(inputs + "/" + n, dir + "/" + n);
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The input set on the local disk, made at the first invocation and kept for
// the next; the names of its files.
std::vector<std::string> input_set(const std::string& local) {
  fs::create_directories(local);
  std::vector<std::string> names;
  if (!fs::exists(local + "/stdin.txt")) {
    const auto g = zbtest::run_in(local, {ZELBRIX_GEN, ".", "--seed", "1"}, "");
    if (g.status != 0) throw std::runtime_error("generator: " + g.err);
  }
  for (const auto& e : fs::directory_iterator(local)) names.push_back(e.path().filename().string());
  return names;
}

// The reference: the single tool on the local disk; the digest of its run.
std::uint64_t reference_digest(const std::string& work, const std::string& local,
                               const std::vector<std::string>& names) {
  const std::string ref_dir = work + "/reference";
  lay_links(ref_dir, local, names);
  const auto ref = zbtest::run_in(ref_dir, {ZELBRIX_BIN}, local + "/stdin.txt");
  if (ref.status != 0) throw std::runtime_error("reference run: " + ref.err);
  const std::uint64_t want = digest(ref_dir, ref.out, names);
  fs::remove_all(ref_dir);
  return want;
}

// One run on the cluster, the single tool on the first node or the MPI job
// over the first two, in a fresh run directory on the volume; its time, once
// its outputs are found equal to the reference's.
struct ClusterRun {
  const Cluster& c;
  const std::vector<std::string>& names;
  std::string local, run;
  std::uint64_t want;
  int ranks;

  double operator()(bool mpi) const {
    lay_links(run, "../inputs", names);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> argv =
        mpi ? c.launch(ranks, {0, 1}, {ZELBRIX_MPI_BIN}) : c.enter(0, {ZELBRIX_BIN}, run);
    const zbtest::RunResult r = zbtest::run({.argv = argv,
                                             .dir = run,
                                             .stdin_path = local + "/stdin.txt",
                                             .limit = std::chrono::minutes(30)});
    if (r.timed_out) throw std::runtime_error("a run took 30 minutes");
    const double t = seconds(t0);
    if (r.status != 0) throw std::runtime_error("a run failed: " + r.err);
    const bool same = digest(run, r.out, names) == want;
    std::printf("  %-12s %7.2f s  outputs %s\n", mpi ? "zelbrix_mpi" : "zelbrix", t,
                same ? "as the reference" : "DIFFER");
    std::fflush(stdout);
    if (!same) throw std::runtime_error("outputs differ from the reference");
    return t;
  }
};

void bench_on_cluster(const std::string& work, int rounds, int ranks) {
  const std::string local = work + "/inputs";
  const std::vector<std::string> names = input_set(local);
  const std::uint64_t want = reference_digest(work, local, names);

  const auto t_up = std::chrono::steady_clock::now();
  Cluster c(work + "/cluster", 2, std::uint64_t{4} << 30, zbtest::storage::Volume::kOnDisk);
  const std::string shared = c.dir() + "/inputs";
  fs::create_directories(shared);
  for (const std::string& n : names) fs::copy_file(local + "/" + n, shared + "/" + n);
  c.storage().sync_disks();
  std::printf("cluster up and inputs on the volume in %.1f s\n", seconds(t_up));

  const ClusterRun one{c, names, local, c.dir() + "/run", want, ranks};
  // Paired rounds, the order alternating, so that neither tool always runs
  // on a disk the other has just warmed.
  std::vector<double> ratios;
  for (int k = 0; k < rounds; ++k) {
    std::printf("round %d\n", k + 1);
    double single = 0, mpi = 0;
    if (k % 2 == 0) {
      single = one(false);
      mpi = one(true);
    } else {
      mpi = one(true);
      single = one(false);
    }
    ratios.push_back(single / mpi);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "speed-up of zelbrix_mpi (R = %d over 2 nodes) over zelbrix: median %.2f, from "
      "%.2f to %.2f over %d rounds\n",
      ranks, ratios[ratios.size() / 2], ratios.front(), ratios.back(), rounds);
}

// The bricks' images are on the disk under the work directory: they go
// with the cluster, and the input set stays for another invocation.
int bench(const std::string& work, int rounds, int ranks) {
  try {
    bench_on_cluster(work, rounds, ranks);
  } catch (...) {
    fs::remove_all(work + "/cluster");
    throw;
  }
  fs::remove_all(work + "/cluster");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cluster_bench WORK_DIR [ROUNDS=3] [R=2]\n");
    return 2;
  }
  ::setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
  ::setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
  try {
    return bench(fs::absolute(argv[1]).string(), argc > 2 ? std::atoi(argv[2]) : 3,
                 argc > 3 ? std::atoi(argv[3]) : 2);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cluster_bench: %s\n", e.what());
    return 1;
  }
}
