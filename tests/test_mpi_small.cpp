// The MPI tool on the small grid against the single-process tool: the same
// bytes in every file and on both streams for any number of processes, and
// the same reports when something fails.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "reframe.h"
#include "statements.h"
#include "tool_run.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

// mpiexec with the launcher's flags, `ranks` processes, then the program.
std::vector<std::string> launch(int ranks, const std::vector<std::string>& program) {
  std::vector<std::string> argv{ZELBRIX_MPIEXEC};
  std::istringstream flags(ZELBRIX_MPIEXEC_FLAGS);
  for (std::string f; flags >> f;) argv.push_back(f);
  argv.insert(argv.end(), {"-n", std::to_string(ranks)});
  argv.insert(argv.end(), program.begin(), program.end());
  return argv;
}

RunResult run_mpi(const std::string& dir, int ranks, const std::vector<std::string>& program,
                  const std::string& stdin_path) {
  // Open MPI refuses to start as root without these; other launchers ignore
  // them.
  std::vector<std::string> env{"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1"};
#if defined(__SANITIZE_ADDRESS__)
  // The MPI library keeps memory to the end; the tool's own code is checked
  // for leaks by the single-process tests.
  env.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
  return run({.argv = launch(ranks, program), .dir = dir, .env = env, .stdin_path = stdin_path});
}

// Every regular file of a directory by name, with its bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) m[e.path().filename().string()] = read_file(e.path().string());
  }
  return m;
}

// Runs the single-process tool in one directory and the MPI tool with
// `ranks` processes in another on the same inputs, after `spoil` has done
// the same to both; expects the single tool to end with `status`, and the
// MPI tool with the same status, streams and files.
void expect_same_run(const std::string& name, const char* mode, int ranks, int status,
                     const std::function<void(const std::string&)>& spoil = nullptr) {
  TempDir one("mpi_" + name + "_one"), many("mpi_" + name + "_many");
  RunResult g = run_in(one.path, {ZELBRIX_SMALL_GEN, ".", "--seed", "21", "--mode", mode}, "");
  ASSERT_EQ(g.status, 0) << g.err;
  for (const auto& e : fs::directory_iterator(one.path)) fs::copy(e.path(), many.path);
  if (spoil) {
    spoil(one.path);
    spoil(many.path);
  }
  const RunResult want = run_in(one.path, {ZELBRIX_SMALL_BIN}, one.path + "/stdin.txt");
  const RunResult got =
      run_mpi(many.path, ranks, {ZELBRIX_SMALL_MPI_BIN}, many.path + "/stdin.txt");
  EXPECT_EQ(want.status, status) << want.err;
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.out, want.out);
  EXPECT_EQ(got.err, want.err);
  const auto a = files_of(one.path), b = files_of(many.path);
  for (const auto& [file, bytes] : a) {
    auto it = b.find(file);
    if (it == b.end()) {
      ADD_FAILURE() << file << " is missing";
    } else if (it->second != bytes) {
      ADD_FAILURE() << file << " differs";
    }
  }
  for (const auto& [file, bytes] : b) {
    if (a.count(file) == 0) ADD_FAILURE() << file << " was written by the MPI tool only";
  }
}

// 24 tasks, 4 a face, 2 a tile row: 4 and 7 processes start blocks inside a
// face and inside a tile row, so the masked field crosses process borders.
class SameBytes : public ::testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(SameBytes, AsTheSingleProcessTool) {
  const auto [mode, ranks] = GetParam();
  expect_same_run(std::string(mode) + std::to_string(ranks), mode, ranks, 0);
}

std::string label(const ::testing::TestParamInfo<SameBytes::ParamType>& info) {
  return std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param)) +
         "_processes";
}

// special: NaNs, signed zeros and any bit patterns, in the mask too;
// pieces: every record in pieces cut inside elements; long: records longer
// than their items.
INSTANTIATE_TEST_SUITE_P(ModesAndProcesses, SameBytes,
                         ::testing::Combine(::testing::Values("special", "pieces"),
                                            ::testing::Values(1, 2, 3, 4, 7)),
                         label);
INSTANTIATE_TEST_SUITE_P(LongRecords, SameBytes,
                         ::testing::Combine(::testing::Values("long"), ::testing::Values(7)),
                         label);

// Arrays that cross record pieces inside rows that a process's tiles cut:
// `t` on face 5 (the second process of two, the third of three) and the
// mask on face 4 (the second process of both), each inside an element.
class SeamInATileRow : public ::testing::TestWithParam<int> {};

TEST_P(SeamInATileRow, SameBytesAsTheSingleProcessTool) {
  constexpr std::uint64_t row = 11 * 4, face = 11 * row, level = 6 * face;
  expect_same_run(
      "seam" + std::to_string(GetParam()), "plain", GetParam(), 0, [&](const std::string& d) {
        reframe(d + "/init_out.dat",
                item_offset("init_out.dat", "t") + level + 4 * face + 3 * row + 4 * 4 + 1);
        reframe(d + "/dynam.dat",
                item_offset("dynam.dat", "hbmsk") + 3 * face + 2 * row + 4 * 3 + 2);
      });
}

INSTANTIATE_TEST_SUITE_P(Processes, SeamInATileRow, ::testing::Values(2, 3));

// Broken run control or inputs give the single tool's report, once, after
// the same report lines and dump, and no task file.
TEST(MpiFailures, InputFaultsReportedOnceAsTheSingleTool) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"name outside the namelist group",
       [](const std::string& d) { write_file(d + "/cnstdata", "&cnstdata iiout=1, xyz=2 /\n"); }},
      {"dynam.dat ends inside its record",
       [](const std::string& d) {
         std::string bytes = read_file(d + "/dynam.dat");
         bytes.resize(bytes.size() - 9);
         write_file(d + "/dynam.dat", bytes);
       }},
      {"gridinit.dat record shorter than its items",
       [](const std::string& d) {
         // One record: length word, payload, length word; drop its last element.
         std::string bytes = read_file(d + "/gridinit.dat");
         std::uint32_t len = 0;
         std::memcpy(&len, bytes.data(), 4);
         len -= 4;
         std::string cut(reinterpret_cast<const char*>(&len), 4);
         cut += bytes.substr(4, len) + cut;
         write_file(d + "/gridinit.dat", cut);
       }},
      {"no qintc_2.dat", [](const std::string& d) { fs::remove(d + "/qintc_2.dat"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same_run("input", "plain", 3, 127, c.spoil);
  }
}

// A per-task file of the second process's block cannot be written: that
// process's report, no server file, no completion line, and its later
// files never created; the single tool leaves the same report.
TEST(MpiFailures, WriteFaultOnOneProcess) {
  TempDir d("mpi_outfault");
  RunResult g = run_in(d.path, {ZELBRIX_SMALL_GEN, ".", "--seed", "3"}, "");
  ASSERT_EQ(g.status, 0) << g.err;
  fs::create_symlink("/dev/full", d.path + "/const.0010");  // tasks 8 to 15: process 1
  const RunResult r = run_mpi(d.path, 3, {ZELBRIX_SMALL_MPI_BIN}, d.path + "/stdin.txt");
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err,
            "PGFIO/stdio: No space left on device\n"
            "PGFIO-F-/unformatted write/unit=11/error code returned by host stdio - 28.\n"
            " File name = const.0010    unformatted, sequential access   record = 1\n" +
                stmt_line(kA2al));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_EQ(r.out.find("FINISH"), std::string::npos);
  EXPECT_FALSE(fs::exists(d.path + "/dgnsserver.dat"));
  EXPECT_TRUE(fs::exists(d.path + "/vrbls01.0010"));
  EXPECT_FALSE(fs::exists(d.path + "/hs.0010"));
  EXPECT_FALSE(fs::exists(d.path + "/vrbls01.0011"));
}

// A process whose outputs cannot be made durable ends the job before the
// last collective: the failed close of its last file (the file-system flush
// failing belongs to no file of its own), no server file, no completion line.
TEST(MpiFailures, DurabilityFaultOnOneProcess) {
  TempDir d("mpi_syncfault");
  RunResult g = run_in(d.path, {ZELBRIX_SMALL_GEN, ".", "--seed", "3"}, "");
  ASSERT_EQ(g.status, 0) << g.err;
  // Only process 1 (tasks 8 to 15) has its flush fail. A sanitizer runtime
  // would rather come first; the injector only forwards calls.
  const std::string script = std::string("r=${OMPI_COMM_WORLD_RANK:-$PMI_RANK}; ") +
                             "if [ \"$r\" = 1 ]; then export LD_PRELOAD=" ZELBRIX_FAULTINJECT
                             " ZB_FAULT_KIND=syncfs ZB_FAULT_AT=1 ZB_FAULT_ERRNO=5"
                             " ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0; fi; exec " +
                             ZELBRIX_SMALL_MPI_BIN;
  const RunResult r = run_mpi(d.path, 3, {"/bin/sh", "-c", script}, d.path + "/stdin.txt");
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err,
            "PGFIO/stdio: Input/output error\n"
            "PGFIO-F-/CLOSE/unit=12/error code returned by host stdio - 5.\n"
            " File name = fcstdata.0015    unformatted, sequential access   record = 1\n" +
                stmt_line(main_stmt(kFcstdataOut.close)));
  EXPECT_EQ(r.out.find("FINISH"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(d.path + "/dgnsserver.dat"));
  EXPECT_TRUE(fs::exists(d.path + "/fcstdata.0015"));
}

// The exhaustion line names the process that ran short, and no file is
// opened by any process.
TEST(MpiFailures, ExhaustionLineCarriesTheProcessNumber) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized tool reserves more address space than any limit allows";
#endif
  TempDir d("mpi_exhausted");
  // Only process 1 gets an address-space limit: enough for the MPI library,
  // not for the production grid's store.
  const std::string script = std::string("r=${OMPI_COMM_WORLD_RANK:-$PMI_RANK}; ") +
                             "if [ \"$r\" = 1 ]; then ulimit -v 1500000; fi; exec " +
                             ZELBRIX_MPI_BIN;
  const RunResult r = run_mpi(d.path, 2, {"/bin/sh", "-c", script}, "");
  EXPECT_EQ(r.status, 127);
  const std::regex line("1: ALLOCATE: [0-9]+ bytes requested; not enough memory\n");
  EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(d.path));
}

}  // namespace
}  // namespace zbtest
