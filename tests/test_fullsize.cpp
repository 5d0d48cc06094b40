// End to end at the production grid: generate a full-size input set, run the
// tool on it and check every output against the inputs. Needs about 5.5 GB
// of free disk; with less, the test is skipped and says why.
//
// The work directory is created in the test's current directory (ctest runs
// it in the build tree) or under $ZELBRIX_FULLSIZE_DIR when that is set, and
// removed afterwards whatever the outcome.

#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"
#include "verify.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSeed = 4711;
// Inputs 2.2 GB, per-task outputs 2.45 GB, the dump 16 MB, and some room.
constexpr std::uint64_t kNeededBytes = 5'500'000'000ull;

constexpr zbtest::GridSpec kGrid{401, 401, 6, 50, 41, 41, 10, 10};

// Per-task file stems with their payload bytes and record counts.
struct TaskFile {
  const char* stem;
  std::uintmax_t payload;
  std::uintmax_t records;
};
constexpr std::array<TaskFile, 6> kTaskFiles{{
    {"vrbls01.", 1'493'992, 6},
    {"const.", 1'221'928, 167},
    {"hs.", 370'000, 2},
    {"dgns.", 16, 1},
    {"sfckiv3.", 983'668, 23},
    {"fcstdata.", 24, 1},
}};
constexpr int kTasks = 600;

constexpr const char* kInputs[] = {"init_out.dat", "dynam.dat",  "ctlblk.dat",
                                   "gridinit.dat", "zeff.dat",   "hs.dat",
                                   "sfckiv2.dat",  "sfckiv.dat", "qintc_2.dat"};

std::uint32_t word_at(const std::vector<unsigned char>& rec, std::size_t k) {
  return static_cast<std::uint32_t>(rec[4 * k]) | static_cast<std::uint32_t>(rec[4 * k + 1]) << 8 |
         static_cast<std::uint32_t>(rec[4 * k + 2]) << 16 |
         static_cast<std::uint32_t>(rec[4 * k + 3]) << 24;
}

// A console line's fields: a logical is a blank and T or F by its lowest
// bit; an integer is right-justified in 12 characters.
std::string logical_field(std::uint32_t w) { return (w & 1u) != 0 ? " T" : " F"; }
std::string integer_field(std::int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%12d", v);
  return buf;
}

class FullSize : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("ZELBRIX_FULLSIZE_DIR");
    const fs::path parent = base != nullptr && *base != '\0' ? fs::path(base) : fs::current_path();
    struct statvfs st {};
    ASSERT_EQ(::statvfs(parent.c_str(), &st), 0) << "cannot query free space of " << parent;
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    if (free_bytes < kNeededBytes) {
      GTEST_SKIP() << "not enough disk space for the full-size run in " << parent.string() << ": "
                   << free_bytes / 1'000'000 << " MB free, " << kNeededBytes / 1'000'000
                   << " MB needed";
    }
    run_ = parent / ("work_fullsize_" + std::to_string(::getpid()));
    fs::remove_all(run_);
    fs::create_directories(run_);
  }

  void TearDown() override {
    if (!run_.empty()) {
      std::error_code ec;
      fs::remove_all(run_, ec);
    }
  }

  fs::path run_;
};

TEST_F(FullSize, RunMatchesItsInputs) {
  // Generate the inputs.
  const zbtest::RunResult gen = zbtest::run_in(
      run_.string(),
      {ZELBRIX_GEN, run_.string(), "--seed", std::to_string(kSeed), "--mode", "plain"}, "");
  ASSERT_EQ(gen.status, 0) << "generator failed: " << gen.err;

  // Run the tool.
  const zbtest::RunResult tool =
      zbtest::run_in(run_.string(), {ZELBRIX_BIN}, (run_ / "stdin.txt").string());
  ASSERT_EQ(tool.status, 0) << "standard error:\n" << tool.err;
  EXPECT_EQ(tool.err, "");

  // Console report: line 1 from the control block's run word and idat.
  const auto ctl = zbtest::read_records((run_ / "ctlblk.dat").string());
  ASSERT_FALSE(ctl.empty());
  ASSERT_GE(ctl[0].size(), 72u);
  std::string line1 = " ";
  line1 += logical_field(0);
  line1 += ' ';
  line1 += logical_field(word_at(ctl[0], 0));
  for (std::size_t k = 1; k <= 3; ++k) {
    line1 += ' ';
    line1 += integer_field(static_cast<std::int32_t>(word_at(ctl[0], k)));
  }
  const std::string expected_stdout =
      line1 + "\n" + "          401          401            6           50\n" +
      " dt,ntstm,    40.00000            21600    10.00000    \n" + " FINISH DECOMPOSITION\n";
  EXPECT_EQ(tool.out, expected_stdout);

  // Exactly the inputs, the namelist, the standard-input file and the outputs.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(run_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, std::size(kInputs) + 2 + kTasks * kTaskFiles.size() + 2)
      << "unexpected files in " << run_;

  // Every per-task file, with its payload and one length word before and
  // after each record.
  int wrong_sizes = 0;
  for (int task = 0; task < kTasks; ++task) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "%04d", task);
    for (const TaskFile& f : kTaskFiles) {
      const fs::path p = run_ / (std::string(f.stem) + tag);
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(p, ec);
      const std::uintmax_t want = f.payload + 8 * f.records;
      if (ec || size != want) {
        if (++wrong_sizes <= 20) {
          ADD_FAILURE() << p.filename() << ": "
                        << (ec ? "missing" : std::to_string(size) + " bytes") << ", want " << want;
        }
      }
    }
  }
  EXPECT_EQ(wrong_sizes, 0) << "per-task files missing or of the wrong size";

  // The diagnostics-server file.
  const std::string server = zbtest::read_file((run_ / "dgnsserver.dat").string());
  const unsigned char want_server[] = {0x10, 0x00, 0x00, 0x00, 0x60, 0x54, 0x00, 0x00,
                                       0xB1, 0x5F, 0xFF, 0xFF, 0x80, 0x97, 0x06, 0x00,
                                       0x0A, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
  EXPECT_EQ(server, std::string(reinterpret_cast<const char*>(want_server), sizeof want_server));

  // Every tile, value record and the dump against the inputs. iiout is what
  // the generator put into the namelist.
  const std::string nml = zbtest::read_file((run_ / "cnstdata").string());
  const std::size_t at = nml.find("iiout");
  ASSERT_NE(at, std::string::npos) << "no iiout in cnstdata: " << nml;
  const std::size_t eq = nml.find('=', at);
  ASSERT_NE(eq, std::string::npos);
  zbtest::VerifyOptions opt;
  opt.full_dump = false;
  opt.iiout = static_cast<std::int32_t>(std::strtol(nml.c_str() + eq + 1, nullptr, 10));
  const std::vector<std::string> problems = zbtest::verify_run(run_.string(), kGrid, opt);
  std::string shown;
  for (std::size_t k = 0; k < problems.size() && k < 20; ++k) shown += problems[k] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems, the first ones:\n" << shown;
}

}  // namespace
