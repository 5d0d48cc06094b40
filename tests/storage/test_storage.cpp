// The tool's two promises on real file systems, with real failures made by
// the kernel, each run compared against a fault-free run of the same inputs:
//   - a failure is reported exactly, and nothing written before it is lost
//     or damaged (a full disk, a device that fails at writeback);
//   - the completion line means every output is on stable storage (a power
//     cut at the completion line, or a crash mid-run and a rerun).
// The file systems are ext4, xfs and btrfs on loop devices whose images live
// in a tmpfs, and tmpfs itself for the full disk.
//
// The tool without the wait (bench/zelbrix_nowait), run through the same
// checks, must fail them: the checks can see the failures they guard.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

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

// One test's place: the reference run beside the volume, the tool's
// streams outside it.
class Storage : public ::testing::TestWithParam<Fs> {
 protected:
  void SetUp() override {
    ZBTEST_REQUIRE_STORAGE(GetParam());
    fs::create_directories(dir_.file("inputs"));
    ref_ = make_reference(ZELBRIX_SMALL_GEN, ZELBRIX_SMALL_BIN, dir_.file("inputs"),
                          dir_.file("reference"));
    fs::remove_all(dir_.file("reference"));
  }

  Volume& volume(std::uint64_t bytes = 0, std::uint64_t backing = 0) {
    vol_.reset();
    fs::remove_all(dir_.file("vol"));
    vol_ = std::make_unique<Volume>(GetParam(), dir_.file("vol"),
                                    bytes != 0 ? bytes : image_bytes(GetParam()), backing);
    lay_inputs(ref_, vol_->dir());
    return *vol_;
  }

  Outcome run(const std::vector<std::string>& argv, const std::string& kill_at = "") {
    return run_tool(argv, vol_->dir(), ref_, dir_.path, kill_at);
  }

  // The failed writeback: the image's tmpfs has room for about half the
  // outputs when the run starts.
  std::string failed_writeback(const std::vector<std::string>& argv) {
    volume().starve_backing(total_bytes(ref_) / 2);
    const Outcome r = run(argv);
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
    const Outcome r = run(argv);
    vol_->power_cut();
    return check_complete(ref_, vol_->dir(), r);
  }

  TempDir dir_{"storage"};
  Reference ref_;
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
    const Outcome r = run(small_tool(false));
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
    const Outcome r = run(small_tool(false));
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
  const Outcome killed = run(small_tool(false), at);
  ASSERT_EQ(killed.status, -1) << "the tool was not killed at " << at << "\n" << killed.err;
  vol_->power_cut();
  const Outcome rerun = run(small_tool(false));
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

}  // namespace
}  // namespace zbtest::storage
