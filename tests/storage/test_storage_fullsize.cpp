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

TEST(StorageFullSize, PowerCutAtTheCompletionLineOnExt4) {
  ZBTEST_REQUIRE_STORAGE(Fs::ext4);
  TempDir dir("fullsize");
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.path.c_str(), &st), 0);
  if (static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize < kNeededBytes) {
    GTEST_SKIP() << "not enough disk space for the full-size power cut in " << dir.path;
  }
  const std::string inputs = dir.file("inputs");
  fs::create_directories(inputs);
  const RunResult gen = run_in(inputs, {ZELBRIX_GEN, ".", "--seed", "28", "--mode", "plain"}, "");
  ASSERT_EQ(gen.status, 0) << gen.err;
  Volume vol(Fs::ext4, dir.file("vol"), kImageBytes, Volume::kOnDisk);
  for (const auto& e : fs::directory_iterator(inputs)) {
    fs::create_symlink(e.path(), vol.dir() + "/" + e.path().filename().string());
  }
  const RunResult r = run_in(vol.dir(), {ZELBRIX_BIN}, inputs + "/stdin.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find(" FINISH DECOMPOSITION\n"), std::string::npos) << r.out;
  vol.power_cut();
  const RunResult v = run_in(dir.path, {ZELBRIX_VERIFY, vol.dir()}, "");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  std::printf("[storage] full size, ext4, power cut at the completion line: %s", v.out.c_str());
}

TEST(StorageFullSizeServed, PowerCutAtTheCompletionLineOnGlusterFs) {
  ZBTEST_REQUIRE_STORAGE(Served::glusterfs);
  TempDir dir("fullsize");
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.path.c_str(), &st), 0);
  if (static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize < kNeededBytes) {
    GTEST_SKIP() << "not enough disk space for the full-size power cut in " << dir.path;
  }
  const std::string inputs = dir.file("inputs");
  fs::create_directories(inputs);
  const RunResult gen = run_in(inputs, {ZELBRIX_GEN, ".", "--seed", "28", "--mode", "plain"}, "");
  ASSERT_EQ(gen.status, 0) << gen.err;
  Gluster g(dir.file("served"), 1, kImageBytes, Volume::kOnDisk);
  for (const auto& e : fs::directory_iterator(inputs)) {
    fs::create_symlink(e.path(), g.dir() + "/" + e.path().filename().string());
  }
  g.sync_disks();
  const RunResult r = run_in(g.dir(), {ZELBRIX_BIN}, inputs + "/stdin.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find(" FINISH DECOMPOSITION\n"), std::string::npos) << r.out;
  g.power_cut();
  const RunResult v = run_in(dir.path, {ZELBRIX_VERIFY, g.brick_dir(0)}, "");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  std::printf("[storage] full size, glusterfs, power cut at the completion line: %s",
              v.out.c_str());
}

}  // namespace
}  // namespace zbtest::storage
