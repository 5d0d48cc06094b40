// The companions' command lines side by side: one usage line each, one way
// to name fields, levels and the output, one line "<program>: <what is
// wrong>; <what to do>" with one status for each error, -O, the refusal to
// write over a file of a run, and the grid read from the files themselves.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "scan/scanner.h"
#include "view_fixture.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

const std::string kInspect = ZELBRIX_INSPECT, kVerify = ZELBRIX_VERIFY, kGen = ZELBRIX_GEN,
                  kExport = ZELBRIX_EXPORT_BIN, kMap = ZELBRIX_MAP_BIN, kAtlas = ZELBRIX_ATLAS_BIN;

// A small-grid run in "run", made once; no --grid anywhere below unless a
// case says so: every program reads the grid from the files.
class CommandLines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new TempDir("command_lines");
    fs::create_directory(base_->path + "/run");
    make_run(base_->path + "/run", 5, "plain", true);
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  static TempDir* base_;
};
TempDir* CommandLines::base_ = nullptr;

// The line of --help's text that starts with "Usage:".
std::string usage_line(const std::string& help) {
  const std::size_t at = help.find("Usage: ");
  return at == std::string::npos ? "" : help.substr(at, help.find('\n', at) - at);
}

TEST_F(CommandLines, UsageLinesNameFieldsLevelsAndOutputsAlike) {
  const struct {
    std::string program;
    std::string usage;
  } cases[] = {
      {kInspect,
       "Usage: zelbrix-inspect FILE... [--json] [--per-level] [--record N --item NAME "
       "[--level N] [--face N]] [OPTIONS]"},
      {kVerify, "Usage: zelbrix-verify [DIR] [--iiout N] [OPTIONS]"},
      {kGen,
       "Usage: zelbrix-gen DIR [--mode plain|smooth|special|pieces|long] [--seed N] [-O] "
       "[OPTIONS]"},
      {kExport,
       "Usage: zelbrix-export [DIR] -o FILE.nc [--fields LIST] [--from inputs|tasks] "
       "[--date YYYY-MM-DDTHH] [-O] [OPTIONS]"},
      {kMap,
       "Usage: zelbrix-map [DIR] --fields NAME -o FILE.png [--level N] [--from "
       "inputs|tasks] [--range LO,HI] [--labels tasks|none] [-O] [OPTIONS]"},
      {kAtlas,
       "Usage: zelbrix-atlas [DIR] -o FILE.html [--against B] [--from inputs|tasks] "
       "[--levels LIST] "
       "[-O] [OPTIONS]"},
  };
  for (const auto& c : cases) {
    const RunResult r = run_in(base_->path, {c.program, "--help"}, "");
    EXPECT_EQ(r.status, 0) << c.program;
    EXPECT_EQ(usage_line(r.out), c.usage) << c.program;
    if (c.program == kGen) {
      // The mode the generator takes when none is given is named.
      EXPECT_NE(r.out.find("plain (the default)"), std::string::npos);
      // The parser takes the modes the usage line names, listed in its order.
      const std::size_t from = c.usage.find("[--mode ") + 8;
      std::string modes = c.usage.substr(from, c.usage.find(']', from) - from);
      std::replace(modes.begin(), modes.end(), '|', ',');
      EXPECT_NE(r.out.find("--mode TEXT:{" + modes + "}"), std::string::npos) << r.out;
    }
    // The programs that take --fields list the names an unknown one is sent to.
    if (c.usage.find("--fields") != std::string::npos) {
      EXPECT_NE(r.out.find("Fields: pd, tg, t, q, u, v,"), std::string::npos) << c.program;
    }
    // Every program that writes a file takes -O.
    if (c.usage.find("-o FILE") != std::string::npos) {
      EXPECT_NE(r.out.find("-O,--overwrite"), std::string::npos) << c.program;
    }
  }
}

TEST_F(CommandLines, EveryErrorIsOneLineWithWhatToDoAndItsStatus) {
  const std::string run = base_->path + "/run";
  const std::string none = base_->path + "/none";
  fs::create_directories(base_->path + "/empty");
  const std::string empty = base_->path + "/empty";
  const std::string not_run =
      ": not a run directory: no cnstdata and no input file; give the directory that holds a "
      "run's inputs (zelbrix-gen DIR makes a set)";
  const struct {
    std::vector<std::string> argv;
    int status;
    std::string err;  // the whole of standard error, one line
    std::function<void()> before = {};
  } cases[] = {
      // A mistyped option: the nearest ones.
      {{kAtlas, run, "--level", "2", "-o", "a.html"},
       2,
       "zelbrix-atlas: unknown option --level; did you mean --levels?"},
      {{kMap, run, "--levels", "2", "--fields", "t", "-o", "m.png"},
       2,
       "zelbrix-map: unknown option --levels; did you mean --level or --labels?"},
      {{kExport, run, "--field", "t", "-o", "x.nc"},
       2,
       "zelbrix-export: unknown option --field; did you mean --fields?"},
      {{kVerify, "--bogus"},
       2,
       "zelbrix-verify: unknown option --bogus; see zelbrix-verify --help"},
      {{kInspect, "--levels", run + "/dynam.dat"},
       2,
       "zelbrix-inspect: --levels is now --per-level here (--levels names levels to draw); give "
       "--per-level"},
      // The parser's own complaints, in the same form.
      {{kInspect},
       2,
       "zelbrix-inspect: FILE is required; usage: zelbrix-inspect FILE... [--json] [--per-level] "
       "[--record N --item NAME [--level N] [--face N]] [OPTIONS]"},
      {{kMap, run, "--fields", "t", "--level", "x", "-o", "m.png"},
       2,
       "zelbrix-map: --level: \"x\" is not a value it takes; see zelbrix-map --help"},
      {{kMap, run, "t", "extra", "-o", "m.png"},
       2,
       "zelbrix-map: unexpected argument \"extra\"; give [DIR] and --fields NAME"},
      {{kGen, run + "/g", "--mode", "odd"},
       2,
       "zelbrix-gen: --mode: odd not in {plain,smooth,special,pieces,long}; see zelbrix-gen "
       "--help"},
      // Fields: the nearest names, and the map's directory taken for a field.
      {{kExport, run, "--fields", "pd,tq", "-o", "x.nc"},
       2,
       "zelbrix-export: unknown field \"tq\"; did you mean tg, t or q?"},
      {{kMap, run, "--fields", "zzzzzzzz", "-o", "m.png"},
       2,
       "zelbrix-map: unknown field \"zzzzzzzz\"; --help lists the 89 fields"},
      {{kMap, run, "-o", "m.png"},
       2,
       "zelbrix-map: no field named for " + run + "; give --fields NAME (e.g. --fields t)"},
      {{kMap, run, "--fields", "t", "--level", "9", "-o", "m.png"},
       2,
       "zelbrix-map: --level 9 is out of range: t has levels 1 to 3"},
      // Not a run: the same line from every program that reads one.
      {{kVerify, empty}, 2, "zelbrix-verify: " + empty + not_run},
      {{kExport, empty, "-o", "x.nc"}, 2, "zelbrix-export: " + empty + not_run},
      {{kMap, empty, "--fields", "t", "-o", "m.png"}, 2, "zelbrix-map: " + empty + not_run},
      {{kAtlas, empty, "-o", "a.html"}, 2, "zelbrix-atlas: " + empty + not_run},
      {{kVerify, none},
       2,
       "zelbrix-verify: " + none +
           ": no such directory; give the directory that holds a run's inputs (zelbrix-gen DIR "
           "makes a set)"},
      // Outputs: never a file of the run, never an existing file without -O.
      {{kMap, run, "t", "-o", run + "/init_out.dat"},
       2,
       "zelbrix-map: " + run +
           "/init_out.dat is an input of the run; give the output another name"},
      {{kExport, run, "-o", run + "/vrbls01.0003", "-O"},
       2,
       "zelbrix-export: " + run +
           "/vrbls01.0003 is a per-task file of the run; give the output "
           "another name"},
      {{kAtlas, run, "-o", run + "/SICE_ZELBRIX.txt", "-O"},
       2,
       "zelbrix-atlas: " + run +
           "/SICE_ZELBRIX.txt is the run's sea-ice dump; give the output "
           "another name"},
      {{kAtlas, run, "-o", "dgnsserver.dat"},
       2,
       "zelbrix-atlas: dgnsserver.dat is the run's server file; give the output another name"},
      {{kExport, run, "-o", "cnstdata"},
       2,
       "zelbrix-export: cnstdata is the run's control namelist; give the output another name"},
      {{kMap, run, "--fields", "t", "-o", "old.png"},
       2,
       "zelbrix-map: old.png exists; give -O to write over it, or another name",
       [&] { write_file(base_->path + "/old.png", "keep"); }},
      {{kExport, run, "-o", run},
       2,
       "zelbrix-export: " + run + " is a directory; give -o a file name"},
      {{kExport, run, "-o", "nodir/x.nc"},
       2,
       "zelbrix-export: nodir/x.nc: no such directory nodir; create it first, or write elsewhere"},
      {{kGen, run},
       2,
       "zelbrix-gen: " + run +
           "/cnstdata exists; give -O to write a new set over it, or another DIR"},
      // The grid: a --grid the files do not fit is named with the one they fit.
      {{kVerify, "--grid", "13,13,6,3,7,7,2,2", run},
       2,
       "zelbrix-verify: " + run + ": the files do not fit the grid 13,13,6,3,7,7,2,2; they fit " +
           kSmallGrid + ": leave out --grid, or give that grid"},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    const RunResult r = run_in(base_->path, c.argv, "");
    std::string shown;
    for (const std::string& a : c.argv) shown += " " + a;
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_EQ(r.err, c.err + "\n") << shown;
  }
  // Nothing was written over.
  EXPECT_EQ(read_file(base_->path + "/old.png"), "keep");
  for (const char* f : {"m.png", "x.nc", "a.html", "nodir"}) {
    EXPECT_FALSE(fs::exists(base_->path + "/" + f)) << f;
  }
}

// A damaged or truncated file is a finding (1) in every program that meets it.
TEST_F(CommandLines, ADamagedFileIsAFindingEverywhere) {
  TempDir d("damaged");
  make_run(d.path, 6, "plain", true);
  fs::resize_file(d.path + "/sfckiv.dat", fs::file_size(d.path + "/sfckiv.dat") / 2);
  fs::resize_file(d.path + "/zeff.dat", fs::file_size(d.path + "/zeff.dat") - 8);
  const std::vector<std::vector<std::string>> cases = {
      {kInspect, "sfckiv.dat"},
      {kVerify, "."},
      {kExport, ".", "--fields", "z0eff", "-o", "x.nc"},
      {kMap, ".", "--fields", "z0eff", "-o", "x.png"},
      {kAtlas, ".", "-o", "x.html"},
  };
  for (const auto& argv : cases) {
    const RunResult r = run_in(d.path, argv, "");
    EXPECT_EQ(r.status, 1) << argv[0] << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << argv[0] << "\n" << r.err;
  }
}

TEST_F(CommandLines, OverwriteTakesTheOldFileOnlyWithTheFlag) {
  TempDir d("overwrite");
  const std::string run = base_->path + "/run";
  const std::string out = d.path + "/out";
  // The atlas is made inside the run, which its page names by its absolute path.
  const std::vector<std::vector<std::string>> writers = {
      {kMap, run, "--fields", "pd", "-o", out},
      {kExport, run, "--fields", "pd", "-o", out},
      {kAtlas, "-o", out},
  };
  for (const auto& argv : writers) {
    write_file(out, "old");
    RunResult r = run_in(argv[0] == kAtlas ? run : d.path, argv, "");
    EXPECT_EQ(r.status, 2) << argv[0];
    EXPECT_EQ(read_file(out), "old") << argv[0];
    std::vector<std::string> with = argv;
    with.push_back("-O");
    r = run_in(argv[0] == kAtlas ? run : d.path, with, "");
    EXPECT_EQ(r.status, 0) << argv[0] << r.err;
    EXPECT_NE(read_file(out), "old") << argv[0];
  }
  EXPECT_NE(read_file(out).find(fs::canonical(run).string()), std::string::npos);
  // The generator writes a new set over an old one with -O only.
  EXPECT_EQ(run_in(d.path, {kGen, "set", "--grid", kSmallGrid}, "").status, 0);
  EXPECT_EQ(run_in(d.path, {kGen, "set", "--grid", kSmallGrid, "--seed", "2"}, "").status, 2);
  EXPECT_EQ(run_in(d.path, {kGen, "set", "--grid", kSmallGrid, "--seed", "2", "-O"}, "").status, 0);
}

// The grid read from the files: from the input records' lengths alone, and
// from the per-task files too; --grid only where the files leave a choice.
TEST_F(CommandLines, TheGridIsReadFromTheFiles) {
  TempDir d("grids");
  // The small run, tasks and all: verified without --grid.
  RunResult r = run_in(base_->path, {kVerify, "run"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("all match"), std::string::npos);
  const struct {
    std::string grid;
    int lm;
  } shapes[] = {{"13,13,6,2,7,7,2,2", 2}, {"10,10,6,4,4,4,3,3", 4}, {"9,9,6,3,5,5,2,2", 3}};
  for (const auto& s : shapes) {
    const std::string dir = d.path + "/g" + std::to_string(&s - shapes);
    ASSERT_EQ(run_in(d.path, {kGen, dir, "--grid", s.grid, "--mode", "long"}, "").status, 0);
    const std::string top = std::to_string(s.lm);
    // The last level is there and the one past it is not: lm came from the files.
    r = run_in(dir, {kMap, "--fields", "t", "--level", top, "-o", "t.png"}, "");
    EXPECT_EQ(r.status, 0) << s.grid << ": " << r.err;
    r = run_in(dir, {kMap, "--fields", "t", "--level", std::to_string(s.lm + 1), "-o", "u.png"},
               "");
    EXPECT_EQ(r.err, "zelbrix-map: --level " + std::to_string(s.lm + 1) +
                         " is out of range: t has levels 1 to " + top + "\n")
        << s.grid;
    // The inspector's listing of an input shows the grid's shapes.
    r = run_in(dir, {kInspect, "init_out.dat"}, "");
    EXPECT_EQ(r.status, 0) << s.grid << ": " << r.err;
    const int side = std::stoi(s.grid) + 2;
    const std::string shape = std::to_string(side) + "x" + std::to_string(side) + "x6x" + top;
    EXPECT_NE(r.out.find(shape), std::string::npos) << s.grid << ": no " << shape << "\n" << r.out;
  }
  // Faces of 9 x 13 points: the inputs fit them as well as 13 x 9; --grid chooses.
  const std::string odd = d.path + "/odd";
  ASSERT_EQ(run_in(d.path, {kGen, odd, "--grid", "9,13,6,2,5,7,2,2"}, "").status, 0);
  r = run_in(odd, {kExport, "-o", "x.nc"}, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("; choose one with --grid im,jm,nm,lm,ilm,jlm,ixm,jym\n"), std::string::npos)
      << r.err;
  r = run_in(odd, {kExport, "--grid", "9,13,6,2,5,7,2,2", "-o", "x.nc"}, "");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(CommandLines, TheSeaIceDumpIsDescribed) {
  const RunResult r = run_in(base_->path, {kInspect, "run/SICE_ZELBRIX.txt"}, "");
  const std::string dump = read_file(base_->path + "/run/SICE_ZELBRIX.txt");
  const auto lines = std::count(dump.begin(), dump.end(), '\n');
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "run/SICE_ZELBRIX.txt: the text dump of the sea-ice field sice that zelbrix "
            "writes, " +
                zb::companion::grouped(dump.size()) + " bytes in " + std::to_string(lines) +
                " lines; its values are those of sfckiv2.dat, and zelbrix-verify checks "
                "them\n");
}

// Every mode's ctlblk.dat holds the start date of its cnstdata.
TEST_F(CommandLines, EveryModeWritesTheStartDateOfItsNamelist) {
  TempDir d("modes");
  for (const char* mode : {"plain", "special", "pieces", "long", "smooth"}) {
    const std::string dir = d.path + "/" + mode;
    ASSERT_EQ(run_in(d.path, {kGen, dir, "--grid", kSmallGrid, "--mode", mode}, "").status, 0);
    const std::string namelist = read_file(dir + "/cnstdata");
    EXPECT_NE(namelist.find("idat=7,30,2020"), std::string::npos) << mode << ": " << namelist;
    RunResult r = run_in(dir, {kInspect, "ctlblk.dat", "--record", "1", "--item", "idat"}, "");
    EXPECT_NE(r.out.find("     1  7\n     2  30\n     3  2020\n"), std::string::npos)
        << mode << ": " << r.out << r.err;
    r = run_in(dir, {kInspect, "ctlblk.dat", "--record", "1", "--item", "ihrst"}, "");
    const std::string hour = r.out.substr(r.out.rfind(' ') + 1);
    EXPECT_NE(namelist.find("ihrst=" + hour.substr(0, hour.size() - 1) + ","), std::string::npos)
        << mode << ": " << r.out << namelist;
  }
}

}  // namespace
}  // namespace zbtest
