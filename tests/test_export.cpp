// zelbrix-export on the small grid: the file read back through the NetCDF
// library and compared value for value with the input files; the fields
// recombined from the per-task files against those of the inputs; every
// disagreement between tiles found and named; the time axis from the run's
// start date; the file as CDO and NCO read it.
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "verify.h"
#include "verify/input_views.h"
#include "view_fixture.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

// The twelve arrays that are read and kept but reach no per-task file.
const std::set<std::string> kInputsOnly{"dxvdx", "dxvdy", "dyvdx", "dyvdy", "dzvdx", "dzvdy",
                                        "rsqv",  "vcosp", "vsinp", "vlam",  "vphi",  "rsqh"};

class NcFile {
 public:
  explicit NcFile(const std::string& path) {
    EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id_), NC_NOERR) << path;
  }
  ~NcFile() {
    if (id_ >= 0) nc_close(id_);
  }
  bool has(const std::string& name) const {
    int v;
    return nc_inq_varid(id_, name.c_str(), &v) == NC_NOERR;
  }
  std::set<std::string> variables() const {
    int n = 0;
    nc_inq_nvars(id_, &n);
    std::set<std::string> names;
    for (int v = 0; v < n; ++v) {
      char name[NC_MAX_NAME + 1];
      nc_inq_varname(id_, v, name);
      names.insert(name);
    }
    return names;
  }
  nc_type type(const std::string& name) const {
    nc_type t = NC_NAT;
    nc_inq_vartype(id_, var(name), &t);
    return t;
  }
  // "level:3 face:6 y:11 x:11"
  std::string dims(const std::string& name) const {
    int nd = 0, ids[NC_MAX_VAR_DIMS];
    nc_inq_var(id_, var(name), nullptr, nullptr, &nd, ids, nullptr);
    std::string s;
    for (int k = 0; k < nd; ++k) {
      char dn[NC_MAX_NAME + 1];
      std::size_t len = 0;
      nc_inq_dim(id_, ids[k], dn, &len);
      if (k > 0) s += ' ';
      s.append(dn).append(":").append(std::to_string(len));
    }
    return s;
  }
  std::vector<std::uint32_t> words(const std::string& name) const {
    int nd = 0, ids[NC_MAX_VAR_DIMS];
    nc_inq_var(id_, var(name), nullptr, nullptr, &nd, ids, nullptr);
    std::size_t n = 1;
    for (int k = 0; k < nd; ++k) {
      std::size_t len = 0;
      nc_inq_dimlen(id_, ids[k], &len);
      n *= len;
    }
    std::vector<std::uint32_t> w(n);
    EXPECT_EQ(nc_get_var(id_, var(name), w.data()), NC_NOERR) << name;
    return w;
  }
  // "" when the attribute is missing; `var` "" for a global attribute.
  std::string text(const std::string& var_name, const char* att) const {
    const int v = var_name.empty() ? NC_GLOBAL : var(var_name);
    std::size_t len = 0;
    if (nc_inq_attlen(id_, v, att, &len) != NC_NOERR) return "";
    std::string s(len, '\0');
    nc_get_att_text(id_, v, att, s.data());
    return s;
  }
  // The one value of a variable of one element.
  double scalar(const std::string& name) const {
    double d = -1;
    EXPECT_EQ(nc_get_var_double(id_, var(name), &d), NC_NOERR) << name;
    return d;
  }
  // An integer attribute of a variable; empty when it is missing.
  std::vector<int> ints(const std::string& var_name, const char* att) const {
    std::size_t len = 0;
    if (nc_inq_attlen(id_, var(var_name), att, &len) != NC_NOERR) return {};
    std::vector<int> v(len);
    nc_get_att_int(id_, var(var_name), att, v.data());
    return v;
  }
  double number(const char* att) const {
    double d = -1;
    EXPECT_EQ(nc_get_att_double(id_, NC_GLOBAL, att, &d), NC_NOERR) << att;
    return d;
  }

 private:
  int var(const std::string& name) const {
    int v = -1;
    EXPECT_EQ(nc_inq_varid(id_, name.c_str(), &v), NC_NOERR) << name;
    return v;
  }
  int id_ = -1;
};

// The arrays the tool keeps, by name, as the verifier's own tables of the
// input files list them (never the tool's tables): every item that is not a
// single value or the date. hsinp and hcosp are read twice, from
// "dynam.dat" and then from "gridinit.dat"; the tool keeps the last read,
// and the verifier names the first "dyn_hsinp" and "dyn_hcosp".
struct ArrayKind {
  bool integer;
  bool on_faces;  // a field on the faces, not a vertical profile
};
const std::map<std::string, ArrayKind>& kept_arrays() {
  static const std::map<std::string, ArrayKind> arrays = [] {
    std::map<std::string, ArrayKind> a;
    for (const zb::verify::InSpec& s : zb::verify::input_specs()) {
      for (auto [name, kind] : s.items) {
        if (kind == '1' || kind == '3' || std::string(name).rfind("dyn_", 0) == 0) continue;
        a[name] = {zb::verify::integer_field(name), kind != 'z' && kind != 'y'};
      }
    }
    return a;
  }();
  return arrays;
}

// Every kept array as the input files in `dir` hold it, read with the
// verifier's independent reader.
std::map<std::string, std::vector<std::uint32_t>> arrays_from_inputs(const std::string& dir) {
  zb::verify::Inputs in;
  EXPECT_NO_THROW(zb::verify::load_inputs(dir, kH, kLm, in));
  std::map<std::string, std::vector<std::uint32_t>> out;
  for (const auto& [name, kind] : kept_arrays()) {
    const zb::verify::View v = in[name];
    auto& a = out[name];
    a.resize(static_cast<std::size_t>(v.n));
    for (std::int64_t k = 0; k < v.n; ++k) a[static_cast<std::size_t>(k)] = v.at(k);
  }
  return out;
}

bool own_point(std::int64_t k) {
  const std::int64_t i = k % (kIm + 2), j = k / (kIm + 2) % (kJm + 2);
  return i >= 1 && i <= kIm && j >= 1 && j <= kJm;
}

class ExportModes : public ::testing::TestWithParam<const char*> {};

TEST_P(ExportModes, EveryValueOfTheInputsReadsBack) {
  TempDir d(std::string("export_inputs_") + GetParam());
  make_run(d.path, 21, GetParam(), false);
  const RunResult r = run_program(d.path, ZELBRIX_EXPORT_BIN, {"-o", "in.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  const auto expected = arrays_from_inputs(d.path);
  NcFile nc(d.path + "/in.nc");
  for (const auto& [name, kind] : kept_arrays()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(nc.has(name));
    EXPECT_EQ(nc.type(name), kind.integer ? NC_INT : NC_FLOAT);
    EXPECT_EQ(nc.text(name, "long_name"), name);
    const bool is_coordinate = name == "hlam" || name == "hphi";
    EXPECT_EQ(nc.text(name, "coordinates"), kind.on_faces ? "lon lat" : "");
    EXPECT_TRUE(nc.words(name) == expected.at(name)) << "values differ";
    if (is_coordinate) {
      const char* copy = name == "hlam" ? "lon" : "lat";
      EXPECT_TRUE(nc.words(copy) == expected.at(name)) << copy << " differs";
      EXPECT_EQ(nc.dims(copy), "y:66 x:11");
    }
  }
  // One variable of each shape: time first, the further indices folded
  // into one axis, the faces stacked along y; the values in the store's order.
  const std::pair<const char*, const char*> shapes[] = {
      {"pd", "time:1 y:66 x:11"},
      {"t", "time:1 level:3 y:66 x:11"},
      {"qd11", "time:1 k4:4 y:66 x:11"},
      {"qvh", "time:1 k4_a_b:16 y:66 x:11"},
      {"qa", "time:1 k13_a_b:52 y:66 x:11"},
      {"qb", "time:1 a_b:4 y:66 x:11"},
      {"dkiv", "level:3"},
      {"kiv", "level_edge:4"},
  };
  for (const auto& [name, dims] : shapes) EXPECT_EQ(nc.dims(name), dims) << name;
  const auto x = nc.words("x");
  ASSERT_EQ(x.size(), 11u);
  for (std::uint32_t k = 0; k < 11; ++k) EXPECT_EQ(x[k], k);

  EXPECT_EQ(nc.text("", "Conventions"), "CF-1.8");
  const std::pair<const char*, double> globals[] = {
      {"im", 9},    {"jm", 9},          {"nm", 6},   {"lm", 3},  {"ilm", 5},
      {"jlm", 5},   {"ixm", 2},         {"jym", 2},  {"dt", 40}, {"ntstm", 21600},
      {"pt", 2500}, {"dgnnum", -41039}, {"tsrfc", 6}};
  for (const auto& [name, v] : globals) EXPECT_EQ(nc.number(name), v) << name;
  // ctlblk.dat holds no array; it is read for the date.
  const std::string files = nc.text("", "source_files");
  for (const zb::verify::InSpec& s : zb::verify::input_specs()) {
    EXPECT_NE(files.find(s.file), std::string::npos) << s.file << " in " << files;
  }
}

TEST_P(ExportModes, RecombinedFieldsMatchTheInputs) {
  TempDir d(std::string("export_tasks_") + GetParam());
  make_run(d.path, 22, GetParam(), true);
  ASSERT_EQ(run_program(d.path, ZELBRIX_EXPORT_BIN, {"-o", "in.nc"}).status, 0);
  const RunResult r = run_program(d.path, ZELBRIX_EXPORT_BIN, {"--from", "tasks", "-o", "tk.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  NcFile in(d.path + "/in.nc"), tk(d.path + "/tk.nc");
  for (const auto& [name, kind] : kept_arrays()) {
    SCOPED_TRACE(name);
    const bool per_task = kInputsOnly.count(name) == 0;
    ASSERT_EQ(tk.has(name), per_task);
    if (!per_task) continue;
    EXPECT_EQ(tk.dims(name), in.dims(name));
    const auto a = in.words(name), b = tk.words(name);
    ASSERT_EQ(a.size(), b.size());
    if (name != "hbmsk") {
      EXPECT_TRUE(a == b) << "values differ";
      continue;
    }
    // Each own point reaches one task with its value; no tile carries the
    // face's ring, which reads +0.0.
    for (std::size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(b[k], own_point(static_cast<std::int64_t>(k)) ? a[k] : 0u) << "element " << k;
    }
    EXPECT_NE(tk.text(name, "comment"), "");
  }
  EXPECT_NE(tk.text("", "source").find("per-task files"), std::string::npos);
  EXPECT_NE(tk.text("", "source_files").find("const.0000 to const.0023"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExportModes,
                         ::testing::Values("plain", "special", "pieces", "long"));

TEST(ExportFromTasks, EveryDisagreementIsNamedAndNothingIsWritten) {
  TempDir d("export_disagree");
  make_run(d.path, 23, "plain", true);
  const int B = kIlm + 2;  // block row length
  const struct {
    const char* file;
    int record;            // from 0
    std::int64_t element;  // in the record
    std::uint32_t value;   // 0: flip the lowest bit of what is there
    const char* reported;  // the start of the one line reported
  } cases[] = {
      // ring column of task 1 = own column of task 0
      {"vrbls01.0001", 0, 0 + B * 3, 0, "vrbls01.0001 record 1 (pd) at i 4, j 3, face 1: "},
      // the column tasks 0 and 1 share, on level 2
      {"vrbls01.0001", 1, 49 + 1 + B * 3, 0,
       "vrbls01.0001 record 2 (t) at i 5, j 3, face 1, level 2: "},
      // task 6 (face 2, second tile row), on a row task 4 gave first
      {"vrbls01.0006", 5, 3, 0, "vrbls01.0006 record 6 (tg) at i 3, j 4, face 2: "},
      {"sfckiv3.0003", 4, 0 + B * 3, 2147483647u,
       "sfckiv3.0003 record 5 (lmh) at i 4, j 7, face 1: 2147483647, but sfckiv3.0002 has "},
      // masked: a later task holds a value where task 0 took the point
      {"const.0001", 164, 1 + B * 3, bits_of(1.0f),
       "const.0001 record 165 (hbmsk) at i 5, j 3, face 1: 1 (0x3f800000), but const.0000 took "
       "the point first with "},
      // masked: the ring of a tile
      {"const.0000", 164, 0 + B * 2, bits_of(-2.5f),
       "const.0000 record 165 (hbmsk) at i 0, j 2, face 1: -2.5 (0xc0200000) on the tile's ring, "
       "where the masked field reads +0.0"},
      // a whole array in a value record
      {"const.0005", 165, 1, 0, "const.0005 record 166 (dkiv) element 2: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    const std::string path = d.path + "/" + c.file;
    const std::string original = read_file(path);
    std::uint32_t w = c.value;
    if (w == 0) {
      std::memcpy(&w, original.data() + word_offset(path, c.record, c.element), 4);
      w ^= 1u;
    }
    patch_word(path, c.record, c.element, w);
    write_file(d.path + "/out.nc", "an older file");

    const RunResult r =
        run_program(d.path, ZELBRIX_EXPORT_BIN, {"--from", "tasks", "-o", "out.nc", "-O"});
    write_file(path, original);
    EXPECT_EQ(r.status, 1);
    const auto found = lines(r.out);
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_EQ(found[0].rfind(c.reported, 0), 0u) << found[0];
    EXPECT_EQ(r.err,
              "zelbrix-export: 1 disagreement between the per-task files; out.nc not written\n");
    EXPECT_EQ(read_file(d.path + "/out.nc"), "an older file");
    for (const auto& e : fs::directory_iterator(d.path)) {
      EXPECT_EQ(e.path().filename().string().rfind(".out.nc", 0), std::string::npos)
          << "left behind: " << e.path();
    }
  }

  // All of them at once: each named, and the count in the plural.
  for (const auto& c : cases) {
    const std::string path = d.path + "/" + c.file;
    std::uint32_t w = c.value;
    if (w == 0) {
      std::memcpy(&w, read_file(path).data() + word_offset(path, c.record, c.element), 4);
      w ^= 1u;
    }
    patch_word(path, c.record, c.element, w);
  }
  const RunResult all =
      run_program(d.path, ZELBRIX_EXPORT_BIN, {"--from", "tasks", "-o", "out.nc", "-O"});
  EXPECT_EQ(all.status, 1);
  EXPECT_EQ(lines(all.out).size(), std::size(cases)) << all.out;
  EXPECT_EQ(all.err, "zelbrix-export: " + std::to_string(std::size(cases)) +
                         " disagreements between the per-task files; out.nc not written\n");
  EXPECT_EQ(read_file(d.path + "/out.nc"), "an older file");
}

// The time axis: idat read as (month, day, year) and ihrst as the hour, a
// stand-in at 1970 with the words kept when they form no date, and --date
// over both.
TEST(ExportTime, FromTheControlBlockOrTheCommandLine) {
  TempDir d("export_time");
  make_run(d.path, 24, "plain", false);
  const std::string ctl = d.path + "/ctlblk.dat";
  const struct {
    std::int32_t m, dd, y, h;
    const char* date;  // --date, or ""
    const char* units;
    double value;
    bool valid;
  } cases[] = {
      {7, 30, 2020, 12, "", "hours since 2020-07-30 00:00:00", 12, true},
      {2, 29, 2024, 23, "", "hours since 2024-02-29 00:00:00", 23, true},
      {12, 31, 1999, 0, "", "hours since 1999-12-31 00:00:00", 0, true},
      {2, 29, 2021, 0, "", "hours since 1970-01-01 00:00:00", 0, false},   // no leap year
      {2, 29, 1900, 0, "", "hours since 1970-01-01 00:00:00", 0, false},   // nor this
      {30, 7, 2020, 0, "", "hours since 1970-01-01 00:00:00", 0, false},   // day and month swapped
      {7, 30, 2020, 24, "", "hours since 1970-01-01 00:00:00", 0, false},  // no such hour
      {7, 30, 20, 6, "", "hours since 1970-01-01 00:00:00", 0, false},     // a year of two digits
      {0, 0, 0, 0, "", "hours since 1970-01-01 00:00:00", 0, false},
      {56, 32, 29, 13, "1999-12-31T18", "hours since 1999-12-31 00:00:00", 18, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + "," + std::to_string(c.dd) + "," + std::to_string(c.y) +
                 " " + std::to_string(c.h) + " " + c.date);
    const std::int32_t words[4] = {c.m, c.dd, c.y, c.h};
    for (int k = 0; k < 4; ++k) patch_word(ctl, 0, 1 + k, static_cast<std::uint32_t>(words[k]));
    std::vector<std::string> args{"--fields", "pd", "-o", "t.nc", "-O"};
    if (*c.date) args.insert(args.end(), {"--date", c.date});
    const RunResult r = run_program(d.path, ZELBRIX_EXPORT_BIN, args);
    ASSERT_EQ(r.status, 0) << r.err;
    NcFile nc(d.path + "/t.nc");
    EXPECT_EQ(nc.dims("time"), "time:1");
    EXPECT_EQ(nc.text("time", "units"), c.units);
    EXPECT_EQ(nc.text("time", "calendar"), "standard");
    EXPECT_EQ(nc.scalar("time"), c.value);
    EXPECT_EQ(nc.text("time", "comment").empty(), c.valid);
    if (*c.date) {
      EXPECT_TRUE(nc.ints("time", "idat").empty());
      EXPECT_EQ(nc.text("time", "source"), "--date");
    } else {
      EXPECT_EQ(nc.ints("time", "idat"), (std::vector<int>{c.m, c.dd, c.y}));
      EXPECT_EQ(nc.ints("time", "ihrst"), std::vector<int>{c.h});
      EXPECT_EQ(nc.text("time", "source"), "ctlblk.dat");
    }
  }

  // A --date that is no date and hour, and a directory without its control
  // block and no --date: nothing written; with --date it needs none.
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--date", "2021-02-29T00"},
       "zelbrix-export: --date 2021-02-29T00: not a date and hour; give it as YYYY-MM-DDTHH\n"},
      {{"--date", "2020-07-30 12"},
       "zelbrix-export: --date 2020-07-30 12: not a date and hour; give it as YYYY-MM-DDTHH\n"},
      {{"--date", "2020-07-30T1"},
       "zelbrix-export: --date 2020-07-30T1: not a date and hour; give it as YYYY-MM-DDTHH\n"},
      {{},
       "zelbrix-export: .: not a run directory: no ctlblk.dat; give the directory that holds a "
       "run's inputs (zelbrix-gen DIR makes a set)\n"},
  };
  fs::remove(ctl);
  for (const auto& [extra, message] : refused) {
    SCOPED_TRACE(message);
    std::vector<std::string> args{"--fields", "pd", "-o", "no.nc"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult r = run_program(d.path, ZELBRIX_EXPORT_BIN, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, message);
    EXPECT_FALSE(fs::exists(d.path + "/no.nc"));
  }
  ASSERT_EQ(run_program(d.path, ZELBRIX_EXPORT_BIN,
                        {"--fields", "pd", "-o", "t.nc", "-O", "--date", "2020-07-30T00"})
                .status,
            0);
}

// From the per-task files the date is that of value record B of const.0000,
// whatever the control block says by then.
TEST(ExportTime, FromTheTasksValueRecord) {
  TempDir d("export_time_tasks");
  make_run(d.path, 25, "smooth", true);
  for (int k = 0; k < 4; ++k) patch_word(d.path + "/ctlblk.dat", 0, 1 + k, 1u);
  const RunResult r =
      run_program(d.path, ZELBRIX_EXPORT_BIN, {"--from", "tasks", "--fields", "t", "-o", "t.nc"});
  ASSERT_EQ(r.status, 0) << r.err;
  NcFile nc(d.path + "/t.nc");
  EXPECT_EQ(nc.text("time", "units"), "hours since 2020-07-30 00:00:00");
  EXPECT_EQ(nc.scalar("time"), 12);
  EXPECT_EQ(nc.text("time", "source"), "const.0000");
  EXPECT_EQ(nc.ints("time", "idat"), (std::vector<int>{7, 30, 2020}));
}

// The rows of `cdo -s infon`: (name, level) -> minimum, mean, maximum.
using Stats = std::array<double, 3>;
std::map<std::pair<std::string, int>, Stats> infon_rows(const std::string& out) {
  std::map<std::pair<std::string, int>, Stats> rows;
  for (const std::string& line : lines(out)) {
    // "  3 : 2020-07-30 12:00:00  2  726  0 :  95436.  97167.  98800. : pd"
    std::istringstream in(line);
    std::string n, colon, date, time, name;
    int level = 0;
    long size = 0, miss = 0;
    Stats s{};
    if (!(in >> n >> colon >> date >> time >> level >> size >> miss >> colon >> s[0] >> s[1] >>
          s[2] >> colon >> name)) {
      continue;
    }
    rows[{name, level}] = s;
  }
  return rows;
}

// Minimum, mean and maximum of each horizontal slice of an array (or of a
// whole profile).
std::vector<Stats> slice_stats(const std::vector<std::uint32_t>& words, std::int64_t per,
                               bool integer) {
  std::vector<Stats> out;
  for (std::size_t a = 0; a < words.size(); a += static_cast<std::size_t>(per)) {
    Stats s{1e300, 0, -1e300};
    for (std::size_t k = a; k < a + static_cast<std::size_t>(per); ++k) {
      double v;
      if (integer) {
        v = static_cast<std::int32_t>(words[k]);
      } else {
        float f;
        std::memcpy(&f, &words[k], 4);
        v = f;
      }
      s[0] = std::min(s[0], v);
      s[1] += v / static_cast<double>(per);
      s[2] = std::max(s[2], v);
    }
    out.push_back(s);
  }
  return out;
}

// Agreement to `digits` significant digits, relative to the larger of the
// two and of the field's range (a mean near zero of large values).
bool agree(double got, double want, double scale, int digits) {
  return std::fabs(got - want) <=
         0.5 * std::pow(10.0, 1 - digits) * std::max({std::fabs(want), std::fabs(got), scale});
}

std::string which(const char* program) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    const std::string p = std::string(dir) + program;
    if (fs::exists(p)) return p;
  }
  return "";
}

// CDO lists every field with no warning and gives each level's statistics
// as the inputs hold them; NCO reads the file and its time.
TEST(ExportClients, CdoAndNcoReadEveryField) {
  const std::string cdo = which("cdo"), ncks = which("ncks");
  ASSERT_NE(cdo, "") << "cdo is not installed (scripts/deps.sh installs it)";
  ASSERT_NE(ncks, "") << "ncks is not installed (scripts/deps.sh installs nco)";
  TempDir d("export_cdo");
  make_run(d.path, 26, "smooth", false);
  ASSERT_EQ(run_program(d.path, ZELBRIX_EXPORT_BIN, {"-o", "all.nc"}).status, 0);

  const RunResult info = run_in(d.path, {cdo, "-s", "sinfon", "all.nc"}, "");
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, "");
  EXPECT_EQ(info.out.find("arning"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("RefTime =  2020-07-30 00:00:00  Units = hours  Calendar = standard"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("2020-07-30 12:00:00"), std::string::npos);
  std::set<std::string> listed;
  for (const std::string& line : lines(info.out)) {
    const std::size_t bar = line.rfind(" : ");
    if (bar != std::string::npos && line.find("zelbrix-export") != std::string::npos) {
      std::istringstream in(line.substr(bar + 3));
      std::string name;
      in >> name;
      listed.insert(name);
    }
  }
  std::set<std::string> all;
  for (const auto& [name, kind] : kept_arrays()) all.insert(name);
  EXPECT_EQ(listed, all);

  // Every level of every field: infon prints five significant digits.
  const RunResult stats = run_in(d.path, {cdo, "-s", "infon", "all.nc"}, "");
  ASSERT_EQ(stats.status, 0) << stats.err;
  EXPECT_EQ(stats.err, "");
  const auto rows = infon_rows(stats.out);
  const auto arrays = arrays_from_inputs(d.path);
  std::size_t compared = 0;
  for (const auto& [name, kind] : kept_arrays()) {
    SCOPED_TRACE(name);
    const auto& words = arrays.at(name);
    const auto want = slice_stats(
        words, kind.on_faces ? kH : static_cast<std::int64_t>(words.size()), kind.integer);
    const bool levels = kind.on_faces && want.size() > 1;
    for (std::size_t l = 0; l < want.size(); ++l) {
      const auto it = rows.find({name, levels ? static_cast<int>(l) + 1 : 0});
      ASSERT_NE(it, rows.end()) << "no row for level " << l + 1;
      const double range = want[l][2] - want[l][0];
      for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(agree(it->second[k], want[l][k], k == 1 ? range : 0, 5))
            << "level " << l + 1 << " statistic " << k << ": " << it->second[k] << " vs "
            << want[l][k];
      }
      ++compared;
    }
  }
  EXPECT_EQ(compared, rows.size()) << "rows that no field accounts for";

  // To six digits and more, for one field of each kind of vertical axis.
  for (const char* name : {"t", "qd11", "qvh", "qa", "lmh"}) {
    SCOPED_TRACE(name);
    const auto want = slice_stats(arrays.at(name), kH, kept_arrays().at(name).integer);
    const char* ops[] = {"-fldmin", "-fldmean", "-fldmax"};
    for (int k = 0; k < 3; ++k) {
      const RunResult r = run_in(
          d.path,
          {cdo, "-s", "-w", "outputf,%.9g,1", ops[k], std::string("-selname,") + name, "all.nc"},
          "");
      ASSERT_EQ(r.status, 0) << r.err;
      const auto got = lines(r.out);
      ASSERT_EQ(got.size(), want.size()) << r.out;
      for (std::size_t l = 0; l < want.size(); ++l) {
        EXPECT_TRUE(agree(std::stod(got[l]), want[l][k], 0, 6))
            << ops[k] << " level " << l + 1 << ": " << got[l] << " vs " << want[l][k];
      }
    }
  }

  const RunResult m = run_in(d.path, {ncks, "-m", "all.nc"}, "");
  ASSERT_EQ(m.status, 0) << m.err;
  for (const char* want :
       {"double time(time) ;", "time:units = \"hours since 2020-07-30 00:00:00\" ;",
        "time:calendar = \"standard\" ;", "float t(time,level,y,x) ;",
        "float qa(time,k13_a_b,y,x) ;", "float dkiv(level) ;"}) {
    EXPECT_NE(m.out.find(want), std::string::npos) << want;
  }
}

}  // namespace
}  // namespace zbtest
