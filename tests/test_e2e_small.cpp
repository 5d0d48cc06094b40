// End to end on the small grid: the real tool in a scratch directory, its
// outputs checked against an independent computation from the inputs.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "small_grid.h"
#include "tool_run.h"
#include "verify.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;
const GridSpec kGrid{kIm, kJm, kNm, kLm, kIlm, kJlm, kIxm, kJym};
constexpr int kTasks = 24;

void generate(const std::string& dir, int seed, const std::string& mode) {
  RunResult g =
      run_in(dir, {ZELBRIX_SMALL_GEN, ".", "--seed", std::to_string(seed), "--mode", mode}, "");
  ASSERT_EQ(g.status, 0) << g.err;
}

RunResult run_tool(const std::string& dir, std::vector<std::string> extra_args = {}) {
  std::vector<std::string> argv{ZELBRIX_SMALL_BIN};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  return run_in(dir, argv, dir + "/stdin.txt");
}

std::string int_field(std::int32_t v) {
  std::string s = std::to_string(v);
  return std::string(12 - s.size(), ' ') + s;
}

// The three report lines, from the control block the run read.
std::string report_lines(const std::string& dir) {
  const auto rec = read_records(dir + "/ctlblk.dat").at(0);
  std::uint32_t w[4];
  std::memcpy(w, rec.data(), sizeof w);
  std::string l1 = std::string("  F  ") + ((w[0] & 1u) ? "T" : "F");
  for (int k = 1; k <= 3; ++k) {
    // Appended in two steps: " " + a temporary draws a false -Wrestrict from g++ 12.
    l1 += ' ';
    l1 += int_field(static_cast<std::int32_t>(w[k]));
  }
  return l1 + "\n" + " " + int_field(9) + " " + int_field(9) + " " + int_field(6) + " " +
         int_field(3) + "\n" + " dt,ntstm,    40.00000            21600    10.00000    \n";
}

std::vector<unsigned char> record_of(const std::string& path, std::size_t k) {
  return read_records(path).at(k);
}

class FullRun : public ::testing::TestWithParam<const char*> {};

TEST_P(FullRun, OutputsMatchIndependentComputation) {
  TempDir d(std::string("full_") + GetParam());
  generate(d.path, 11, GetParam());
  // Leftovers of an earlier, longer run must not survive.
  write_file(d.path + "/vrbls01.0000", std::string(3 << 20, 'x'));
  write_file(d.path + "/dgnsserver.dat", std::string(100, 'x'));
  write_file(d.path + "/SICE_ZELBRIX.txt", std::string(1 << 20, 'x'));

  RunResult r = run_tool(d.path, {"--ignored", "arguments"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, report_lines(d.path) + " FINISH DECOMPOSITION\n");

  VerifyOptions opt;
  opt.iiout = 11 % 97;
  for (const std::string& p : verify_run(d.path, kGrid, opt)) ADD_FAILURE() << p;

  int per_task = 0;
  for (const auto& e : fs::directory_iterator(d.path)) {
    const std::string n = e.path().filename().string();
    for (const char* stem : {"vrbls01.", "const.", "hs.", "dgns.", "sfckiv3.", "fcstdata."}) {
      if (n.rfind(stem, 0) == 0 && n.size() == std::strlen(stem) + 4) ++per_task;
    }
  }
  EXPECT_EQ(per_task, 6 * kTasks);
}

INSTANTIATE_TEST_SUITE_P(Modes, FullRun, ::testing::Values("plain", "special", "pieces", "long"));

// One tile of a stored array, for task 0 (face 1, origin 0, 0).
std::vector<unsigned char> task0_tile(const std::vector<unsigned char>& payload,
                                      std::int64_t first) {
  const std::int64_t GI = 11;
  std::vector<unsigned char> t;
  for (int jl = 0; jl < 7; ++jl) {
    const unsigned char* row = payload.data() + 4 * (first + jl * GI);
    t.insert(t.end(), row, row + 4 * 7);
  }
  return t;
}

TEST(ConstFile, SliceGroupsLandOnTheirRecordNumbers) {
  TempDir d("slices");
  generate(d.path, 5, "plain");
  ASSERT_EQ(run_tool(d.path).status, 0);
  const std::int64_t H = 11 * 11 * 6;
  const auto grid = read_records(d.path + "/gridinit.dat").at(0);
  const auto qa = read_records(d.path + "/qintc_2.dat").at(0);
  const auto qb = read_records(d.path + "/qintc_2.dat").at(1);
  const std::int64_t qvh_start =
      21 * H + 4 * 4 * H;  // after 21 single-level and 4 four-level fields
  // record number, source array, first element of the slice
  const struct {
    int record;
    const std::vector<unsigned char>* src;
    std::int64_t first;
  } cases[] = {
      {26, &grid, qvh_start + 0 * H},  // qvh(1,1,1)
      {30, &grid, qvh_start + 8 * H},  // qvh(1,1,2)
      {34, &grid, qvh_start + 4 * H},  // qvh(1,2,1)
      {42, &grid, qvh_start + 1 * H},  // qvh(2,1,1)
      {102, &qa, 12 * H},              // qa(13,1,1)
      {103, &qb, 0},                   // qb(1,1)
      {104, &qa, 26 * H},              // qa(1,1,2)
      {145, &qb, 3 * H},               // qb(2,2)
  };
  const auto recs = read_records(d.path + "/const.0000");
  ASSERT_EQ(recs.size(), 167u);
  for (const auto& c : cases) {
    EXPECT_EQ(recs.at(static_cast<std::size_t>(c.record - 1)), task0_tile(*c.src, c.first))
        << "record " << c.record;
  }
}

TEST(Mask, SharedPointsGoToTheFirstTaskOnly) {
  TempDir d("mask");
  generate(d.path, 3, "plain");
  // hbmsk is the last item of dynam.dat: fill it with known patterns.
  auto recs = read_records(d.path + "/dynam.dat");
  auto& dyn = recs.at(0);
  const std::int64_t H = 11 * 11 * 6, GI = 11;
  unsigned char* mask = dyn.data() + dyn.size() - 4 * H;
  auto set = [&](int i, int j, std::uint32_t w) { std::memcpy(mask + 4 * (i + GI * j), &w, 4); };
  for (int j = 0; j < 11; ++j)
    for (int i = 0; i < 11; ++i) set(i, j, 0x3f800000u);  // 1.0 everywhere on face 1
  set(5, 2, 0x7fc01234u);  // NaN on the column shared by tasks 0 and 1
  set(2, 5, 0x80000000u);  // -0.0 on the row shared by tasks 0 and 2
  set(5, 5, 0x40a00000u);  // 5.0 on the corner of tasks 0, 1, 2, 3
  std::string bytes;
  auto put = [&](std::uint32_t w) { bytes.append(reinterpret_cast<const char*>(&w), 4); };
  put(static_cast<std::uint32_t>(dyn.size()));
  bytes.append(reinterpret_cast<const char*>(dyn.data()), dyn.size());
  put(static_cast<std::uint32_t>(dyn.size()));
  write_file(d.path + "/dynam.dat", bytes);
  ASSERT_EQ(run_tool(d.path).status, 0);

  auto at = [&](int task, int il, int jl) {
    char name[32];
    std::snprintf(name, sizeof name, "/const.%04d", task);
    const auto rec = record_of(d.path + name, 164);
    std::uint32_t w;
    std::memcpy(&w, rec.data() + 4 * (il + 7 * jl), 4);
    return w;
  };
  EXPECT_EQ(at(0, 5, 2), 0x7fc01234u);  // NaN bits reach the first task
  EXPECT_EQ(at(1, 1, 2), 0u);           // and +0.0 the next
  EXPECT_EQ(at(0, 2, 5), 0x80000000u);  // -0.0 reaches every task that covers it
  EXPECT_EQ(at(2, 2, 1), 0x80000000u);
  EXPECT_EQ(at(0, 5, 5), 0x40a00000u);  // a four-tile corner only in task 0
  EXPECT_EQ(at(1, 1, 5), 0u);
  EXPECT_EQ(at(2, 5, 1), 0u);
  EXPECT_EQ(at(3, 1, 1), 0u);
  EXPECT_EQ(at(1, 3, 3), 0x3f800000u);  // unshared points keep their value
  for (int k = 0; k < 7; ++k) {         // the ring is +0.0 although the halo held 1.0
    EXPECT_EQ(at(0, k, 0), 0u);
    EXPECT_EQ(at(0, 0, k), 0u);
    EXPECT_EQ(at(3, 6, k), 0u);
  }
}

}  // namespace
}  // namespace zbtest
