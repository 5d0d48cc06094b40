// Bad input and faults on the small grid: the exact failure report, exit
// status 127 and what stays on disk.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "small_grid.h"
#include "statements.h"
#include "tool_run.h"
#include "verify.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

// Couples one input with the two facts that decide what a fault in it should produce: old picks
// the report for a missing file, after_report picks how many console lines are expected.
struct Input {
  InputStmts file;
  bool old;           // opened with status "old"
  bool after_report;  // read after the console report lines
};

// The flags must match how the program treats the file. With old false, a missing file is created
// by the open and fails at its first read; with old true, it fails at the open.
const Input kInputs[] = {
    {kInitOut, false, false}, {kDynam, true, false}, {kCtlblk, true, false},
    {kGridinit, true, true},  {kZeff, true, true},   {kHs, true, true},
    {kSfckiv2, true, true},   {kSfckiv, true, true}, {kQintc, true, true},
};

enum class Fault { missing, empty, short_record };

// Rebuilds a sequential unformatted file: a 4-byte length, the payload, then the same length
// again. An 8-byte record becomes 16 bytes, and an empty one becomes two zero lengths. The lengths
// are copied from memory, so they are in host byte order.
std::string framed(const std::vector<std::vector<unsigned char>>& recs) {
  std::string s;
  for (const auto& r : recs) {
    const auto n = static_cast<std::uint32_t>(r.size());
    s.append(reinterpret_cast<const char*>(&n), 4);
    s.append(reinterpret_cast<const char*>(r.data()), r.size());
    s.append(reinterpret_cast<const char*>(&n), 4);
  }
  return s;
}

// Builds the complete text expected on stderr for a failed unformatted read. Callers compare it
// with ==, so spacing, the period and the line break all count. Records are numbered from 1.
std::string read_failure(int code, const char* text, int unit, const std::string& file, int record,
                         int stmt) {
  return "PGFIO-F-" + std::to_string(code) + "/unformatted read/unit=" + std::to_string(unit) +
         "/" + text + ".\n File name = " + file +
         "    unformatted, sequential access   record = " + std::to_string(record) + "\n" +
         stmt_line(main_stmt(stmt));
}

bool any_task_file(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    // rfind with position 0 can match only at the start, so this is a prefix test. Other per-task
    // names, such as "const.0003", do not count here.
    if (n.rfind("vrbls01.", 0) == 0 || n == "dgnsserver.dat") return true;
  }
  return false;
}

// A directory filled by the generator with a full set of inputs, which a test then damages before
// calling run(). The fixed seed gives repeated sets the same starting data.
class InputSet {
 public:
  explicit InputSet(const std::string& name) : dir(name) {
    RunResult g = run_in(dir.path, {ZELBRIX_SMALL_GEN, ".", "--seed", "4"}, "");
    // A constructor cannot use ASSERT_ macros, so a failed generator is recorded here and the test
    // body still goes on.
    EXPECT_EQ(g.status, 0) << g.err;
  }
  // Standard input comes from the set's own stdin.txt, so a test changes it by rewriting that file
  // before the run.
  RunResult run() { return run_in(dir.path, {ZELBRIX_SMALL_BIN}, dir.path + "/stdin.txt"); }
  std::string path(const std::string& n) const { return dir.path + "/" + n; }
  TempDir dir;
};

// Runs nine inputs with three faults, 27 runs in all, and works out the expected report from the
// table's flags and the statement numbers.
TEST(InputFaults, EveryInputFileMissingEmptyOrShort) {
  for (const Input& input : kInputs) {
    const InputStmts& in = input.file;
    for (Fault fault : {Fault::missing, Fault::empty, Fault::short_record}) {
      const std::string label = std::string(in.name) + (fault == Fault::missing ? " missing"
                                                        : fault == Fault::empty ? " empty"
                                                                                : " short");
      // A new set for each pair keeps one fault from hiding behind the one before it.
      InputSet s("fault");
      const std::string p = s.path(in.name);
      // A marker with known content: afterwards it shows whether the program rewrote the dump or
      // never reached it.
      write_file(s.path("SICE_ZELBRIX.txt"), "older dump\n");
      if (fault == Fault::missing) {
        fs::remove(p);
      } else if (fault == Fault::empty) {
        write_file(p, "");
      } else {
        auto recs = read_records(p);
        // Drops the last 4 bytes of the first record, which must hold at least that many. framed()
        // then writes lengths that agree with the shorter payload, so the program meets a
        // well-formed record that ends too early, not broken framing.
        recs[0].resize(recs[0].size() - 4);
        write_file(p, framed(recs));
      }
      // The control block is read before the report, so its values show.
      RunResult r = s.run();
      EXPECT_EQ(r.status, 127) << label;
      std::string want;
      // Three outcomes: a missing "old" file fails at the open (209), a short record fails in the
      // read (219), and the rest reach end of file (217). Missing "init_out.dat" takes the last
      // branch together with the empty files.
      if (fault == Fault::missing && input.old) {
        want = "PGFIO-F-209/OPEN/unit=" + std::to_string(in.unit) +
               "/'OLD' specified for file which does not exist.\n File name = " + in.name + "\n" +
               stmt_line(main_stmt(in.open));
        // The failed open must not have created the file.
        EXPECT_FALSE(fs::exists(p)) << label;
      } else if (fault == Fault::short_record) {
        want = read_failure(219, "attempt to read/write past end of record", in.unit, in.name, 1,
                            in.read);
      } else {
        want = read_failure(217, "attempt to read past end of file", in.unit, in.name, 1, in.read);
        // An open without status leaves the file it created, empty.
        EXPECT_TRUE(fs::exists(p) && fs::file_size(p) == 0) << label;
      }
      EXPECT_EQ(r.err, want) << label;
      // Counts newlines on stdout: a fault after the report leaves its three lines, an earlier one
      // leaves none.
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), input.after_report ? 3 : 0) << label;
      EXPECT_FALSE(any_task_file(s.dir.path)) << label;
      // The dump is written while "sfckiv2.dat" is open: complete after it,
      // untouched before it.
      const bool dumped =
          std::strcmp(in.name, "sfckiv.dat") == 0 || std::strcmp(in.name, "qintc_2.dat") == 0;
      const std::string dump = read_file(s.path("SICE_ZELBRIX.txt"));
      if (dumped) {
        // The division rounds up: 11 * 11 * 6 is 726, and (726 + 3) / 4 gives 182 lines, the last
        // one partly filled. Only the number of lines is checked, not the values.
        EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), (11 * 11 * 6 + 3) / 4) << label;
      } else {
        EXPECT_EQ(dump, "older dump\n") << label;
      }
    }
  }
}

// Keeps the first record whole, so the first read succeeds and the failure must name record 2 and
// the second read statement.
TEST(InputFaults, QintcWithOneRecord) {
  InputSet s("qintc");
  auto recs = read_records(s.path("qintc_2.dat"));
  write_file(s.path("qintc_2.dat"), framed({recs.at(0)}));
  RunResult r = s.run();
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, read_failure(217, "attempt to read past end of file", kQintc.unit, kQintc.name,
                                2, kQintc.read2));
}

TEST(RunControlFaults, StandardInputAndNamelist) {
  const struct {
    const char* what;
    std::string stdin_text;
    const char* cnstdata;  // nullptr: no file
    std::string err;
  } cases[] = {
      {"empty input", "", "&cnstdata iiout=1 /\n",
       "PGFIO-F-217/formatted read/unit=5/attempt to read past end of file.\n"
       " File name = stdin     formatted, sequential access   record = 1\n" +
           stmt_line(kStdinReads[0])},
      {"one line", "only\n", "&cnstdata iiout=1 /\n",
       "PGFIO-F-217/formatted read/unit=5/attempt to read past end of file.\n"
       " File name = stdin     formatted, sequential access   record = 2\n" +
           stmt_line(kStdinReads[1])},
      {"no cnstdata", "a\nb\n", nullptr,
       "PGFIO-F-209/OPEN/unit=19/'OLD' specified for file which does not exist.\n"
       " File name = cnstdata\n" +
           stmt_line(main_stmt(kCnstdata.open))},
      {"no group", "a\nb\n", "! nothing here\n&other x=1 /\n",
       "PGFIO-F-228/namelist read/unit=19/end of file reached without finding group.\n"
       " File name = cnstdata    formatted, sequential access   record = 3\n" +
           stmt_line(main_stmt(kCnstdata.read))},
      {"unknown name", "a\nb\n", "&cnstdata\n iiout=1\n xyz=3\n/\n",
       "PGFIO-F-239/namelist read/unit=19/entity name is not member of group.\n"
       " File name = cnstdata    formatted, sequential access   record = 3\n" +
           stmt_line(main_stmt(kCnstdata.read))},
  };
  for (const auto& c : cases) {
    InputSet s("runctl");
    write_file(s.path("stdin.txt"), c.stdin_text);
    if (c.cnstdata == nullptr) {
      fs::remove(s.path("cnstdata"));
    } else {
      write_file(s.path("cnstdata"), c.cnstdata);
    }
    // Run control fails before any input file is opened: an open would
    // create the missing "init_out.dat".
    fs::remove(s.path("init_out.dat"));
    RunResult r = s.run();
    EXPECT_EQ(r.status, 127) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_FALSE(fs::exists(s.path("init_out.dat"))) << c.what;
  }
}

// A file that may well exist but cannot be checked is not reported as
// missing: the platform's error is reported at its open.
TEST(RunControlFaults, FilesThatCannotBeChecked) {
  const struct {
    const char* what;
    const char* loop;  // made a link to itself, or nullptr
    // The names then cannot be looked up at all, so the first open, that of cnstdata, is expected
    // to fail.
    bool lose_search;  // the working directory without search permission
    std::string err;
  } cases[] = {
      {"cnstdata a loop of links", "cnstdata", false,
       "PGFIO/stdio: Too many levels of symbolic links\n"
       "PGFIO-F-/OPEN/unit=19/error code returned by host stdio - 40.\n"
       " File name = cnstdata\n" +
           stmt_line(main_stmt(kCnstdata.open))},
      {"dynam.dat a loop of links", "dynam.dat", false,
       "PGFIO/stdio: Too many levels of symbolic links\n"
       "PGFIO-F-/OPEN/unit=21/error code returned by host stdio - 40.\n"
       " File name = dynam.dat\n" +
           stmt_line(main_stmt(kDynam.open))},
      {"no search permission", nullptr, true,
       "PGFIO/stdio: Permission denied\n"
       "PGFIO-F-/OPEN/unit=19/error code returned by host stdio - 13.\n"
       " File name = cnstdata\n" +
           stmt_line(main_stmt(kCnstdata.open))},
  };
  for (const auto& c : cases) {
    InputSet s("check");
    if (c.loop != nullptr) {
      fs::remove(s.path(c.loop));
      // The link target is relative to the link's own directory, so the name resolves to itself
      // until the system gives up with error 40. The real file has to be removed first, since a
      // link cannot be created over an existing name.
      fs::create_symlink(c.loop, s.path(c.loop));
    }
    // Calls run() directly because InputSet::run() has no place for the in_child hook.
    RunResult r = run({.argv = {ZELBRIX_SMALL_BIN},
                       .dir = s.dir.path,
                       .stdin_path = s.path("stdin.txt"),
                       .in_child = [&] {
                         if (c.lose_search) lose_search_permission();
                       }});
    // Done on every pass, also for the link cases, and before the checks, so that the directory
    // can be used again whatever they find.
    restore_search(s.dir.path);
    EXPECT_EQ(r.status, 127) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(RunControl, AnyTwoLinesAndANamelistWithOnlyIiout) {
  InputSet s("iiout");
  // Two empty lines are still two records, enough for both reads, unlike the empty input that
  // fails at record 1.
  write_file(s.path("stdin.txt"), "\n\n");
  // Covers the older group form, with $ and $END in place of & and /, and names in upper case.
  write_file(s.path("cnstdata"), "$CNSTDATA IIOUT = 42, idat=1,2,3, ihrst=9 $END\n");
  RunResult r = s.run();
  // Stops here on failure, since the outputs verified below would not be complete.
  ASSERT_EQ(r.status, 0) << r.err;
  VerifyOptions opt;
  opt.iiout = 42;  // idat and ihrst from the namelist never reach an output
  // verify_run returns one text per problem; an empty list means the test passes.
  for (const std::string& p :
       verify_run(s.dir.path, {kIm, kJm, kNm, kLm, kIlm, kJlm, kIxm, kJym}, opt))
    ADD_FAILURE() << p;
}

TEST(OutputFaults, PerTaskFilesThatCannotBeWritten) {
  std::string buffer = "vrbls01.0002";
  // The report for this failed open shows the name padded with blanks to 256 characters: 12 of
  // name and 244 of blanks. The write failures show the name unpadded.
  buffer.resize(256, ' ');
  const struct {
    const char* what;
    const char* file;  // made unusable
    const char* how;   // "full", "dir", "dangling"
    std::string err;
    // Together with absent, this pins down where the run stopped. For a failure on "const.0003",
    // "vrbls01.0003" must exist and "hs.0003" must not.
    const char* present;  // complete earlier file
    const char* absent;   // later file never created
  } cases[] = {
      {"disk full on a tile record", "const.0003", "full",
       "PGFIO/stdio: No space left on device\n"
       "PGFIO-F-/unformatted write/unit=11/error code returned by host stdio - 28.\n"
       " File name = const.0003    unformatted, sequential access   record = 1\n" +
           stmt_line(kA2al),
       "vrbls01.0003", "hs.0003"},
      {"disk full on a value record", "dgns.0001", "full",
       "PGFIO/stdio: No space left on device\n"
       "PGFIO-F-/unformatted write/unit=12/error code returned by host stdio - 28.\n"
       " File name = dgns.0001    unformatted, sequential access   record = 1\n" +
           stmt_line(kDgnsRecord),
       "hs.0001", "sfckiv3.0001"},
      {"cannot be created", "vrbls01.0002", "dangling",
       "PGFIO/stdio: No such file or directory\n"
       "PGFIO-F-/OPEN/unit=10/error code returned by host stdio - 2.\n"
       " File name = " +
           buffer + "\n" + stmt_line(main_stmt(kVrblsOut.open)),
       "fcstdata.0001", "const.0002"},
  };
  for (const auto& c : cases) {
    InputSet s("outfault");
    if (std::strcmp(c.how, "full") == 0) {
      // /dev/full opens normally but refuses data with error 28, so the failure comes at a write
      // and not at the open.
      fs::create_symlink("/dev/full", s.path(c.file));
    } else {
      // The directory in the target does not exist. A link to a missing file in an existing
      // directory would let the open create that file and succeed.
      fs::create_symlink("no_such_dir/x", s.path(c.file));
    }
    RunResult r = s.run();
    EXPECT_EQ(r.status, 127) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(fs::exists(s.path(c.present))) << c.what;
    EXPECT_FALSE(fs::exists(s.path(c.absent))) << c.what;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << c.what;  // no completion line
  }
}

TEST(OutputFaults, ReportLineIntoAClosedPipe) {
  InputSet s("pipe");
  RunResult r = run({.argv = {ZELBRIX_SMALL_BIN},
                     .dir = s.dir.path,
                     .stdin_path = s.path("stdin.txt"),
                     .in_child = [] {
                       // The pipe is made in the child, so once its read end is closed there is no
                       // reader left anywhere and a write to descriptor 1 gives error 32.
                       int fds[2];
                       // A status other than the expected 127 keeps a failed setup from passing as
                       // the fault under test.
                       if (::pipe(fds) != 0) ::_exit(203);
                       ::close(fds[0]);
                       ::dup2(fds[1], 1);
                     }});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err,
            "PGFIO/stdio: Broken pipe\n"
            "PGFIO-F-/list-directed write/unit=6/error code returned by host stdio - 32.\n"
            " File name = stdout     formatted, sequential access   record = 1\n" +
                stmt_line(kReportLines[0]));
}

TEST(OutputFaults, DirectoryInPlaceOfATaskFile) {
  InputSet s("dirfault");
  fs::create_directory(s.path("vrbls01.0000"));
  RunResult r = s.run();
  EXPECT_EQ(r.status, 127);
  // Opened for reading only, the file cannot even be cut before its first
  // record begins.
  EXPECT_NE(r.err.find("PGFIO-F-/unformatted write/unit=10/error code returned by host stdio - "),
            std::string::npos)
      << r.err;
  EXPECT_NE(
      r.err.find(" File name = vrbls01.0000    unformatted, sequential access   record = 0\n" +
                 stmt_line(kA2al)),
      std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace zbtest
