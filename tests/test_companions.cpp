// The companion programs as a user meets them: zelbrix-verify on a good and
// on spoilt run directories, the generator's run-time grid and its writes,
// and one-line errors for bad arguments and bad files.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "buildinfo/identity.h"
#include "cli/cli.h"
#include "scan/scanner.h"
#include "small_grid.h"
#include "tool_run.h"
#include "verify.h"
#include "view_fixture.h"
#include "zelbrix_config.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;
const std::string kGrid = kSmallGrid;

// A directory name no other test process uses at the same time.
std::string own(const std::string& name) { return name + "_" + std::to_string(::getpid()); }

// One good run of the small grid, made once for the tests of this program
// with the generator of the production build told the small grid at run time.
class GoodRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dir_ == nullptr) {
      dir_ = new TempDir(own("companions_run"));
      const RunResult g =
          run_in(dir_->path, {ZELBRIX_GEN, ".", "--grid", kGrid, "--seed", "21"}, "");
      const RunResult t = run_in(dir_->path, {ZELBRIX_SMALL_BIN}, dir_->path + "/stdin.txt");
      made_ = g.status == 0 && t.status == 0;
      why_ = g.err + t.err;
    }
    ASSERT_TRUE(made_) << "the run could not be made: " << why_;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static bool made_;
  static std::string why_;
};
TempDir* GoodRun::dir_ = nullptr;
bool GoodRun::made_ = false;
std::string GoodRun::why_;

std::string show_real(std::uint32_t w) {
  float f;
  std::memcpy(&f, &w, 4);
  char b[64];
  std::snprintf(b, sizeof b, "%.9g (0x%08x)", static_cast<double>(f), w);
  return b;
}

std::uint32_t word_in(const std::string& bytes, std::size_t at) {
  std::uint32_t w;
  std::memcpy(&w, bytes.data() + at, 4);
  return w;
}

// The files of a generated set, in the order the generator writes them.
const char* const kSetFiles[] = {"init_out.dat", "dynam.dat", "ctlblk.dat",  "gridinit.dat",
                                 "zeff.dat",     "hs.dat",    "sfckiv2.dat", "sfckiv.dat",
                                 "qintc_2.dat",  "cnstdata",  "stdin.txt"};

// `argv` run in `dir` with the fault injector preloaded and `env` added to
// its environment.
RunResult run_injected(const std::string& dir, const std::vector<std::string>& argv,
                       std::vector<std::string> env) {
  for (std::string& e : preloading(ZELBRIX_FAULTINJECT)) env.push_back(e);
  return run({.argv = argv, .dir = dir, .env = env});
}

TEST_F(GoodRun, GeneratorTakesItsGridAtRunTime) {
  TempDir d(own("gen_small"));
  ASSERT_EQ(run_in(d.path, {ZELBRIX_SMALL_GEN, ".", "--seed", "21"}, "").status, 0);
  for (const char* f : kSetFiles) {
    EXPECT_EQ(read_file(d.path + "/" + f), read_file(dir_->path + "/" + f)) << f;
  }
}

// The generator's first write, into init_out.dat, made to misbehave: one
// interrupted by a signal is asked again and one cut short is continued,
// both ending in the same set as a clean run; one that takes nothing is an
// input/output error, and one that fails stops the generator there, each
// in one line that names the file.
TEST_F(GoodRun, GeneratorAsksAgainAfterInterruptedOrShortWritesAndStopsOnOthers) {
  const std::string cannot = "zelbrix-gen: ./init_out.dat: cannot be written: ";
  const std::string what_to_do = "; give another directory, or free what is short\n";
  const struct {
    std::string how;
    std::string err;  // empty: the whole set is written
  } cases[] = {
      {"ZB_FAULT_ERRNO=" + std::to_string(EINTR), ""},
      {"ZB_FAULT_SHORT=one", ""},
      {"ZB_FAULT_SHORT=half", ""},
      {"ZB_FAULT_SHORT=none", cannot + zb::companion::system_text(EIO) + what_to_do},
      {"ZB_FAULT_ERRNO=" + std::to_string(ENOSPC),
       cannot + zb::companion::system_text(ENOSPC) + what_to_do},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir d(own("gen_writes"));
    const std::string log = d.path + "/.calls";
    const RunResult r =
        run_injected(d.path, {ZELBRIX_GEN, ".", "--grid", kGrid, "--seed", "21"},
                     {c.how, "ZB_FAULT_KIND=write", "ZB_FAULT_AT=1", "ZB_FAULT_LOG=" + log});
    // The fault was made, on the first file.
    EXPECT_TRUE(read_file(log).starts_with("write 1 ")) << read_file(log);
    EXPECT_NE(read_file(log).find(" init_out.dat\n"), std::string::npos) << read_file(log);
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, c.err);
      EXPECT_FALSE(fs::exists(d.path + "/cnstdata"));
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* f : kSetFiles) {
      EXPECT_TRUE(read_file(d.path + "/" + f) == read_file(dir_->path + "/" + f)) << f;
    }
  }
}

TEST_F(GoodRun, VerifierAcceptsTheRunAndNamesEveryDifference) {
  // Task 7 is face 2, tile row 2, tile column 2: i1 = j1 = 4. Record 1 is t;
  // this word is il 3, jl 2, level 2 of its tile.
  const std::int64_t t_at = (1 * 7 + 2) * 7 + 3;
  struct Case {
    const char* what;
    std::function<void(const std::string& dir, std::string& out, std::string& err)> spoil;
    int status;
  };
  const Case cases[] = {
      {"good run", [](const std::string&, std::string& out, std::string&) { out = "all match"; },
       0},
      {"one bit flipped in a tile",
       [&](const std::string& d, std::string& out, std::string&) {
         const std::string f = d + "/vrbls01.0007";
         const std::uint32_t was = word_in(read_file(f), word_offset(f, 1, t_at));
         patch_word(f, 1, t_at, was ^ 0x00000100u);
         out = "vrbls01.0007 record 2 (t) element (7, 6, 2, 2): " + show_real(was ^ 0x100u) +
               " in the file, " + show_real(was) + " expected\n";
       },
       1},
      {"missing file",
       [](const std::string& d, std::string& out, std::string&) {
         fs::remove(d + "/hs.0003");
         out = "hs.0003: no such file\n";
       },
       1},
      {"short file",
       [](const std::string& d, std::string& out, std::string&) {
         const std::string b = read_file(d + "/sfckiv3.0010");
         write_file(d + "/sfckiv3.0010", b.substr(0, 100));
         out = "sfckiv3.0010: 100 bytes, expected " + zb::companion::grouped(b.size()) + "\n";
       },
       1},
      {"mask value handed out twice",
       [](const std::string& d, std::string& out, std::string&) {
         // Column i = 5 of face 1 is shared by tasks 0 and 1 (local il 5
         // and 1): a non-zero mask value there belongs to task 0 only.
         const auto dyn = read_records(d + "/dynam.dat").at(0);
         const std::size_t mask_at = dyn.size() - 4 * 11 * 11 * 6;
         for (int j = 1; j <= 5; ++j) {
           std::uint32_t v;
           std::memcpy(&v, dyn.data() + mask_at + 4 * (5 + 11 * j), 4);
           if ((v & 0x7fffffffu) == 0) continue;
           patch_word(d + "/const.0001", 164, 1 + 7 * j, v);
           out = "const.0001 record 165 (hbmsk) element (5, " + std::to_string(j) +
                 ", 1, 1): " + show_real(v) + " in the file, " + show_real(0) + " expected\n";
           return;
         }
         FAIL() << "no non-zero mask value on the shared column";
       },
       1},
      {"dump line changed",
       [](const std::string& d, std::string& out, std::string&) {
         std::string b = read_file(d + "/SICE_ZELBRIX.txt");
         b[66 + 20] = b[66 + 20] == '7' ? '8' : '7';
         write_file(d + "/SICE_ZELBRIX.txt", b);
         out = "SICE_ZELBRIX.txt line 2: ";
       },
       1},
      {"many differences",
       [](const std::string& d, std::string& out, std::string&) {
         // Every word of t's tile (record 1: 7 x 7 points on 3 levels).
         const std::string f = d + "/vrbls01.0000";
         std::string b = read_file(f);
         const std::size_t t0 = word_offset(f, 1, 0);
         int nonzero = 0;
         for (std::size_t k = 0; k < 3 * 49; ++k) nonzero += word_in(b, t0 + 4 * k) != 0;
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(t0),
                   b.begin() + static_cast<std::ptrdiff_t>(t0 + 4 * 3 * 49), '\0');
         write_file(f, b);
         out = "... " + std::to_string(nonzero) + " differences in all\n";
       },
       1},
      {"input missing",
       [](const std::string& d, std::string&, std::string& err) {
         fs::remove(d + "/zeff.dat");
         err = "zelbrix-verify: " + d +
               ": not a run directory: no zeff.dat; give the directory that holds a run's "
               "inputs (zelbrix-gen DIR makes a set)\n";
       },
       2},
  };
  for (const Case& c : cases) {
    TempDir d(own("verify_case"));
    fs::copy(dir_->path, d.path,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::string out, err;
    c.spoil(d.path, out, err);
    const RunResult r = run_in(d.path, {ZELBRIX_VERIFY, "--grid", kGrid, d.path}, "");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, err) << c.what;
    if (!out.empty()) {
      EXPECT_NE(r.out.find(out), std::string::npos) << c.what << ": " << r.out;
    }
    // At most 20 differences, "... N differences in all" when there are
    // more, then the summary.
    EXPECT_LE(std::count(r.out.begin(), r.out.end(), '\n'), 22) << c.what;
  }

  // A run that stopped after task 12, checked without --grid: the grid is
  // still read from its files, and the missing task files are named.
  TempDir d(own("verify_stopped"));
  fs::copy(dir_->path, d.path, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const auto& e : fs::directory_iterator(d.path)) {
    const std::string n = e.path().filename().string();
    const std::size_t dot = n.rfind('.');
    if (n == "dgnsserver.dat" ||
        (dot != std::string::npos && n.size() == dot + 5 && n[dot + 1] >= '0' &&
         n[dot + 1] <= '9' && std::stoi(n.substr(dot + 1)) > 12)) {
      fs::remove(e.path());
    }
  }
  const RunResult r = run_in(d.path, {ZELBRIX_VERIFY, d.path}, "");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("vrbls01.0013: no such file\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("init_out.dat"), std::string::npos) << r.out;
}

// Whatever stops a companion's body ends in one line naming the program and
// in the status of its kind; a status the body returns passes through.
TEST(Guard, EveryWayOutIsOneLineAndItsStatus) {
  const zb::cli::Program prog("zelbrix-test", "guarded", "[OPTIONS]", zb::configured_grid());
  const struct {
    const char* what;
    std::function<int()> body;
    int status;
    std::string err;
  } cases[] = {
      {"returns", [] { return 1; }, 1, ""},
      {"finding",
       []() -> int {
         throw zb::companion::Error("a.dat: damaged", zb::companion::Status::finding);
       },
       1, "zelbrix-test: a.dat: damaged\n"},
      {"unusable", []() -> int { throw zb::companion::Error("no such directory"); }, 2,
       "zelbrix-test: no such directory\n"},
      {"memory", []() -> int { throw std::bad_alloc(); }, 2, "zelbrix-test: out of memory\n"},
      {"thread",
       []() -> int { throw std::system_error(EAGAIN, std::generic_category(), "thread"); }, 2,
       "zelbrix-test: thread: " + std::string(std::strerror(EAGAIN)) + "\n"},
      {"two lines", []() -> int { throw std::runtime_error("first\nsecond"); }, 2,
       "zelbrix-test: first\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    const int status = zb::cli::guarded(prog, c.body);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
  }
}

// A command line or file a program refuses: its status and its one line on
// standard error, which names the program and says what is wrong.
// Short of address space, a companion either still does its whole work or
// ends in one line with status 2: never a signal, and never a shortage
// passed off as a finding in the run. The limits climb from too little to
// start a program at all to enough for the verifier's threads.
TEST_F(GoodRun, CompanionsShortOfMemoryEndInOneLineWithStatusTwo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-sanitized process reserves more address space than any limit allows";
#else
  const struct {
    std::vector<std::string> argv;
    std::string name;
    std::string done;  // on standard output after a whole run
  } programs[] = {
      {{ZELBRIX_VERIFY, "--grid", kGrid, dir_->path}, "zelbrix-verify", ": all match"},
      {{ZELBRIX_GEN, "--grid", kGrid, "out"}, "zelbrix-gen", ""},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    int short_runs = 0, full_runs = 0;
    for (rlim_t kib = 4000; kib <= 40000; kib += 500) {
      TempDir d(own("short_" + std::to_string(kib)));
      const RunResult r = run({.argv = p.argv, .dir = d.path, .in_child = [&] {
                                 const struct rlimit lim { kib * 1024, kib * 1024 };
                                 if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(203);
                               }});
      // Too little to load the program's libraries: the loader's own failure.
      if (r.err.find("error while loading shared libraries") != std::string::npos) continue;
      if (r.status == 0) {
        ++full_runs;
        EXPECT_NE(r.out.find(p.done), std::string::npos) << kib << " KiB: " << r.out;
        EXPECT_EQ(r.err, "") << kib << " KiB";
        continue;
      }
      ++short_runs;
      EXPECT_EQ(r.status, 2) << kib << " KiB: " << r.out << r.err;
      EXPECT_EQ(r.err.rfind(p.name + ": ", 0), 0u) << kib << " KiB: " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << kib << " KiB: " << r.err;
      EXPECT_EQ(r.out, "") << kib << " KiB";
    }
    EXPECT_GT(short_runs, 0) << "no limit was tight enough to matter";
    EXPECT_GT(full_runs, 0) << "no limit was loose enough for a whole run";
  }
#endif
}

TEST_F(GoodRun, BadArgumentsAndFilesGiveOneLineErrors) {
  TempDir d(own("cli_cases"));
  const std::string dir = d.path;
  write_file(dir + "/empty.0001", "");
  write_file(dir + "/dgns.0001", "");
  write_file(dir + "/garbage", std::string("\x01\x02\x03\x04garbage and more garbage", 28));
  write_file(dir + "/vrbls01.0001", read_file(dir_->path + "/vrbls01.0001").substr(0, 900));
  write_file(dir + "/a-file", "x");
  const struct {
    std::vector<std::string> argv;
    int status;
    std::string line;  // the whole line on standard error, without the newline
  } cases[] = {
      {{ZELBRIX_INSPECT}, 2, "zelbrix-inspect: FILE is required"},
      {{ZELBRIX_INSPECT, "--bogus", "x"},
       2,
       "zelbrix-inspect: unknown option --bogus; see zelbrix-inspect --help"},
      {{ZELBRIX_INSPECT, "--grid", "9,9,6", "x"},
       2,
       "zelbrix-inspect: --grid wants eight integers im,jm,nm,lm,ilm,jlm,ixm,jym, not \"9,9,6\""},
      {{ZELBRIX_INSPECT, "--grid", "9,9,6,3,5,5,3,2", "x"},
       2,
       "zelbrix-inspect: grid 9,9,6,3,5,5,3,2 is not valid: ixm * (ilm - 1) + 1 must equal im"},
      {{ZELBRIX_INSPECT, "--record", "2", "x"}, 2, "zelbrix-inspect: --record requires --item"},
      {{ZELBRIX_INSPECT, "--record", "0", "--item", "t", "x"},
       2,
       "zelbrix-inspect: --record: wants a whole number of 1 or more, not \"0\""},
      {{ZELBRIX_INSPECT, dir + "/missing"},
       2,
       "zelbrix-inspect: " + dir + "/missing: no such file"},
      {{ZELBRIX_INSPECT, dir}, 2, "zelbrix-inspect: " + dir + ": is a directory"},
      {{ZELBRIX_INSPECT, "--grid", kGrid, dir + "/dgns.0001"},
       1,
       "zelbrix-inspect: " + dir + "/dgns.0001: empty file"},
      {{ZELBRIX_INSPECT, "--grid", kGrid, dir + "/vrbls01.0001"},
       1,
       "zelbrix-inspect: " + dir +
           "/vrbls01.0001: record 3 at byte 800: leading length 588, but the "
           "file ends inside the record, 96 bytes after that word"},
      {{ZELBRIX_INSPECT, dir + "/garbage"},
       1,
       "zelbrix-inspect: " + dir +
           "/garbage: record 1 at byte 0: leading length 67,305,985, but the "
           "file ends inside the record, 24 bytes after that word"},
      {{ZELBRIX_INSPECT, "--grid", kGrid, "--record", "9", "--item", "t",
        dir_->path + "/vrbls01.0000"},
       2,
       "zelbrix-inspect: " + dir_->path + "/vrbls01.0000: there is no record 9: the file holds 6"},
      {{ZELBRIX_VERIFY, "--grid", "1,1,1,1,1,1,1,1"},
       2,
       "zelbrix-verify: grid 1,1,1,1,1,1,1,1 is not valid: tiles need at least 2 points along i "
       "and j"},
      {{ZELBRIX_VERIFY, dir + "/a-file"}, 2, "zelbrix-verify: " + dir + "/a-file: not a directory"},
      {{ZELBRIX_VERIFY, dir + "/none"}, 2, "zelbrix-verify: " + dir + "/none: no such directory"},
      {{ZELBRIX_VERIFY, "--grid", kGrid, dir},
       2,
       "zelbrix-verify: " + dir + ": not a run directory: no cnstdata and no input file; "},
      {{ZELBRIX_GEN}, 2, "zelbrix-gen: DIR is required"},
      {{ZELBRIX_GEN, dir + "/g", "--mode", "odd"},
       2,
       "zelbrix-gen: --mode: odd not in {plain,smooth,special,pieces,long}"},
      {{ZELBRIX_GEN, dir + "/a-file"}, 2, "zelbrix-gen: " + dir + "/a-file: not a directory"},
      {{ZELBRIX_GEN, dir + "/a-file/g"},
       2,
       "zelbrix-gen: " + dir + "/a-file/g: cannot be written: not a directory; "},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.argv) label += " " + a;
    const RunResult r = run_in(dir, c.argv, "");
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label << ": " << r.err;
    EXPECT_EQ(r.err.substr(0, c.line.size()), c.line) << label;
  }

  for (const char* prog : {ZELBRIX_INSPECT, ZELBRIX_VERIFY, ZELBRIX_GEN}) {
    const std::string name = fs::path(prog).filename().string();
    RunResult r = run_in(dir, {prog, "--version"}, "");
    EXPECT_EQ(r.status, 0) << prog;
    EXPECT_EQ(r.out, name + " " + kVersion + ", commit " + zb::build::commit() + "\n") << prog;
    r = run_in(dir, {prog, "--help"}, "");
    EXPECT_EQ(r.status, 0) << prog;
    EXPECT_NE(r.out.find("--grid"), std::string::npos) << prog;
  }
}

#if defined(ZELBRIX_EXPORT_BIN)
// The picture and the NetCDF file reach their final names only once on
// stable storage: a clean run syncs the temporary file, then the directory
// after the rename; when syncing the temporary file fails, the program fails
// and leaves neither the final name nor the temporary file behind.
TEST_F(GoodRun, CompanionOutputsAreOnDiskBeforeTheirNames) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {ZELBRIX_EXPORT_BIN, {"--grid", kGrid, "-o", "out.nc"}, "out.nc"},
      {ZELBRIX_MAP_BIN, {"--grid", kGrid, ".", "pd", "-o", "pd.png"}, "pd.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    TempDir d(own(fs::path(c.out).stem().string()));
    for (const auto& e : fs::directory_iterator(dir_->path)) {
      fs::create_symlink(e.path(), d.path + "/" + e.path().filename().string());
    }
    std::vector<std::string> argv{c.program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string log = d.path + "/.calls";
    const auto run = [&](std::vector<std::string> env) {
      fs::remove(log);
      env.push_back("ZB_FAULT_LOG=" + log);
      return run_injected(d.path, argv, std::move(env));
    };
    // Count mode: the syncs in their order, the rename between them.
    RunResult r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> syncs;
    std::istringstream calls(read_file(log));
    for (std::string line; std::getline(calls, line);) {
      if (line.starts_with("fsync ")) syncs.push_back(line.substr(line.rfind(' ') + 1));
    }
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_TRUE(syncs[0].starts_with("." + c.out + ".")) << syncs[0];
    EXPECT_EQ(syncs[1], ".");
    ASSERT_TRUE(fs::exists(d.path + "/" + c.out));
    fs::remove(d.path + "/" + c.out);

    r = run({"ZB_FAULT_KIND=fsync", "ZB_FAULT_AT=1", "ZB_FAULT_ERRNO=5"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.out + ": cannot be written: " + zb::companion::system_text(EIO)),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(log).starts_with("fsync 1 ")) << read_file(log);
    for (const auto& e : fs::directory_iterator(d.path)) {
      EXPECT_EQ(e.path().filename().string().find(c.out), std::string::npos)
          << e.path() << " left behind";
    }
  }
}

// A picture whose write fails (the disk full) stops the map in one line
// that names the picture, and leaves no file of that name behind.
TEST_F(GoodRun, PictureThatCannotBeWrittenLeavesNothing) {
  TempDir d(own("map_write"));
  for (const auto& e : fs::directory_iterator(dir_->path)) {
    fs::create_symlink(e.path(), d.path + "/" + e.path().filename().string());
  }
  const std::string log = d.path + "/.calls";
  const RunResult r =
      run_injected(d.path, {ZELBRIX_MAP_BIN, "--grid", kGrid, ".", "pd", "-o", "pd.png"},
                   {"ZB_FAULT_KIND=write", "ZB_FAULT_AT=1",
                    "ZB_FAULT_ERRNO=" + std::to_string(ENOSPC), "ZB_FAULT_LOG=" + log});
  EXPECT_NE(read_file(log).find(" .pd.png."), std::string::npos) << read_file(log);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "zelbrix-map: pd.png: " + std::string(std::strerror(ENOSPC)) + "\n");
  for (const auto& e : fs::directory_iterator(d.path)) {
    EXPECT_EQ(e.path().filename().string().find("pd.png"), std::string::npos)
        << e.path() << " left behind";
  }
}

#endif
}  // namespace
}  // namespace zbtest
