// Arrays that cross record pieces, on the small grid: wherever a piece
// boundary falls in an input, every output is byte for byte that of the same
// values in records of one piece. The boundary is placed by lowering the
// piece limit so that the first piece of a record ends at a chosen byte of a
// chosen array (and every further piece as many bytes later).
#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "reframe.h"
#include "tool_run.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

// Rows of the small grid: 11 words of 4 bytes; a face is 11 rows, a level
// of a horizontal array 6 faces.
constexpr std::uint64_t kRow = 11 * 4;
constexpr std::uint64_t kFace = 11 * kRow;
constexpr std::uint64_t kLevel = 6 * kFace;

const char* const kInputs[] = {"init_out.dat", "dynam.dat",  "ctlblk.dat",
                               "gridinit.dat", "zeff.dat",   "hs.dat",
                               "sfckiv2.dat",  "sfckiv.dat", "qintc_2.dat"};

bool is_input(const std::string& name) {
  return name == "cnstdata" || name == "stdin.txt" ||
         std::find(std::begin(kInputs), std::end(kInputs), name) != std::end(kInputs);
}

// Everything a run wrote into `dir`, by name.
std::map<std::string, std::string> outputs_of(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!is_input(name)) m[name] = read_file(e.path().string());
  }
  return m;
}

struct Reference {
  TempDir dir{"reference"};
  RunResult run;
  std::map<std::string, std::string> outputs;
  Reference() {
    RunResult g = run_in(dir.path, {ZELBRIX_SMALL_GEN, ".", "--seed", "17"}, "");
    EXPECT_EQ(g.status, 0) << g.err;
    run = run_in(dir.path, {ZELBRIX_SMALL_BIN}, dir.path + "/stdin.txt");
    outputs = outputs_of(dir.path);
  }
};

TEST(Seams, OutputsAsWithoutPieces) {
  const struct {
    const char* what;
    const char* file;  // nullptr: every input
    const char* item;  // the array the first piece ends in; nullptr: `at` is the limit
    std::uint64_t at;
  } cases[] = {
      {"inside an element, 1 byte in", "init_out.dat", "t", kLevel + 4 * 100 + 1},
      {"inside an element, 2 bytes in", "dynam.dat", "f11", 4 * 50 + 2},
      {"inside an element, 3 bytes in", "gridinit.dat", "sqv", 4 * 37 + 3},
      {"at a row start", "init_out.dat", "q", 2 * kLevel + 20 * kRow},
      {"in the last element of a row", "init_out.dat", "u", 21 * kRow - 3},
      {"in the ring, first column", "sfckiv.dat", "fis", kFace + 4 * kRow + 2},
      {"in the ring, last row", "gridinit.dat", "hphi", 3 * kFace + 10 * kRow + 4 * 5 + 1},
      {"in the mask", "dynam.dat", "hbmsk", 3 * kFace + 3 * kRow + 4 * 2 + 2},
      {"in hsinp, first read", "dynam.dat", "hsinp", 2 * kFace + 7 * kRow + 3},
      {"in hcosp, second read", "gridinit.dat", "hcosp", 4 * kFace + 9 * kRow + 1},
      {"in the sea ice of the dump", "sfckiv2.dat", "sice", 3 * kRow + 2},
      {"in an integer array", "sfckiv.dat", "lmh", 5 * kFace + 5 * kRow + 1},
      {"in a slice of a 5-d array", "qintc_2.dat", "qa", 17 * kLevel + 6 * kRow + 3},
      {"in a vertical array", "dynam.dat", "kiv", 6},
      {"pieces of one byte", "init_out.dat", nullptr, 1},
      {"every input in pieces of 999 bytes", nullptr, nullptr, 999},
  };
  Reference ref;
  ASSERT_EQ(ref.run.status, 0) << ref.run.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d("seam");
    for (const auto& e : fs::directory_iterator(ref.dir.path)) {
      if (is_input(e.path().filename().string())) fs::copy(e.path(), d.path);
    }
    const std::uint64_t limit = c.item != nullptr ? item_offset(c.file, c.item) + c.at : c.at;
    if (c.file != nullptr) {
      reframe(d.file(c.file), limit);
    } else {
      for (const char* f : kInputs) reframe(d.file(f), limit);
    }
    const RunResult r = run_in(d.path, {ZELBRIX_SMALL_BIN}, d.path + "/stdin.txt");
    EXPECT_EQ(r.status, ref.run.status) << r.err;
    EXPECT_EQ(r.out, ref.run.out);
    EXPECT_EQ(r.err, ref.run.err);
    const auto got = outputs_of(d.path);
    EXPECT_EQ(got.size(), ref.outputs.size());
    for (const auto& [name, bytes] : ref.outputs) {
      auto it = got.find(name);
      if (it == got.end()) {
        ADD_FAILURE() << name << " is missing";
      } else if (it->second != bytes) {
        ADD_FAILURE() << name << " differs";
      }
    }
  }
}

}  // namespace
}  // namespace zbtest
