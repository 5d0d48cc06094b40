// zelbrix-export on the small grid: the file read back through the NetCDF
// library and compared value for value with the input files; the fields
// recombined from the per-task files against those of the inputs; every
// disagreement between tiles found and named. And the chunk coder's choice
// between deflating and storing.
#include <netcdf.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "export/deflate.h"
#include "fields/readers.h"
#include "verify.h"
#include "view_fixture.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

const zb::Grid kGrid{kIm, kJm, kNm, kLm, kIlm, kJlm, kIxm, kJym};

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

// Every array as the tool keeps it, read from the input files with the
// independent record reader: an array read twice keeps its last read.
std::map<std::string, std::vector<std::uint32_t>> arrays_from_inputs(const std::string& dir) {
  std::map<std::string, std::vector<std::uint32_t>> out;
  for (const zb::InputFile& f : zb::input_files()) {
    const auto recs = read_records(dir + "/" + f.name);
    for (std::size_t r = 0; r < f.records.size(); ++r) {
      std::size_t off = 0;
      for (const zb::ItemDef& it : f.records[r].items) {
        const auto n = static_cast<std::size_t>(zb::item_elements(it, kGrid));
        if (it.source == zb::Source::Field) {
          auto& a = out[it.name];
          a.resize(n);
          std::memcpy(a.data(), recs.at(r).data() + off, 4 * n);
        }
        off += 4 * n;
      }
    }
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
  for (const zb::FieldDef& f : zb::catalogue()) {
    SCOPED_TRACE(f.name);
    ASSERT_TRUE(nc.has(f.name));
    EXPECT_EQ(nc.type(f.name), f.elem == zb::Elem::Integer ? NC_INT : NC_FLOAT);
    EXPECT_EQ(nc.text(f.name, "long_name"), f.name);
    const bool on_faces = f.shape != zb::Shape::L && f.shape != zb::Shape::L1;
    const bool is_coordinate = std::string(f.name) == "hlam" || std::string(f.name) == "hphi";
    EXPECT_EQ(nc.text(f.name, "coordinates"), on_faces && !is_coordinate ? "hlam hphi" : "");
    EXPECT_TRUE(nc.words(f.name) == expected.at(f.name)) << "values differ";
  }
  // One variable of each shape: dimensions outermost first, the first
  // index of the store last.
  const std::pair<const char*, const char*> shapes[] = {
      {"pd", "face:6 y:11 x:11"},
      {"t", "level:3 face:6 y:11 x:11"},
      {"qd11", "k4:4 face:6 y:11 x:11"},
      {"qvh", "b:2 a:2 k4:4 face:6 y:11 x:11"},
      {"qa", "b:2 a:2 k13:13 face:6 y:11 x:11"},
      {"qb", "b:2 a:2 face:6 y:11 x:11"},
      {"dkiv", "level:3"},
      {"kiv", "level_edge:4"},
  };
  for (const auto& [name, dims] : shapes) EXPECT_EQ(nc.dims(name), dims) << name;
  const auto x = nc.words("x");
  ASSERT_EQ(x.size(), 11u);
  for (std::uint32_t k = 0; k < 11; ++k) EXPECT_EQ(x[k], k);

  EXPECT_EQ(nc.text("", "Conventions"), "CF-1.8");
  const std::pair<const char*, double> globals[] = {
      {"im", 9}, {"jm", 9}, {"nm", 6}, {"lm", 3}, {"ilm", 5}, {"jlm", 5}, {"ixm", 2}, {"jym", 2},
      {"dt", 40}, {"ntstm", 21600}, {"pt", 2500}, {"dgnnum", -41039}, {"tsrfc", 6}};
  for (const auto& [name, v] : globals) EXPECT_EQ(nc.number(name), v) << name;
  const std::string files = nc.text("", "source_files");
  for (const zb::InputFile& f : zb::input_files()) {
    // ctlblk.dat holds no array, so it is not read.
    EXPECT_EQ(files.find(f.name) != std::string::npos, std::string(f.name) != "ctlblk.dat")
        << f.name << " in " << files;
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
  for (const zb::FieldDef& f : zb::catalogue()) {
    SCOPED_TRACE(f.name);
    const bool per_task = kInputsOnly.count(f.name) == 0;
    ASSERT_EQ(tk.has(f.name), per_task);
    if (!per_task) continue;
    EXPECT_EQ(tk.dims(f.name), in.dims(f.name));
    const auto a = in.words(f.name), b = tk.words(f.name);
    ASSERT_EQ(a.size(), b.size());
    if (std::string(f.name) != "hbmsk") {
      EXPECT_TRUE(a == b) << "values differ";
      continue;
    }
    // Each own point reaches one task with its value; no tile carries the
    // face's ring, which reads +0.0.
    for (std::size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(b[k], own_point(static_cast<std::int64_t>(k)) ? a[k] : 0u) << "element " << k;
    }
    EXPECT_NE(tk.text(f.name, "comment"), "");
  }
  EXPECT_NE(tk.text("", "source").find("per-task files"), std::string::npos);
  EXPECT_NE(tk.text("", "source_files").find("const.0000 to const.0023"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExportModes, ::testing::Values("plain", "special", "pieces", "long"));

TEST(ExportFromTasks, EveryDisagreementIsNamedAndNothingIsWritten) {
  TempDir d("export_disagree");
  make_run(d.path, 23, "plain", true);
  const int B = kIlm + 2;  // block row length
  const struct {
    const char* file;
    int record;             // from 0
    std::int64_t element;   // in the record
    std::uint32_t value;    // 0: flip the lowest bit of what is there
    const char* reported;   // the start of the one line reported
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

    const RunResult r = run_program(d.path, ZELBRIX_EXPORT_BIN, {"--from", "tasks", "-o", "out.nc"});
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
}

// A chunk is deflated only where that makes it shorter; what is deflated
// inflates back to the same bytes.
TEST(Deflate, CodedOnlyWhereItPays) {
  std::mt19937 rng(5);
  auto make = [&](std::size_t n, auto byte) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(byte());
    return v;
  };
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    bool pays;
  } cases[] = {
      {"empty", {}, false},
      {"one byte", {42}, false},
      {"uniform bytes", make(200000, [&] { return rng(); }), false},
      {"one value", make(100000, [] { return 7; }), true},
      {"skewed", make(70000, [&] { return rng() % 1000 == 0 ? rng() : 3; }), true},
  };
  zb::nc::Deflater z;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> packed{1, 2, 3};
    ASSERT_EQ(z.compress(c.data, packed), c.pays);
    if (!c.pays) continue;
    EXPECT_LT(packed.size(), c.data.size());
    std::vector<std::uint8_t> back(c.data.size() + 1);
    uLongf n = back.size();
    ASSERT_EQ(uncompress(back.data(), &n, packed.data(), packed.size()), Z_OK);
    back.resize(n);
    EXPECT_TRUE(back == c.data);
  }
}

TEST(Deflate, ShuffleTransposesTheBytes) {
  const std::uint32_t in[3] = {0x44332211u, 0x88776655u, 0xCCBBAA99u};
  std::uint8_t out[12];
  zb::nc::shuffle4(in, 3, out);
  const std::uint8_t want[12] = {0x11, 0x55, 0x99, 0x22, 0x66, 0xAA,
                                 0x33, 0x77, 0xBB, 0x44, 0x88, 0xCC};
  EXPECT_EQ(std::memcmp(out, want, 12), 0);
}

}  // namespace
}  // namespace zbtest
