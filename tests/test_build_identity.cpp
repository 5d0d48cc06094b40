// Which build made a program, read back out of the program file: every
// program carries its version, commit, build type, grid and run constants,
// zelbrix-inspect --build finds them in any of them, and a file that is no
// zelbrix program is a finding, not a guess.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "buildinfo/identity.h"
#include "small_grid.h"
#include "tool_run.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

// "grid im=9 jm=9 ..." from "9,9,...".
std::string grid_line(const std::string& text) {
  static const char* const names[] = {"im", "jm", "nm", "lm", "ilm", "jlm", "ixm", "jym"};
  std::string line = "grid", rest = text + ",";
  for (const char* n : names) {
    const std::size_t comma = rest.find(',');
    line += std::string(" ") + n + "=" + rest.substr(0, comma);
    rest.erase(0, comma + 1);
  }
  return line;
}

// The commit of the checkout the build came from, as git says it.
std::string checkout_head() {
  TempDir d("identity_git");
  const RunResult r =
      run_in(d.path, {"/bin/sh", "-c", "git -C \"$0\" rev-parse HEAD", ZELBRIX_SOURCE_DIR}, "");
  return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "";
}

TEST(BuildIdentity, EveryProgramSaysWhichBuildItIs) {
  struct Program {
    const char* path;
    std::string grid;
  };
  std::vector<Program> programs = {
      {ZELBRIX_BIN, ZELBRIX_GRID_TEXT},        {ZELBRIX_SMALL_BIN, kSmallGrid},
      {ZELBRIX_GEN, ZELBRIX_GRID_TEXT},        {ZELBRIX_SMALL_GEN, kSmallGrid},
      {ZELBRIX_INSPECT, ZELBRIX_GRID_TEXT},    {ZELBRIX_VERIFY, ZELBRIX_GRID_TEXT},
#ifdef ZELBRIX_EXPORT_BIN
      {ZELBRIX_EXPORT_BIN, ZELBRIX_GRID_TEXT}, {ZELBRIX_MAP_BIN, ZELBRIX_GRID_TEXT},
      {ZELBRIX_ATLAS_BIN, ZELBRIX_GRID_TEXT},
#endif
#ifdef ZELBRIX_MPI_BIN
      {ZELBRIX_MPI_BIN, ZELBRIX_GRID_TEXT},    {ZELBRIX_SMALL_MPI_BIN, kSmallGrid},
#endif
  };
  const std::string commit = zb::build::commit();
  const std::string head = checkout_head();
  if (!head.empty()) {
    EXPECT_EQ(commit.substr(0, head.size()), head) << "the checkout is at " << head;
  }
  TempDir d("identity");
  for (const Program& p : programs) {
    SCOPED_TRACE(p.path);
    const RunResult r = run_in(d.path, {ZELBRIX_INSPECT, "--build", p.path}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string head_lines = std::string(p.path) + "\n  version " + kVersion + "\n  commit " +
                                   commit + "\n  build type ";
    ASSERT_EQ(r.out.substr(0, head_lines.size()), head_lines) << r.out;
    EXPECT_NE(r.out.find("\n  " + grid_line(p.grid) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  run constants dt=40.0 ntstm=21600 pt=2500.0 idtad=2 nrads=90 "
                         "nradl=90 ndassim=270 dgnstr=432000 dgnnum=-41039 tfcst=6.0\n"),
              std::string::npos)
        << r.out;
  }

  // Files that hold no identity, among them one that names the marker
  // without one after it.
  write_file(d.file("notes"), std::string(zb::build::kMarker) + "no version here");
  for (const std::string& f : {d.file("notes"), std::string("/bin/sh")}) {
    const RunResult r = run_in(d.path, {ZELBRIX_INSPECT, "--build", f}, "");
    EXPECT_EQ(r.status, 1) << f;
    EXPECT_EQ(r.out, "") << f;
    EXPECT_EQ(r.err, "zelbrix-inspect: " + f +
                         ": no zelbrix build identity in it; is it a zelbrix program?\n");
  }
  const RunResult gone = run_in(d.path, {ZELBRIX_INSPECT, "--build", d.file("gone")}, "");
  EXPECT_EQ(gone.status, 2);
  EXPECT_EQ(gone.err,
            "zelbrix-inspect: " + d.file("gone") + ": cannot be read: no such file or directory\n");
}

}  // namespace
}  // namespace zbtest
