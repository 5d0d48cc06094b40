// The inspector and the record scanner under it: framing of good and
// damaged files, the listing of every known file against the tool's record
// tables, damaged known files, random and mutated files, and loading fields
// from the inputs.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "gather/input_fields.h"
#include "inspect/inspect.h"
#include "layout/task_tables.h"
#include "scan/scanner.h"
#include "small_grid.h"
#include "tool_run.h"
#include "verify.h"
#include "verify/expect.h"
#include "verify/input_views.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

const zb::Grid kSmall{kIm, kJm, kNm, kLm, kIlm, kJlm, kIxm, kJym};

// An outcome as the program's status and its line (0 and "" when sound).
int status_of(const zb::inspect::Outcome& o) { return o ? static_cast<int>(o->status()) : 0; }
std::string error_of(const zb::inspect::Outcome& o) { return o ? o->what() : ""; }

void word(Bytes& b, std::uint32_t w) {
  const auto* p = reinterpret_cast<const unsigned char*>(&w);
  b.insert(b.end(), p, p + 4);
}
// One piece: leading word, `n` payload bytes counting up from `first`, trailing word.
void piece(Bytes& b, std::uint32_t lead, std::uint32_t n, std::uint32_t trail,
           unsigned char first = 0) {
  word(b, lead);
  for (std::uint32_t k = 0; k < n; ++k) b.push_back(static_cast<unsigned char>(first + k));
  word(b, trail);
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The one name of a per-task file that the tool writes and the companions
// look for: four digits, asterisks where the task number does not fit.
TEST(TaskFileName, FourDigitsOrAsterisks) {
  const struct {
    std::int32_t task;
    const char* name;
  } cases[] = {{0, "vrbls01.0000"},   {7, "vrbls01.0007"},    {42, "vrbls01.0042"},
               {599, "vrbls01.0599"}, {9999, "vrbls01.9999"}, {10000, "vrbls01.****"},
               {-1, "vrbls01.****"}};
  for (const auto& c : cases) EXPECT_EQ(zb::task_file_name("vrbls01.", c.task), c.name) << c.task;
}

TEST(RecordScanner, FramingOfGoodAndDamagedFiles) {
  constexpr std::uint32_t kMore = 0x80000000u;
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::uint64_t> lengths;  // whole records found
    std::string damage;                  // "" when none
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto build, std::vector<std::uint64_t> lengths,
                 std::string damage) {
    Bytes b;
    build(b);
    cases.push_back({what, b, lengths, damage});
  };
  add(
      "empty file", [](Bytes&) {}, {}, "");
  add(
      "empty record", [](Bytes& b) { piece(b, 0, 0, 0); }, {0}, "");
  add(
      "two records",
      [](Bytes& b) {
        piece(b, 12, 12, 12);
        piece(b, 5, 5, 5);
      },
      {12, 5}, "");
  add(
      "two pieces",
      [](Bytes& b) {
        piece(b, 16 | kMore, 16, 16);
        piece(b, 4, 4, 4 | kMore, 16);
      },
      {20}, "");
  add(
      "length words disagree",
      [](Bytes& b) {
        piece(b, 12, 12, 12);
        piece(b, 8, 8, 0);
      },
      {12}, "record 2 at byte 20: leading length 8, trailing length 0");
  add(
      "file ends inside a record",
      [](Bytes& b) {
        piece(b, 4, 4, 4);
        word(b, 100);
        b.resize(b.size() + 10);
      },
      {4},
      "record 2 at byte 12: leading length 100, but the file ends inside the record, 10 bytes "
      "after "
      "that word");
  add(
      "file ends inside a length word",
      [](Bytes& b) {
        piece(b, 12, 12, 12);
        b.resize(b.size() + 2);
      },
      {12}, "record 2 at byte 20: the file ends inside the leading length word");
  add(
      "continuation bit on a lone trailing word", [](Bytes& b) { piece(b, 4, 4, 4 | kMore); }, {},
      "record 1 at byte 0: leading length 4, trailing length 4 with the wrong continuation bit");
  add(
      "last piece missing", [](Bytes& b) { piece(b, 16 | kMore, 16, 16); }, {},
      "record 1 at byte 0: piece 2 at byte 24: missing, the file ends after the piece before, "
      "which "
      "says another follows");
  add(
      "second piece damaged",
      [](Bytes& b) {
        piece(b, 2 | kMore, 2, 2);
        piece(b, 3, 3, 7 | kMore);
      },
      {}, "record 1 at byte 0: piece 2 at byte 10: leading length 3, trailing length 7");
  for (const Case& c : cases) {
    const zb::scan::Scan s = zb::scan::scan_records(c.file);
    std::vector<std::uint64_t> lengths;
    for (const auto& r : s.records) lengths.push_back(r.length);
    EXPECT_EQ(lengths, c.lengths) << c.what;
    EXPECT_EQ(s.damage ? s.damage->message() : "", c.damage) << c.what;
  }

  // The pieces of one record join into one payload, across the boundary.
  Bytes two;
  piece(two, 16 | kMore, 16, 16);
  piece(two, 4, 4, 4 | kMore, 16);
  const zb::scan::Scan s = zb::scan::scan_records(two);
  ASSERT_EQ(s.records.size(), 1u);
  unsigned char out[6] = {};
  zb::scan::copy_payload(two, s.records[0], 13, 6, out);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{13, 14, 15, 16, 17, 18}));

  // A walk stops at its limit, saying so.
  Bytes zeros(8 * 10, 0);
  const zb::scan::Scan limited = zb::scan::scan_records(zeros, 3);
  EXPECT_EQ(limited.records.size(), 3u);
  EXPECT_TRUE(limited.stopped);
  EXPECT_FALSE(zb::scan::scan_records(zeros, 10).stopped);

  EXPECT_EQ((zb::scan::Damage{3, 1494008, "leading length 1,479,200, trailing length 0"}.message()),
            "record 3 at byte 1,494,008: leading length 1,479,200, trailing length 0");
}

// A finished run of the small grid, made once for the tests below, in a
// directory of this test process's own.
class SmallRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (dir_ == nullptr) {
      dir_ = new TempDir("inspect_run_" + std::to_string(::getpid()));
      made_ = run_in(dir_->path, {ZELBRIX_SMALL_GEN, ".", "--seed", "9"}, "").status == 0 &&
              run_in(dir_->path, {ZELBRIX_SMALL_BIN}, dir_->path + "/stdin.txt").status == 0;
    }
    ASSERT_TRUE(made_) << "the small run could not be made in " << dir_->path;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return dir_->path + "/" + name; }
  static Bytes file(const std::string& name) { return bytes_of(read_file(path(name))); }

  static TempDir* dir_;
  static bool made_;
};
TempDir* SmallRun::dir_ = nullptr;
bool SmallRun::made_ = false;

// What follows every `key` in `text`, up to the first of `stops`.
std::vector<std::string> all(const std::string& text, const std::string& key, const char* stops) {
  std::vector<std::string> out;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    out.push_back(text.substr(from, text.find_first_of(stops, from) - from));
  }
  return out;
}

// The inspector's name of an item as the independent verifier names it:
// values fixed by the record layout carry their value there ("21600",
// "false"), "fixed" here; the second hsinp and hcosp, those of dynam.dat,
// carry a prefix there.
std::string inspector_name(const std::string& v) {
  if (v == "false" || (v[0] >= '0' && v[0] <= '9')) return "fixed";
  if (v.rfind("dyn_", 0) == 0) return v.substr(4);
  return v;
}

// The record lengths and item names the inspector must list for every file
// it knows, taken from the verifier's own tables, which share nothing with
// the tool's.
TEST_F(SmallRun, ListingOfEveryKnownFileAgreesWithTheVerifiersTables) {
  struct Expected {
    std::string file;
    std::vector<std::string> lengths;  // per record
    std::vector<std::string> names;    // every item, in record order
  };
  std::vector<Expected> files;
  const std::int64_t H = kSmall.h(), L = kLm;
  const std::int64_t tile = std::int64_t{kIlm + 2} * (kJlm + 2);
  for (const zb::verify::InSpec& s : zb::verify::input_specs()) {
    if (files.empty() || files.back().file != s.file) files.push_back({s.file, {}, {}});
    std::int64_t n = 0;
    for (auto [name, kind] : s.items) {
      n += 4 * zb::verify::size_of(kind, H, L);
      files.back().names.push_back(inspector_name(name));
    }
    files.back().lengths.push_back(std::to_string(n));
  }
  zb::verify::Inputs in;
  ASSERT_NO_THROW(zb::verify::load_inputs(dir_->path, H, L, in));
  const zb::verify::Expectations want = zb::verify::expected_outputs(in, {}, L);
  auto from_records = [&](const std::vector<zb::verify::Expect>& records, const std::string& name) {
    Expected e{name, {}, {}};
    for (const zb::verify::Expect& r : records) {
      if (r.kind == zb::verify::Expect::Words) {
        e.lengths.push_back(std::to_string(4 * r.words.size()));
        for (const auto& it : r.items) e.names.push_back(inspector_name(it.name));
      } else {
        e.lengths.push_back(std::to_string(tile * 4 * r.levels));
        e.names.push_back(r.label.substr(0, r.label.find('(')));
      }
    }
    files.push_back(e);
  };
  for (const zb::verify::OutFile& f : want.files) from_records(f.records, f.stem + "0017");
  from_records(want.server, "dgnsserver.dat");
  ASSERT_EQ(files.size(), 9u + 6u + 1u);
  // The six forecast times are one item of six words to the tool.
  Expected& fcst = files[9 + 5];
  ASSERT_EQ(fcst.file, "fcstdata.0017");
  fcst.names = {"tprec, theat, tclod, trdsw, trdlw, tsrfc"};

  zb::inspect::Options opt;
  opt.json = true;
  for (const Expected& e : files) {
    std::string out;
    const zb::inspect::Outcome o = zb::inspect::inspect_file(path(e.file), kSmall, opt, out);
    EXPECT_EQ(status_of(o), 0) << e.file << ": " << error_of(o);
    EXPECT_EQ(all(out, "\"length\":", ",}"), e.lengths) << e.file;
    std::vector<std::string> names = all(out, "\"name\":\"", "\"");
    ASSERT_EQ(names.size(), e.names.size()) << e.file;
    for (std::size_t k = 0; k < names.size(); ++k) {
      // A slice of a field carries its indices after the field's name.
      EXPECT_EQ(names[k].substr(0, names[k].find('(')), e.names[k]) << e.file << " item " << k + 1;
    }
  }

  // Slices are named by their indices, in the order the file writes them.
  std::string text;
  ASSERT_EQ(status_of(zb::inspect::inspect_file(path("const.0003"), kSmall, {}, text)), 0);
  std::map<std::string, std::string> slice_of;
  const std::vector<std::string> records = all(text, "\nrecord ", " ");
  const std::vector<std::string> first_items = all(text, "\n   1 ", " ");
  ASSERT_EQ(records.size(), first_items.size());
  for (std::size_t k = 0; k < records.size(); ++k) slice_of[records[k]] = first_items[k];
  const std::pair<const char*, const char*> slices[] = {
      {"10", "qd11(1)"},    {"26", "qvh(1,1,1)"},  {"30", "qvh(1,1,2)"}, {"34", "qvh(1,2,1)"},
      {"42", "qvh(2,1,1)"}, {"102", "qa(13,1,1)"}, {"103", "qb(1,1)"},   {"104", "qa(1,1,2)"},
      {"145", "qb(2,2)"},   {"165", "hbmsk"}};
  for (auto [record, name] : slices) EXPECT_EQ(slice_of[record], name) << "record " << record;
}

TEST_F(SmallRun, StatisticsAndValuesOfAnItem) {
  // A record of known values: NaN, infinities, a subnormal, and finite ones.
  const std::uint32_t words[] = {0x7fc00001u, 0x7f800000u,         0xff800000u,
                                 0x00000001u, 0x3f800000u /* 1 */, 0xc0000000u /* -2 */};
  Bytes file;
  std::vector<std::uint32_t> payload(7 * 7, 0x40400000u);  // 3.0
  std::copy(std::begin(words), std::end(words), payload.begin());
  word(file, 7 * 7 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
  file.insert(file.end(), p, p + 7 * 7 * 4);
  word(file, 7 * 7 * 4);
  // Only the first record of "vrbls01." here, so the listing also says a
  // record is missing.
  std::string out;
  zb::inspect::Outcome o = zb::inspect::inspect_bytes(file, "vrbls01.0000", kSmall, {}, out);
  EXPECT_EQ(status_of(o), 1);
  EXPECT_EQ(error_of(o),
            "record 2 at byte 204: missing, the file ends after 1 of the 6 records of a "
            "\"vrbls01.\" file");
  // 46 finite values: 1, -2, the subnormal (1.4e-45) and 43 times 3.
  const double mean = (1.0 - 2.0 + 1.40129846e-45 + 43 * 3.0) / 46;
  char want[200];
  std::snprintf(want, sizeof want, "min -2  max 3  mean %.7g  nan 1  inf 2  subnormal 1", mean);
  EXPECT_NE(out.find(want), std::string::npos) << out;

  zb::inspect::Options values;
  values.record = 1;
  values.item = "pd";
  out.clear();
  o = zb::inspect::inspect_bytes(file, "vrbls01.0000", kSmall, values, out);
  EXPECT_EQ(status_of(o), 0) << error_of(o);
  EXPECT_NE(out.find("     0             nan             inf            -inf  1.40129846e-45       "
                     "        1              -2               3\n"),
            std::string::npos)
      << out;
}

TEST_F(SmallRun, DamagedKnownFilesSayWhereAndListWhatCameBefore) {
  const Bytes vr = file("vrbls01.0004");
  const std::uint32_t rec = 7 * 7 * 4, lev = rec * 3;  // pd; t, q, u, v
  const std::uint64_t third = (rec + 8) + (lev + 8);   // offset of record 3
  struct Case {
    const char* what;
    std::string name;
    Bytes bytes;
    std::string error;
    int before;  // records listed before the damage
  };
  std::vector<Case> cases;
  {
    Bytes b = vr;
    std::memset(b.data() + third + 4 + lev, 0, 4);
    cases.push_back({"trailing length zero", "vrbls01.0004", b,
                     "record 3 at byte 800: leading length 588, trailing length 0", 2});
  }
  cases.push_back({"ends inside a record", "vrbls01.0004",
                   Bytes(vr.begin(), vr.begin() + third + 100),
                   "record 3 at byte 800: leading length 588, but the file ends inside the record, "
                   "96 bytes after that word",
                   2});
  {
    // "hs." record 2 holds one level where the tile needs three.
    Bytes b;
    const Bytes hs = file("hs.0004");
    b.insert(b.end(), hs.begin(), hs.begin() + 20);
    piece(b, rec, rec, rec);
    cases.push_back({"too short for its items", "hs.0004", b,
                     "record 2 at byte 20: record too short for its items: length 196, the items "
                     "need 588",
                     1});
  }
  cases.push_back({"empty", "dgnsserver.dat", {}, "empty file", 0});
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      zb::inspect::Options opt;
      opt.json = json;
      std::string out;
      const zb::inspect::Outcome o = zb::inspect::inspect_bytes(c.bytes, c.name, kSmall, opt, out);
      EXPECT_EQ(status_of(o), 1) << c.what;
      EXPECT_EQ(error_of(o), c.error) << c.what;
      // Only records have pieces.
      EXPECT_EQ(all(out, json ? "\"pieces\":" : "\nrecord ", " ").size(),
                static_cast<std::size_t>(c.before))
          << c.what << (json ? " (json)" : "") << "\n"
          << out;
      if (json) {
        EXPECT_NE(out.find("\"error\":\"" + c.error + "\""), std::string::npos) << out;
      }
    }
  }

  // Files that cannot be read at all.
  const std::pair<std::string, std::string> unreadable[] = {
      {path("no-such-file"), "no such file; check the name"},
      {dir_->path, "is a directory; give the files in it"}};
  for (const auto& [p, why] : unreadable) {
    std::string out;
    const zb::inspect::Outcome o = zb::inspect::inspect_file(p, kSmall, {}, out);
    EXPECT_EQ(status_of(o), 2) << p;
    EXPECT_EQ(error_of(o), why) << p;
  }
}

// Random and mutated files under every known name and an unknown one:
// the inspector must come back with a status for each (the sanitizer build
// checks that it never reads outside the bytes).
TEST_F(SmallRun, RandomAndMutatedFilesNeverBreakIt) {
  std::vector<std::pair<std::string, Bytes>> seeds;
  for (const char* n : {"dynam.dat", "ctlblk.dat", "qintc_2.dat", "const.0000", "hs.0001",
                        "dgnsserver.dat", "fcstdata.0002"}) {
    seeds.emplace_back(n, file(n));
  }
  const char* names[] = {
      "init_out.dat", "dynam.dat",    "ctlblk.dat",  "gridinit.dat",   "zeff.dat",   "hs.dat",
      "sfckiv2.dat",  "sfckiv.dat",   "qintc_2.dat", "vrbls01.x",      "const.0000", "hs.0001",
      "dgns.0002",    "sfckiv3.0003", "fcstdata.9",  "dgnsserver.dat", "other.bin"};
  std::mt19937_64 rng(12345);
  int statuses[3] = {};
  for (int round = 0; round < 3000; ++round) {
    Bytes b;
    if (round % 5 == 0) {
      b.resize(rng() % 300);
      for (auto& x : b) x = static_cast<unsigned char>(rng());
    } else {
      b = seeds[rng() % seeds.size()].second;
      for (int m = 0, n = 1 + static_cast<int>(rng() % 4); m < n && !b.empty(); ++m) {
        const std::size_t at = rng() % b.size();
        switch (rng() % 4) {
          case 0: b[at] ^= static_cast<unsigned char>(1u << (rng() % 8)); break;
          case 1: b.resize(at); break;
          case 2: {  // a length word of any size
            const std::uint32_t w = static_cast<std::uint32_t>(rng());
            std::memcpy(b.data() + at, &w, std::min<std::size_t>(4, b.size() - at));
            break;
          }
          case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), rng() % 9, 0); break;
        }
      }
    }
    zb::inspect::Options opt;
    opt.json = rng() % 2 == 0;
    opt.levels = rng() % 2 == 0;
    if (rng() % 3 == 0) {
      opt.record = 1 + static_cast<std::int64_t>(rng() % 3);
      opt.item = std::to_string(1 + rng() % 3);
      opt.level = 1 + static_cast<std::int64_t>(rng() % 4);
      opt.face = static_cast<std::int32_t>(rng() % 3);
    }
    const char* name = names[rng() % std::size(names)];
    std::string out;
    const zb::inspect::Outcome o = zb::inspect::inspect_bytes(b, name, kSmall, opt, out);
    ASSERT_GE(status_of(o), 0);
    ASSERT_LE(status_of(o), 2);
    ASSERT_EQ(!o, error_of(o).empty()) << error_of(o);
    ++statuses[status_of(o)];
  }
  // The mutations reach all three outcomes.
  EXPECT_GT(statuses[0], 0);
  EXPECT_GT(statuses[1], 0);
  EXPECT_GT(statuses[2], 0);
}

TEST_F(SmallRun, FieldsLoadFromTheInputsAsTheToolKeepsThem) {
  const auto fields = zb::gather::load_input_fields(dir_->path, kSmall, {"hsinp", "qb", "lmh"});
  ASSERT_EQ(fields.size(), 3u);
  const std::int64_t H = kSmall.h();
  auto words_at = [](const Bytes& rec, std::int64_t first, std::int64_t n) {
    std::vector<std::uint32_t> w(static_cast<std::size_t>(n));
    std::memcpy(w.data(), rec.data() + 4 * first, w.size() * 4);
    return w;
  };
  // hsinp is read from "dynam.dat" and then from "gridinit.dat" (item 19),
  // which is what the tool keeps.
  EXPECT_EQ(fields[0].words, words_at(read_records(path("gridinit.dat")).at(0), 18 * H, H));
  EXPECT_EQ(fields[0].dims, (std::vector<std::int64_t>{11, 11, 6}));
  EXPECT_EQ(fields[1].words, words_at(read_records(path("qintc_2.dat")).at(1), 0, 4 * H));
  EXPECT_EQ(fields[1].dims, (std::vector<std::int64_t>{11, 11, 6, 2, 2}));
  EXPECT_EQ(fields[2].elem, zb::Elem::Integer);
  // lmh follows fis, res (one level each), htm and vtm (three levels each).
  EXPECT_EQ(fields[2].words, words_at(read_records(path("sfckiv.dat")).at(0), 8 * H, H));

  const struct {
    std::string dir, name, error;
  } refused[] = {
      {dir_->path, "nosuch", "no array called \"nosuch\" is read from the input files"},
      {dir_->path + "/none", "sst", dir_->path + "/none/sfckiv2.dat: no such file"},
  };
  for (const auto& c : refused) {
    try {
      zb::gather::load_input_fields(c.dir, kSmall, {c.name});
      ADD_FAILURE() << c.name << " loaded";
    } catch (const zb::companion::Error& e) {
      EXPECT_EQ(e.what(), c.error);
      EXPECT_EQ(e.status(), zb::companion::Status::unusable);
    }
  }
}

}  // namespace
}  // namespace zbtest
