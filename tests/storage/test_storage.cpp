// The tool's two promises on real file systems, with real failures made by
// the kernel, each run compared against a fault-free run of the same inputs:
//   - a failure is reported exactly, and nothing written before it is lost
//     or damaged (a full disk, a device that fails at writeback);
//   - the completion line means every output is on stable storage (a power
//     cut at the completion line, or a crash mid-run and a rerun).
// The file systems are ext4, xfs and btrfs on loop devices whose images live
// in a tmpfs, and tmpfs itself for the full disk; then the file systems that
// clusters and containers keep their runs on, each with its servers started
// by the test: GlusterFS and sshfs through FUSE, and overlayfs, all over xfs.
//
// The tool without the wait (bench/zelbrix_nowait), run through the same
// checks, must fail them: the checks can see the failures they guard.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "served.h"
#include "storage_run.h"
#include "streams.h"
#include "tool_run.h"

namespace zbtest::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kMiB = 1 << 20;

// Image sizes: about the smallest each mkfs accepts.
std::uint64_t image_bytes(Fs f) {
  switch (f) {
    case Fs::xfs: return 300 * kMiB;
    case Fs::btrfs: return 128 * kMiB;
    default: return 64 * kMiB;
  }
}

std::uint64_t total_bytes(const Reference& ref) {
  std::uint64_t n = 0;
  for (const auto& [name, bytes] : ref.files) n += bytes.size();
  return n;
}

// The tool on the small grid, single or as an MPI job of two processes.
std::vector<std::string> small_tool(bool mpi, const char* program = ZELBRIX_SMALL_BIN) {
  if (!mpi) return {program};
#ifdef ZELBRIX_SMALL_MPI_BIN
  std::vector<std::string> argv{ZELBRIX_MPIEXEC};
  std::istringstream flags(ZELBRIX_MPIEXEC_FLAGS);
  for (std::string f; flags >> f;) argv.push_back(f);
  argv.insert(argv.end(), {"-n", "2", ZELBRIX_SMALL_MPI_BIN});
  return argv;
#else
  return {};
#endif
}

// One test's place: the reference run beside the file system, the tool's
// streams outside it.
template <class Kind>
class RunsOn : public ::testing::Test {
 protected:
  virtual Kind kind() const = 0;

  void SetUp() override {
    ZBTEST_REQUIRE_STORAGE(kind());
    fs::create_directories(dir_.file("inputs"));
    ref_ = make_reference(ZELBRIX_SMALL_GEN, ZELBRIX_SMALL_BIN, dir_.file("inputs"),
                          dir_.file("reference"));
    fs::remove_all(dir_.file("reference"));
  }

  TempDir dir_{"storage"};
  Reference ref_;
};

class Storage : public RunsOn<Fs>, public ::testing::WithParamInterface<Fs> {
 protected:
  Fs kind() const override { return GetParam(); }

  Volume& volume(std::uint64_t bytes = 0, std::uint64_t backing = 0) {
    vol_.reset();
    fs::remove_all(dir_.file("vol"));
    vol_ = std::make_unique<Volume>(GetParam(), dir_.file("vol"),
                                    bytes != 0 ? bytes : image_bytes(GetParam()), backing);
    lay_inputs(ref_, vol_->dir());
    return *vol_;
  }

  RunResult run(const std::vector<std::string>& argv, const std::string& kill_at = "") {
    return run_tool(argv, vol_->dir(), ref_, kill_at);
  }

  // The failed writeback: the image's tmpfs has room for about half the
  // outputs when the run starts.
  std::string failed_writeback(const std::vector<std::string>& argv) {
    volume().starve_backing(total_bytes(ref_) / 2);
    const RunResult r = run(argv);
    int err = 0;
    const std::string p =
        check_failed_writeback(ref_, vol_->dir(), r, err, argv.size() > 1 ? 2 : 1);
    std::printf("[storage] %s, %s, failed writeback:\n%s", fs_name(GetParam()), argv[0].c_str(),
                r.err.c_str());
    return p;
  }

  // The power cut the moment the tool has ended with its completion line.
  std::string power_cut_at_completion(const std::vector<std::string>& argv) {
    volume();
    const RunResult r = run(argv);
    vol_->power_cut();
    return check_complete(ref_, vol_->dir(), r);
  }

  std::unique_ptr<Volume> vol_;
};

// The first lines of a list of problems, for the log.
std::string first_lines(const std::string& p, int n = 6) {
  std::size_t at = 0;
  for (int k = 0; k < n && at != std::string::npos; ++k) {
    at = p.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return p;
  return p.substr(0, at) + "... (" + std::to_string(std::count(p.begin(), p.end(), '\n')) +
         " lines in all)\n";
}

std::string fs_label(const ::testing::TestParamInfo<Fs>& info) { return fs_name(info.param); }

// ---------------------------------------------------------------------------
// A full disk, on tmpfs: its size is counted in pages of file data, so the
// failure lands exactly where it is aimed.

class DiskFull : public Storage {};

TEST_P(DiskFull, OnTmpfsWhereAimed) {
  auto pages = [](std::uint64_t bytes) { return (bytes + kPage - 1) / kPage; };
  std::uint64_t inputs = 0;
  for (const auto& e : fs::directory_iterator(ref_.inputs)) inputs += pages(fs::file_size(e));
  // Pages of the outputs before output k.
  auto before = [&](const std::string& name) {
    std::uint64_t n = inputs;
    for (const std::string& o : ref_.order) {
      if (o == name) break;
      n += pages(ref_.files.at(o).size());
    }
    return n;
  };
  const struct {
    const char* aim;
    std::uint64_t pages;
    const char* lands;
  } cases[] = {
      {"inside the dump", inputs + 1, "SICE_ZELBRIX.txt at byte 4096"},
      {"a task file before its first record", before("const.0003"),
       "const.0003 at the edge of record 1 (byte 0)"},
      {"inside a record of a task file", before("const.0005") + 2,
       "const.0005 inside record 41 (byte 8192)"},
      {"inside a record of another task file", before("sfckiv3.0010") + 1,
       "sfckiv3.0010 inside record 17 (byte 4096)"},
      {"the server file", before(kServerOut.name),
       "dgnsserver.dat at the edge of record 1 (byte 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aim);
    volume(c.pages * kPage);
    const RunResult r = run(small_tool(false));
    std::string where;
    EXPECT_EQ(check_disk_full(ref_, vol_->dir(), r, where), "");
    EXPECT_EQ(where, c.lands);
    std::printf("[storage] tmpfs, disk full %s: %s\n", c.aim, where.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, DiskFull, ::testing::Values(Fs::tmpfs), fs_label);

// On the file systems on devices, the free space left is swept from a few
// blocks to all but a few blocks of what the outputs need; where each run
// fails depends on the file system's own accounting and is printed.
class DiskFullSwept : public Storage {};

TEST_P(DiskFullSwept, EveryFailureExact) {
  const std::uint64_t total = total_bytes(ref_);
  const std::uint64_t sizes[] = {2 * kPage, total / 4, total / 2, total / 2 + 3 * kPage / 2,
                                 total - 4 * kPage};
  int in_tasks = 0;
  for (std::uint64_t free_bytes : sizes) {
    SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
    volume().leave_free(free_bytes);
    const RunResult r = run(small_tool(false));
    std::string where;
    const std::string p = check_disk_full(ref_, vol_->dir(), r, where);
    EXPECT_EQ(p, "");
    if (where.find(".00") != std::string::npos) ++in_tasks;
    std::printf("[storage] %s, disk full with %llu bytes free: %s\n", fs_name(GetParam()),
                static_cast<unsigned long long>(free_bytes), where.c_str());
  }
  EXPECT_GE(in_tasks, 2) << "the sweep should land in the task files";
}

// ---------------------------------------------------------------------------
// Writeback that fails, the power cut at the completion line, and a crash in
// the middle of a run followed by a rerun in the same directory.

class OnDevice : public Storage {};

TEST_P(OnDevice, FailedWritebackIsReported) { EXPECT_EQ(failed_writeback(small_tool(false)), ""); }

TEST_P(OnDevice, PowerCutAtTheCompletionLine) {
  EXPECT_EQ(power_cut_at_completion(small_tool(false)), "");
}

TEST_P(OnDevice, CrashThenRerun) {
  // A task chosen per file system, each file of another kind.
  const char* at = GetParam() == Fs::ext4  ? "const.0007"
                   : GetParam() == Fs::xfs ? "sfckiv3.0012"
                                           : "vrbls01.0020";
  volume();
  const RunResult killed = run(small_tool(false), at);
  ASSERT_EQ(killed.status, -1) << "the tool was not killed at " << at << "\n" << killed.err;
  vol_->power_cut();
  const RunResult rerun = run(small_tool(false));
  EXPECT_EQ(check_complete(ref_, vol_->dir(), rerun), "");
  vol_->power_cut();
  EXPECT_EQ(check_complete(ref_, vol_->dir(), rerun), "") << "after a power cut at its end";
}

#ifdef ZELBRIX_SMALL_MPI_BIN
TEST_P(OnDevice, MpiFailedWritebackIsReported) {
  EXPECT_EQ(failed_writeback(small_tool(true)), "");
}

TEST_P(OnDevice, MpiPowerCutAtTheCompletionLine) {
  EXPECT_EQ(power_cut_at_completion(small_tool(true)), "");
}
#endif

#ifdef ZELBRIX_SMALL_NOWAIT_BIN
// The control: without the wait, the same checks must fail.
TEST_P(OnDevice, WithoutTheWaitTheChecksFail) {
  const std::vector<std::string> nowait{ZELBRIX_SMALL_NOWAIT_BIN};
  const std::string writeback = failed_writeback(nowait);
  EXPECT_NE(writeback, "");
  std::printf("[storage] %s, no wait, failed writeback:\n%s", fs_name(GetParam()),
              first_lines(writeback).c_str());
  const std::string cut = power_cut_at_completion(nowait);
  EXPECT_NE(cut, "");
  std::printf("[storage] %s, no wait, power cut at the completion line:\n%s", fs_name(GetParam()),
              first_lines(cut).c_str());
}
#endif

const Fs kDeviceFs[] = {Fs::ext4, Fs::xfs, Fs::btrfs};
INSTANTIATE_TEST_SUITE_P(Fs, DiskFullSwept, ::testing::ValuesIn(kDeviceFs), fs_label);
INSTANTIATE_TEST_SUITE_P(Fs, OnDevice, ::testing::ValuesIn(kDeviceFs), fs_label);

// ---------------------------------------------------------------------------
// Served file systems: the power cut of the machine that keeps the files, at
// the completion line. Over a network the range writeback and the flush of
// the file system stop in the client's page cache; only a sync of each file
// reaches the server's disk.

class ServedBase : public RunsOn<Served> {
 protected:
  ServedFs& served(Served s) {
    srv_.reset();
    srv_ = make_served(s, dir_.file("served"));
    lay_inputs(ref_, srv_->dir());
    srv_->sync_disks();
    return *srv_;
  }

  std::string power_cut_at_completion(Served s, const std::vector<std::string>& argv) {
    served(s);
    const RunResult r = run_tool(argv, srv_->dir(), ref_);
    srv_->power_cut();
    return check_complete(ref_, srv_->stored_dirs(), r);
  }

  std::unique_ptr<ServedFs> srv_;
};

class OnServed : public ServedBase, public ::testing::WithParamInterface<Served> {
 protected:
  Served kind() const override { return GetParam(); }
};

std::string served_label(const ::testing::TestParamInfo<Served>& info) {
  return fs_name(info.param);
}

TEST_P(OnServed, PowerCutAtTheCompletionLine) {
  EXPECT_EQ(power_cut_at_completion(GetParam(), small_tool(false)), "");
}

#ifdef ZELBRIX_SMALL_NOWAIT_BIN
TEST_P(OnServed, WithoutTheWaitThePowerCutLosesTheOutputs) {
  const std::string cut = power_cut_at_completion(GetParam(), {ZELBRIX_SMALL_NOWAIT_BIN});
  const auto lost = std::count(cut.begin(), cut.end(), '\n');
  EXPECT_GT(lost, 0);
  std::printf("[storage] %s, no wait, power cut at the completion line (%ld problems):\n%s",
              fs_name(GetParam()), static_cast<long>(lost), first_lines(cut).c_str());
}
#endif

INSTANTIATE_TEST_SUITE_P(Served, OnServed,
                         ::testing::Values(Served::glusterfs, Served::sshfs, Served::overlayfs),
                         served_label);

// GlusterFS: what its server does when its disk is full or its brick
// process dies, an MPI job, and a volume spread over two bricks.
class GlusterFs : public ServedBase {
 protected:
  Served kind() const override { return Served::glusterfs; }
};

TEST_F(GlusterFs, FullBrickIsReportedExactly) {
  auto& g = dynamic_cast<Gluster&>(served(Served::glusterfs));
  g.brick(0).leave_free(600 << 10);
  const RunResult r = run_tool(small_tool(false), g.dir(), ref_);
  // The client keeps writes back and reports their failure at the next call
  // on the file, the close at the latest; or a write or open meets it.
  std::string p, where;
  if (r.err.find("/CLOSE/") != std::string::npos) {
    int err = 0;
    p = check_failed_writeback(ref_, g.dir(), r, err);
    if (err != 28) p += "errno " + std::to_string(err) + ", not 28\n";
    where = r.err.substr(0, r.err.find('\n'));
  } else {
    p = check_disk_full(ref_, g.dir(), r, where);
  }
  EXPECT_EQ(p, "");
  std::printf("[storage] glusterfs, full brick: %s\n", where.c_str());
}

TEST_F(GlusterFs, KilledBrickIsReportedExactlyThenARerunSucceeds) {
  auto& g = dynamic_cast<Gluster&>(served(Served::glusterfs));
  const std::string at = "const.0007";
  const RunResult r = run_tool(small_tool(false), g.dir(), ref_, at, [&] { g.kill_brick(0); });
  std::printf("[storage] glusterfs, brick killed before %s:\n%s", at.c_str(), r.err.c_str());
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.out.find(" FINISH DECOMPOSITION"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, open_report(ENOTCONN, at));
  g.restart_bricks();
  // Every file before the one that failed is whole; it and every later one
  // were never made.
  bool before = true;
  for (const std::string& n : ref_.order) {
    before = before && n != at;
    const std::string path = g.dir() + "/" + n;
    if (before) {
      EXPECT_EQ(read_file(path), ref_.files.at(n)) << n;
    } else {
      EXPECT_FALSE(fs::exists(path)) << n;
    }
  }
  const RunResult rerun = run_tool(small_tool(false), g.dir(), ref_);
  EXPECT_EQ(check_complete(ref_, g.dir(), rerun), "");
}

#ifdef ZELBRIX_SMALL_MPI_BIN
TEST_F(GlusterFs, MpiPowerCutAtTheCompletionLine) {
  EXPECT_EQ(power_cut_at_completion(Served::glusterfs, small_tool(true)), "");
}
#endif

TEST_F(GlusterFs, TwoBricksPowerCutAtTheCompletionLine) {
  srv_ = std::make_unique<Gluster>(dir_.file("served"), 2);
  lay_inputs(ref_, srv_->dir());
  srv_->sync_disks();
  const RunResult r = run_tool(small_tool(false), srv_->dir(), ref_);
  auto& g = dynamic_cast<Gluster&>(*srv_);
  g.power_cut();
  EXPECT_EQ(check_complete(ref_, g.stored_dirs(), r), "");
  // Both bricks hold outputs, or the volume was not spread at all.
  for (const std::string& b : g.stored_dirs()) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(b))
      n += ref_.files.count(e.path().filename().string());
    EXPECT_GT(n, 0u) << b;
  }
}

}  // namespace
}  // namespace zbtest::storage
