// The power cut at the completion line at the production grid, once (label
// fullsize): the tool runs on ext4 on a loop device, the image is copied
// the moment it has printed its completion line, and the independent
// checker finds every output of the mounted copy right. The image lives on
// the disk (about 2.5 GB, and as much again for its copy); the inputs stay
// outside it, reached through links. The same on GlusterFS, whose brick's
// image is copied, runs only on request (label fullsize_served): with its
// own server it takes over a minute.
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "served.h"
#include "storage_run.h"
#include "tool_run.h"

namespace zbtest::storage {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNeededBytes = 8'000'000'000ull;
constexpr std::uint64_t kImageBytes = 4ull << 30;

// The place of a full-size run: room on the disk, and the inputs, with
// links to them in the run directory `run_dir`.
class FullSize : public ::testing::Test {
 protected:
  // False (with the test skipped or failed) when the run cannot go on.
  bool prepare() {
    struct statvfs st {};
    EXPECT_EQ(::statvfs(dir_.path.c_str(), &st), 0);
    if (static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize < kNeededBytes) {
      std::printf("not enough disk space for the full-size power cut in %s\n", dir_.path.c_str());
      return false;
    }
    fs::create_directories(inputs_);
    const RunResult gen =
        run_in(inputs_, {ZELBRIX_GEN, ".", "--seed", "28", "--mode", "plain"}, "");
    EXPECT_EQ(gen.status, 0) << gen.err;
    return gen.status == 0;
  }

  // Runs the tool in `run_dir` (links to the inputs made first); true when
  // it ended with its completion line.
  bool run(const std::string& run_dir) {
    for (const auto& e : fs::directory_iterator(inputs_)) {
      fs::create_symlink(e.path(), run_dir + "/" + e.path().filename().string());
    }
    const RunResult r = run_in(run_dir, {ZELBRIX_BIN}, inputs_ + "/stdin.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" FINISH DECOMPOSITION\n"), std::string::npos) << r.out;
    return r.status == 0;
  }

  // The independent checker on the copy; `what` names the case in the log.
  void verify(const std::string& dir, const char* what) {
    const RunResult v = run_in(dir_.path, {ZELBRIX_VERIFY, dir}, "");
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    std::printf("[storage] full size, %s, power cut at the completion line: %s", what,
                v.out.c_str());
  }

  TempDir dir_{"fullsize"};
  std::string inputs_ = dir_.file("inputs");
};

class StorageFullSize : public FullSize {};

TEST_F(StorageFullSize, PowerCutAtTheCompletionLineOnExt4) {
  ZBTEST_REQUIRE_STORAGE(Fs::ext4);
  if (!prepare()) GTEST_SKIP() << "no room or no inputs";
  Volume vol(Fs::ext4, dir_.file("vol"), kImageBytes, Volume::kOnDisk);
  if (!run(vol.dir())) return;
  vol.power_cut();
  verify(vol.dir(), "ext4");
}

class StorageFullSizeServed : public FullSize {};

TEST_F(StorageFullSizeServed, PowerCutAtTheCompletionLineOnGlusterFs) {
  ZBTEST_REQUIRE_STORAGE(Served::glusterfs);
  if (!prepare()) GTEST_SKIP() << "no room or no inputs";
  Gluster g(dir_.file("served"), 1, kImageBytes, Volume::kOnDisk);
  if (!run(g.dir())) return;
  g.power_cut();
  verify(g.brick_dir(0), "glusterfs");
}

}  // namespace
}  // namespace zbtest::storage
