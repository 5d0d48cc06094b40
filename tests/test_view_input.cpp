// Bad input to zelbrix-export and zelbrix-map: one line on standard error
// naming what is wrong, the status of each case (1: a damaged or missing
// file of the run; 2: unusable input or arguments), and no output file, not
// even a partial one under another name.
#include <filesystem>
#include <functional>
#include <ostream>

#include "view_fixture.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

// This overload of resize_file throws when the file does not exist, so a misspelt name fails the
// test instead of leaving the input whole. A size beyond the present end would lengthen the file
// with zeros, so it must be less than the current size. For hs.0002 the size is 4 * 3 + 8 = 20
// bytes: one record of three 4-byte words between two 4-byte lengths, hence "record 2 at byte 20"
// in the expected line.
void truncate_to(const std::string& path, std::uintmax_t size) { fs::resize_file(path, size); }

// An aggregate filled by position, so the order of the members matters to each entry of kCases.
// The last two have defaults and may be left out, but a case with its own grid has to write
// `prefix` as well, even when it is false.
struct BadCase {
  // GoogleTest accepts only letters, digits and underscores here, and no two cases may share a
  // name.
  const char* name;  // the last part of the test's name
  int status;
  std::string program;
  std::vector<std::string> args;  // after --grid (the small grid unless `grid` says)
  // Damages the fresh run in the directory it is given; left empty when the arguments or the grid
  // alone are at fault.
  std::function<void(const std::string&)> spoil;
  std::string err;  // the line, or its start when `prefix`
  // Set where the expected text stops before the end of the line, so that the rest of the message
  // is not checked.
  bool prefix = false;
  std::string grid = kSmallGrid;
};

// Defined ahead of kCases, which copies them while it is initialised: within one source file, such
// objects are initialised in order of definition.
const std::string x = ZELBRIX_EXPORT_BIN, m = ZELBRIX_MAP_BIN;

const BadCase kCases[] = {
    {"export_unknown_field",
     2,
     x,
     {"--fields", "pd,nosuch", "-o", "o.nc"},
     {},
     "zelbrix-export: unknown field \"nosuch\"; --help lists the 89 fields"},
    {"map_unknown_field",
     2,
     m,
     {"nosuch", "-o", "o.png"},
     {},
     "zelbrix-map: unknown field \"nosuch\"; --help lists the 89 fields"},
    {"export_no_directory",
     2,
     x,
     {"nodir", "-o", "o.nc"},
     {},
     "zelbrix-export: nodir: no such directory; give the directory that holds a run's inputs "
     "(zelbrix-gen DIR makes a set)"},
    {"map_no_directory",
     2,
     m,
     {"nodir", "pd", "-o", "o.png"},
     {},
     "zelbrix-map: nodir: no such directory; give the directory that holds a run's inputs "
     "(zelbrix-gen DIR makes a set)"},
    {"export_missing_task_file",
     1,
     x,
     {".", "--from", "tasks", "-o", "o.nc"},
     [](const std::string& d) { fs::remove(d + "/const.0007"); },
     "zelbrix-export: .: 1 per-task file is missing: const.0007"},
    {"map_missing_task_files",
     1,
     m,
     {".", "u", "--from", "tasks", "-o", "o.png"},
     [](const std::string& d) {
       // The "00" in front suits two-digit numbers only: 20 to 23 give vrbls01.0020 to
       // vrbls01.0023. Four files are removed because the expected line names three and then puts
       // "...".
       for (int t = 20; t < 24; ++t) fs::remove(d + "/vrbls01.00" + std::to_string(t));
     },
     "zelbrix-map: .: 4 per-task files are missing: vrbls01.0020, vrbls01.0021, vrbls01.0022, "
     "..."},
    {"export_short_task_file",
     1,
     x,
     {".", "--from", "tasks", "-o", "o.nc"},
     [](const std::string& d) { truncate_to(d + "/hs.0002", 4 * kLm + 8); },
     "zelbrix-export: ./hs.0002: record 2 at byte 20: missing, the file ends after 1 of the 2 "
     "records of a \"hs.\" file"},
    {"export_inputs_only_field_from_tasks",
     2,
     x,
     {"--fields", "pd,dxvdx", "--from", "tasks", "-o", "o.nc"},
     {},
     "zelbrix-export: dxvdx is only in the input files, not in the per-task files (use --from "
     "inputs)"},
    {"map_inputs_only_field_from_tasks",
     2,
     m,
     {"rsqh", "--from", "tasks", "-o", "o.png"},
     {},
     "zelbrix-map: rsqh is only in the input files, not in the per-task files (use --from "
     "inputs)"},
    {"map_level_above_top",
     2,
     m,
     {"t", "--level", "4", "-o", "o.png"},
     {},
     "zelbrix-map: --level 4 is out of range: t has levels 1 to 3"},
    {"map_level_zero",
     2,
     m,
     {"qvh", "--level", "0", "-o", "o.png"},
     {},
     "zelbrix-map: --level 0 is out of range: qvh has levels 1 to 16"},
    {"map_level_of_single_level_field",
     2,
     m,
     {"pd", "--level", "2", "-o", "o.png"},
     {},
     "zelbrix-map: --level 2 is out of range: pd has level 1 only"},
    {"map_vertical_profile",
     2,
     m,
     {"dkiv", "-o", "o.png"},
     {},
     "zelbrix-map: dkiv is a vertical profile, not a field on the faces; zelbrix-inspect lists "
     "its values"},
    {"map_no_field",
     2,
     m,
     {"-o", "o.png"},
     {},
     "zelbrix-map: no field named; give --fields NAME, or --tasks for the decomposition"},
    {"map_tasks_with_field",
     2,
     m,
     {"--tasks", "pd", "-o", "o.png"},
     {},
     "zelbrix-map: --tasks draws the decomposition alone; leave out DIR and --fields"},
    {"export_not_a_run",
     2,
     x,
     {".", "-o", "o.nc"},
     [](const std::string& d) { fs::remove(d + "/gridinit.dat"); },
     "zelbrix-export: .: not a run directory: no gridinit.dat; give the directory that holds a "
     "run's inputs (zelbrix-gen DIR makes a set)"},
    {"export_input_is_a_directory",
     2,
     x,
     {".", "-o", "o.nc"},
     [](const std::string& d) {
       // The file has to go first, since create_directory does not replace a regular file. The
       // name then still exists, which keeps this case apart from that of a missing input.
       fs::remove(d + "/init_out.dat");
       fs::create_directory(d + "/init_out.dat");
     },
     "zelbrix-export: ./init_out.dat: is a directory"},
    {"map_damaged_input",
     1,
     m,
     {".", "hlam", "-o", "o.png"},
     [](const std::string& d) { truncate_to(d + "/gridinit.dat", 1000); },
     "zelbrix-map: ./gridinit.dat: record 1 at byte 0: leading length ",
     true},
    {"map_grid_the_files_do_not_fit",
     2,
     m,
     {".", "pd", "-o", "o.png"},
     {},
     "zelbrix-map: .: the files do not fit the grid 13,13,6,3,7,7,2,2; they fit " +
         std::string(kSmallGrid) + ": leave out --grid, or give that grid",
     false,
     "13,13,6,3,7,7,2,2"},
    // A --grid that the per-task files do not fit.
    {"export_grid_the_tasks_do_not_fit",
     2,
     x,
     {".", "--from", "tasks", "-o", "o.nc"},
     {},
     "zelbrix-export: .: the files do not fit the grid 9,9,6,2,5,5,2,2; they fit " +
         std::string(kSmallGrid) + ": leave out --grid, or give that grid",
     false,
     "9,9,6,2,5,5,2,2"},
    {"export_output_directory_missing",
     2,
     x,
     {"-o", "nodir/o.nc"},
     {},
     "zelbrix-export: nodir/o.nc: no such directory nodir; create it first, or write elsewhere"},
    {"map_output_directory_missing",
     2,
     m,
     {"--tasks", "-o", "nodir/o.png"},
     {},
     "zelbrix-map: nodir/o.png: no such directory nodir; create it first, or write elsewhere"},
    {"export_unknown_source",
     2,
     x,
     {"--from", "elsewhere", "-o", "o.nc"},
     {},
     "zelbrix-export: --from: ",
     true},
    {"export_no_output", 2, x, {}, {}, "zelbrix-export: ", true},
    {"export_invalid_grid",
     2,
     x,
     {"-o", "o.nc"},
     {},
     "zelbrix-export: grid 9,9,6,3,5,5,2,3 is not valid: ",
     true,
     "9,9,6,3,5,5,2,3"},
};

// A case shows as its name where the test is listed.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Each case builds its own run in a new temporary directory, so damage done by one cannot reach
// another.
TEST_P(BadInput, OneLineAndNoOutput) {
  const BadCase& c = GetParam();
  TempDir d("view_bad");
  make_run(d.path, 41, "plain", true);
  // An empty std::function throws when called, hence the check. The damage comes after make_run,
  // which would otherwise have nothing to spoil yet, and before the program starts.
  if (c.spoil) c.spoil(d.path);
  // The grid is passed explicitly in every case, ahead of the case's own arguments;
  // export_no_output has none, so it runs with --grid alone.
  std::vector<std::string> argv{c.program, "--grid", c.grid};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const RunResult r = run_in(d.path, argv, "");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  const auto err = lines(r.err);
  // ASSERT rather than EXPECT, because err[0] is read below and does not exist when nothing was
  // printed. A failure prints the whole of standard error and ends the test here.
  ASSERT_EQ(err.size(), 1u) << r.err;
  if (c.prefix) {
    // Searching backwards from position 0 can match only at the start, so the result is 0 for a
    // line that begins with c.err and npos otherwise.
    EXPECT_EQ(err[0].rfind(c.err, 0), 0u) << err[0];
  } else {
    EXPECT_EQ(err[0], c.err);
  }
  for (const auto& e : fs::directory_iterator(d.path)) {
    const std::string name = e.path().filename().string();
    // Besides the two output names, any name beginning with ".o." counts as a leftover:
    // ".o.nc.part", for example, would fail the test.
    EXPECT_TRUE(name != "o.nc" && name != "o.png" && name.rfind(".o.", 0) != 0) << name;
  }
}

// The function at the end supplies the last part of the test's name in place of an index, as in
// Cases/BadInput.OneLineAndNoOutput/map_level_zero, so a single case can be picked with a filter
// and keeps its name when others are inserted before it.
INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zbtest
