// zelbrix-atlas on the small grid: a row for every field; planted NaN, +Inf,
// -Inf and a constant field flagged, with links, and no other field; the
// numbers against zelbrix-inspect's; the planted points in their colours in
// the pictures; the profiles' line plots; from the per-task files, the
// recombination check; and bad arguments. With --against: a run against
// itself, against planted changes (the counts and largest differences
// against a direct computation from both runs' arrays), from the per-task
// files, and runs that cannot be compared.
#include <png.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "atlas/atlas.h"
#include "atlas_page.h"
#include "companion/platform.h"
#include "gather/field_source.h"
#include "gather/input_fields.h"
#include "layout/input_tables.h"
#include "map/cross.h"
#include "map/picture.h"
#include "scan/scanner.h"
#include "view_fixture.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;
using zb::map::Rgb;

const zb::Grid kSmall{kIm, kJm, kNm, kLm, kIlm, kJlm, kIxm, kJym};

// Where the array `field` lies in its input file: record (from 0) and the
// element at which it starts.
std::pair<int, std::int64_t> place_of(const std::string& field, std::string& file) {
  file = zb::gather::input_file_of(field);
  for (const zb::InputFile& f : zb::input_files()) {
    if (file != f.name) continue;
    for (std::size_t r = 0; r < f.records.size(); ++r) {
      std::int64_t at = 0;
      for (const zb::ItemDef& it : f.records[r].items) {
        if (it.source == zb::Source::Field && field == zb::field_def(it.field).name) {
          return {static_cast<int>(r), at};
        }
        at += zb::item_elements(it, kSmall);
      }
    }
  }
  ADD_FAILURE() << "no input file holds " << field;
  return {0, 0};
}

// Sets `count` elements of `field` from `element` on to `w`.
void plant(const std::string& dir, const std::string& field, std::int64_t element, std::uint32_t w,
           std::int64_t count = 1) {
  std::string file;
  const auto [record, start] = place_of(field, file);
  const std::string path = dir + "/" + file;
  std::string bytes = read_file(path);
  const std::uint64_t off = word_offset(path, record, start + element);
  for (std::int64_t k = 0; k < count; ++k) std::memcpy(&bytes[off + 4 * k], &w, 4);
  write_file(path, bytes);
}

// Calls fn(element, word) on every element of the array `field` as its
// input file holds it, and writes the file back.
void rewrite(const std::string& dir, const std::string& field,
             const std::function<void(std::int64_t, std::uint32_t&)>& fn) {
  std::string file;
  const auto [record, start] = place_of(field, file);
  const std::string path = dir + "/" + file;
  std::string bytes = read_file(path);
  const std::uint64_t off = word_offset(path, record, start);
  const zb::F f = *zb::gather::field_by_name(field);
  for (std::int64_t k = 0; k < zb::shape_elements(zb::field_def(f).shape, kSmall); ++k) {
    std::uint32_t w;
    std::memcpy(&w, &bytes[off + 4 * k], 4);
    fn(k, w);
    std::memcpy(&bytes[off + 4 * k], &w, 4);
  }
  write_file(path, bytes);
}

std::string unbase64(const std::string& text) {
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// The colour at the centre of point (i, j) of face n in a picture given as
// a data: URL.
Rgb colour_at(const std::string& src, std::int32_t n, std::int32_t i, std::int32_t j) {
  SCOPED_TRACE("face " + std::to_string(n) + ", i " + std::to_string(i) + ", j " +
               std::to_string(j));
  const std::string prefix = "data:image/png;base64,";
  EXPECT_EQ(src.rfind(prefix, 0), 0u);
  const std::string png = unbase64(src.substr(prefix.size()));
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&im, png.data(), png.size())) {
    ADD_FAILURE() << im.message;
    return {};
  }
  im.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(im));
  EXPECT_TRUE(png_image_finish_read(&im, nullptr, px.data(), 0, nullptr)) << im.message;
  const zb::map::Cross cross(kSmall, zb::atlas::kFacePixels);
  EXPECT_EQ(im.width, static_cast<png_uint_32>(cross.width()));
  const zb::map::Rect r = cross.point(n, i, j);
  const std::size_t at = (static_cast<std::size_t>(r.y + r.h / 2) * im.width +
                          static_cast<std::size_t>(r.x + r.w / 2)) *
                         3;
  return {px[at], px[at + 1], px[at + 2]};
}

// The levels the default choice draws of a field with `levels` levels.
std::vector<std::string> default_alts(const std::string& name, std::int64_t levels) {
  std::set<std::int64_t> l{1, (levels + 1) / 2, levels};
  std::vector<std::string> out;
  for (std::int64_t v : l) out.push_back(name + " level " + std::to_string(v));
  return out;
}

// A statistic of item `name` in zelbrix-inspect's JSON listing of `file`.
double inspected(const std::string& json, const std::string& file, const std::string& name,
                 const std::string& key) {
  const std::size_t f = json.find("{\"file\":\"" + file + "\"");
  const std::size_t item = json.find("\"name\":\"" + name + "\",", f);
  const std::size_t stats = json.find("\"stats\":{", item);
  const std::size_t at = json.find("\"" + key + "\":", stats);
  EXPECT_NE(f, std::string::npos) << file;
  EXPECT_NE(item, std::string::npos) << name;
  if (at == std::string::npos) return NAN;
  const char* p = json.c_str() + at + key.size() + 3;
  return std::strncmp(p, "null", 4) == 0 ? NAN : std::strtod(p, nullptr);
}

// A profile's line plot against its values: a point for every finite value,
// left to right by level, higher for a larger value; a mark for every other;
// and the axes labelled.
void expect_profile_plot(const std::string& svg, const std::string& name,
                         const std::vector<float>& values) {
  std::vector<std::pair<double, double>> points;
  for (const std::string& line : between(svg, "points=\"", "\"")) {
    std::istringstream in(line);
    double x, y;
    char comma;
    while (in >> x >> comma >> y) points.emplace_back(x, y);
  }
  std::vector<float> finite;
  for (const float v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  ASSERT_EQ(points.size(), finite.size()) << svg;
  EXPECT_EQ(between(svg, "<rect class=\"off\"", "/>").size(), values.size() - finite.size());
  // Higher for a larger value; strictly so where the values are a pixel
  // or more apart on the plot's scale.
  const auto [lo, hi] = std::minmax_element(finite.begin(), finite.end());
  const double apart = (finite.empty() ? 0.0 : static_cast<double>(*hi - *lo)) / 50;
  for (std::size_t a = 0; a < points.size(); ++a) {
    for (std::size_t b = a + 1; b < points.size(); ++b) {
      EXPECT_LT(points[a].first, points[b].first);
      const double dv = static_cast<double>(finite[b]) - static_cast<double>(finite[a]);
      const double dy = points[b].second - points[a].second;
      EXPECT_LE(dv * dy, 0) << finite[a] << " " << finite[b];
      if (std::fabs(dv) >= apart && apart > 0) {
        EXPECT_NE(dy, 0) << finite[a] << " " << finite[b];
      }
    }
  }
  EXPECT_NE(svg.find(">level</text>"), std::string::npos);
  EXPECT_NE(svg.find(">" + name + "</text>"), std::string::npos);
}

// Six significant digits, as the page shows them.
void expect_close(const std::string& shown, double want, const std::string& what) {
  const double v = std::strtod(shown.c_str(), nullptr);
  EXPECT_LE(std::fabs(v - want), 6e-6 * std::fabs(want)) << what << ": " << shown << " vs " << want;
}

TEST(AtlasFromInputs, EveryFieldHasARowAndOnlyThePlantedOnesAreFlagged) {
  TempDir d("atlas_inputs");
  make_run(d.path, 5, "plain", false);
  const std::uint32_t nan = 0x7fc00001u, inf = 0x7f800000u, minus_inf = 0xff800000u;
  plant(d.path, "sst", at(3, 4, 2), nan);
  plant(d.path, "t", kH + at(5, 5, 3), inf);  // level 2
  plant(d.path, "albedo", at(1, 1, 6), minus_inf);
  plant(d.path, "sno", 0, bits_of(0.25f), kH);
  plant(d.path, "dkiv", 1, nan);

  const RunResult r = run_program(d.path, ZELBRIX_ATLAS_BIN, {".", "-o", "atlas.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string page = read_file(d.file("atlas.html"));
  const auto rows = page_rows(page);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(zb::kFieldCount));

  const std::map<std::string, std::vector<std::string>> planted{{"sst", {"1", "0", "0"}},
                                                                {"t", {"0", "1", "0"}},
                                                                {"albedo", {"0", "0", "1"}},
                                                                {"sno", {"0", "0", "0"}},
                                                                {"dkiv", {"1", "0", "0"}}};
  // The attention list: exactly the planted fields, each linked to its row.
  const std::string list = between(page, "<ul class=\"attention\">", "</ul>").at(0);
  EXPECT_EQ(between(list, "<li>", "</li>").size(), planted.size()) << list;
  EXPECT_NE(list.find("<a href=\"#field-sst\">sst</a>: 1 NaN</li>"), std::string::npos) << list;
  EXPECT_NE(list.find("<a href=\"#field-t\">t</a>: 1 +Inf</li>"), std::string::npos) << list;
  EXPECT_NE(list.find("<a href=\"#field-albedo\">albedo</a>: 1 -Inf</li>"), std::string::npos);
  EXPECT_NE(list.find("<a href=\"#field-sno\">sno</a>: every finite value is 0.25</li>"),
            std::string::npos);

  // Every statistic against zelbrix-inspect on the file that holds the array.
  std::vector<std::string> args{"--json"};
  for (const zb::InputFile& f : zb::input_files()) args.push_back(f.name);
  const RunResult insp = run_program(d.path, ZELBRIX_INSPECT, args);
  ASSERT_EQ(insp.status, 0) << insp.err;

  for (const zb::FieldDef& def : zb::catalogue()) {
    const std::string name = def.name;
    SCOPED_TRACE(name);
    ASSERT_EQ(rows.count(name), 1u);
    const PageRow& row = rows.at(name);
    const bool flagged = planted.count(name) > 0;
    EXPECT_EQ(row.cls, flagged ? "field attention" : "field");
    ASSERT_EQ(row.nums.size(), 8u) << row.text;
    const std::string file = zb::gather::input_file_of(name);
    expect_close(row.nums[2], inspected(insp.out, file, name, "min"), "min");
    expect_close(row.nums[3], inspected(insp.out, file, name, "mean"), "mean");
    expect_close(row.nums[4], inspected(insp.out, file, name, "max"), "max");
    if (def.elem == zb::Elem::Real) {
      EXPECT_EQ(row.nums[5],
                std::to_string(static_cast<long>(inspected(insp.out, file, name, "nan"))));
      EXPECT_EQ(std::stol(row.nums[6]) + std::stol(row.nums[7]),
                static_cast<long>(inspected(insp.out, file, name, "inf")));
    }
    if (flagged) {
      const auto& want = planted.at(name);
      EXPECT_EQ(row.nums[5], want[0]);
      EXPECT_EQ(row.nums[6], want[1]);
      EXPECT_EQ(row.nums[7], want[2]);
    } else {
      EXPECT_EQ(row.nums[5] + row.nums[6] + row.nums[7], "000");
    }
    const std::int64_t levels =
        zb::gather::slice_count(static_cast<zb::F>(&def - zb::catalogue().data()), kSmall);
    EXPECT_EQ(row.nums[1], std::to_string(levels));
    if (def.shape == zb::Shape::L || def.shape == zb::Shape::L1) {
      EXPECT_TRUE(row.alts.empty());
      ASSERT_EQ(row.svgs.size(), 1u);
      const zb::gather::FieldData data = zb::gather::load_input_fields(d.path, kSmall, {name})[0];
      std::vector<float> values;
      for (std::size_t k = 0; k < data.words.size(); ++k) {
        values.push_back(def.elem == zb::Elem::Real
                             ? data.real(static_cast<std::int64_t>(k))
                             : static_cast<float>(data.integer(static_cast<std::int64_t>(k))));
      }
      expect_profile_plot(row.svgs[0], name, values);
    } else {
      EXPECT_EQ(row.alts, default_alts(name, levels));
    }
  }
  EXPECT_EQ(rows.at("sno").nums[2], "0.25");
  EXPECT_EQ(rows.at("sno").nums[4], "0.25");

  // The planted points in the colours of the map, over the field.
  EXPECT_EQ(colour_at(rows.at("sst").srcs.at(0), 2, 3, 4), zb::map::kNaNColour);
  EXPECT_EQ(colour_at(rows.at("t").srcs.at(1), 3, 5, 5), zb::map::kPlusInfColour);
  EXPECT_NE(colour_at(rows.at("t").srcs.at(0), 3, 5, 5), zb::map::kPlusInfColour);
  EXPECT_EQ(colour_at(rows.at("albedo").srcs.at(0), 6, 1, 1), zb::map::kMinusInfColour);

  // Nothing outside the file.
  for (const char* outside : {"<script", "http:", "https:", "<link", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

TEST(AtlasFromTasks, RecombinedFieldsAndTheCheckOfTheTiles) {
  TempDir d("atlas_tasks");
  make_run(d.path, 9, "smooth", true);
  const RunResult in = run_program(d.path, ZELBRIX_ATLAS_BIN, {"-o", "inputs.html"});
  ASSERT_EQ(in.status, 0) << in.err;
  const RunResult r =
      run_program(d.path, ZELBRIX_ATLAS_BIN, {"--from", "tasks", "-o", "tasks.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = read_file(d.file("tasks.html"));
  EXPECT_NE(page.find("every point held by several tiles agrees"), std::string::npos);
  EXPECT_NE(page.find("<td>2020-07-30, hour 12 (read from const.0000)</td>"), std::string::npos);
  EXPECT_NE(
      read_file(d.file("inputs.html")).find("<td>2020-07-30, hour 12 (read from ctlblk.dat)</td>"),
      std::string::npos);
  const auto rows = page_rows(page), from_inputs = page_rows(read_file(d.file("inputs.html")));
  std::size_t carried = 0;
  for (int k = 0; k < zb::kFieldCount; ++k) {
    const zb::F f = static_cast<zb::F>(k);
    const std::string name = zb::field_def(f).name;
    SCOPED_TRACE(name);
    ASSERT_EQ(rows.count(name), zb::gather::in_task_files(f, kSmall) ? 1u : 0u);
    if (rows.count(name) == 0) continue;
    ++carried;
    // A field whose halo ring the per-task files do not carry says so; any
    // other comes back as the inputs hold it.
    if (rows.at(name).text.find("class=\"note\"") == std::string::npos) {
      EXPECT_EQ(rows.at(name).nums, from_inputs.at(name).nums);
    }
  }
  EXPECT_NE(page.find("<th>fields</th><td>" + std::to_string(carried) + "</td>"),
            std::string::npos);

  // One word of the column that tasks 0 and 1 share, on level 2 of t.
  const std::string path = d.file("vrbls01.0001");
  const std::int64_t element = 49 + 1 + (kIlm + 2) * 3;
  std::uint32_t w;
  std::memcpy(&w, read_file(path).data() + word_offset(path, 1, element), 4);
  patch_word(path, 1, element, w ^ 1u);
  const RunResult bad =
      run_program(d.path, ZELBRIX_ATLAS_BIN, {"--from", "tasks", "-o", "bad.html"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "zelbrix-atlas: 1 disagreement between the per-task files; see bad.html\n");
  ASSERT_EQ(lines(bad.out).size(), 1u) << bad.out;
  EXPECT_EQ(bad.out.rfind("vrbls01.0001 record 2 (t) at i 5, j 3, face 1, level 2: ", 0), 0u);
  const std::string bad_page = read_file(d.file("bad.html"));
  EXPECT_NE(bad_page.find("1 disagreement between tiles"), std::string::npos);
  EXPECT_NE(bad_page.find(lines(bad.out)[0].substr(0, 40)), std::string::npos);
}

TEST(AtlasLevels, ChosenLevelsAndBadArguments) {
  TempDir d("atlas_levels");
  make_run(d.path, 3, "plain", false);
  const RunResult r =
      run_program(d.path, ZELBRIX_ATLAS_BIN, {"--levels", "last,2,2,40", "-o", "a.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = page_rows(read_file(d.file("a.html")));
  const std::vector<std::string> t{"t level 2", "t level 3"}, pd{"pd level 1"},
      qa{"qa level 2", "qa level 40", "qa level 52"};
  EXPECT_EQ(rows.at("t").alts, t);
  EXPECT_EQ(rows.at("pd").alts, pd);
  EXPECT_EQ(rows.at("qa").alts, qa);

  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--levels", "0", "-o", "x.html"},
       "zelbrix-atlas: --levels 0: \"0\" is no level; give level numbers from 1 or first, "
       "middle, last, separated by commas\n"},
      {{"--levels", "first,,last", "-o", "x.html"},
       "zelbrix-atlas: --levels first,,last: \"\" is no level; give level numbers from 1 or "
       "first, middle, last, separated by commas\n"},
      {{"nodir", "-o", "x.html"},
       "zelbrix-atlas: nodir: no such directory; give the directory that holds a run's inputs "
       "(zelbrix-gen DIR makes a set)\n"},
      {{"--from", "tasks", "-o", "x.html"},
       "zelbrix-atlas: .: no per-task files; run zelbrix in it first, or use --from inputs\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const RunResult b = run_program(d.path, ZELBRIX_ATLAS_BIN, c.args);
    EXPECT_EQ(b.status, 2);
    EXPECT_EQ(b.err, c.err);
    EXPECT_FALSE(fs::exists(d.file("x.html")));
  }
}

// What the attention list must say of a field, computed here from both
// runs' arrays: words that differ, points swapped between a number and NaN
// or an infinity, and the largest |A - B| and |A - B| / max(|A|, |B|) over
// the points where both hold a number, each at the first point that has it.
struct Expected {
  std::int64_t differ = 0, pattern = 0;
  double abs = -1, rel = -1;
  std::string abs_at, rel_at;
};

std::string where(std::int64_t e) {
  const std::int64_t face = (kIm + 2) * (kJm + 2), r = e % kH;
  return "face " + std::to_string(r / face + 1) + ", i " + std::to_string(r % face % (kIm + 2)) +
         ", j " + std::to_string(r % face / (kIm + 2)) + ", level " + std::to_string(e / kH + 1);
}

Expected expected_change(const std::string& a_dir, const std::string& b_dir,
                         const std::string& name) {
  const auto a = zb::gather::load_input_fields(a_dir, kSmall, {name})[0];
  const auto b = zb::gather::load_input_fields(b_dir, kSmall, {name})[0];
  Expected x;
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(a.words.size()); ++k) {
    if (a.words[static_cast<std::size_t>(k)] == b.words[static_cast<std::size_t>(k)]) continue;
    ++x.differ;
    const float va = a.real(k), vb = b.real(k);
    if (!std::isfinite(va) || !std::isfinite(vb)) {
      const auto kind = [](float v) {
        return std::isnan(v) ? 1 : std::isinf(v) ? (v > 0 ? 2 : 3) : 0;
      };
      if (kind(va) != kind(vb)) ++x.pattern;
      continue;
    }
    const double d = std::fabs(static_cast<double>(va) - static_cast<double>(vb));
    const double m =
        std::max(std::fabs(static_cast<double>(va)), std::fabs(static_cast<double>(vb)));
    if (d > x.abs) x.abs = d, x.abs_at = where(k);
    if ((m > 0 ? d / m : 0) > x.rel) x.rel = m > 0 ? d / m : 0, x.rel_at = where(k);
  }
  return x;
}

// The rows of the attention list, in order: field name and row.
std::vector<std::pair<std::string, std::string>> change_rows(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const std::string& row : between(page, "<tr class=\"change\" id=\"change-", "</tr>")) {
    rows.emplace_back(row.substr(0, row.find('"')), row);
  }
  return rows;
}

std::string span(const std::string& row, const std::string& cls) {
  const auto v = between(row, "<span class=\"" + cls + "\">", "</span>");
  return v.empty() ? "" : v[0];
}

// The comparison's shortcut: two files are the same only when every byte
// is, also past the first read of a chunk and at the end of the longer one;
// a file that cannot be read is the same as nothing.
TEST(AtlasAgainst, SameContentOnlyForTheSameBytes) {
  TempDir d("same_content");
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const auto bytes = [](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t k = 0; k < n; ++k) s[k] = static_cast<char>(k * 7 + 1);
    return s;
  };
  const std::string big = bytes(kChunk + 5);
  std::string late = big;
  late.back() = static_cast<char>(late.back() ^ 1);
  const struct {
    const char* name;
    std::string a, b;
    bool same;
  } cases[] = {
      {"both empty", "", "", true},
      {"one whole chunk", bytes(kChunk), bytes(kChunk), true},
      {"past the first chunk", big, big, true},
      {"the last byte past the first chunk", big, late, false},
      {"b a byte longer than a whole chunk", bytes(kChunk), bytes(kChunk + 1), false},
      {"a a byte longer", bytes(10), bytes(9), false},
  };
  for (const auto& c : cases) {
    write_file(d.file("a"), c.a);
    write_file(d.file("b"), c.b);
    EXPECT_EQ(zb::companion::same_content(d.file("a"), d.file("b")), c.same) << c.name;
  }
  EXPECT_FALSE(zb::companion::same_content(d.file("none"), d.file("none")));
  EXPECT_FALSE(zb::companion::same_content(d.file("a"), d.file("none")));
}

TEST(AtlasAgainst, ItselfIdenticalAndPlantedChangesExactlyAsComputed) {
  TempDir d("atlas_against");
  fs::create_directory(d.file("a"));
  make_run(d.file("a"), 5, "plain", false);
  plant(d.file("a"), "sst", at(3, 4, 2), 0x7fc00001u);
  plant(d.file("a"), "albedo", at(2, 2, 1), 0u);
  fs::copy(d.file("a"), d.file("b"));

  const RunResult same =
      run_program(d.path, ZELBRIX_ATLAS_BIN, {"a", "--against", "a", "-o", "same.html"});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out + same.err, "");
  const std::string same_page = read_file(d.file("same.html"));
  EXPECT_NE(same_page.find("The runs are identical: all 89 fields are the same, bit for bit."),
            std::string::npos);
  EXPECT_TRUE(change_rows(same_page).empty());
  EXPECT_TRUE(page_rows(same_page).empty());

  // One point of level 2 of t; a NaN of sst that became a number; the sign
  // of a zero of albedo; every element of q doubled.
  rewrite(d.file("b"), "t", [](std::int64_t k, std::uint32_t& w) {
    if (k == kH + at(4, 3, 3)) w = bits_of(std::bit_cast<float>(w) + 0.5f);
  });
  plant(d.file("b"), "sst", at(3, 4, 2), bits_of(280.0f));
  plant(d.file("b"), "albedo", at(2, 2, 1), 0x80000000u);
  rewrite(d.file("b"), "q",
          [](std::int64_t, std::uint32_t& w) { w = bits_of(std::bit_cast<float>(w) * 2); });

  const RunResult r =
      run_program(d.path, ZELBRIX_ATLAS_BIN, {"a", "--against", "b", "-o", "changes.html"});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string page = read_file(d.file("changes.html"));
  EXPECT_NE(page.find("<th>fields that differ</th><td><span class=\"bad\">4</span>"),
            std::string::npos);
  EXPECT_NE(page.find("85 fields are identical, bit for bit: pd, tg, "), std::string::npos);

  // The whole field first; of the single points, a zero's sign before the
  // NaN (no size at all), the bigger field last.
  const std::vector<std::string> order{"q", "albedo", "sst", "t"};
  const auto rows = change_rows(page);
  ASSERT_EQ(rows.size(), order.size()) << page.substr(0, 3000);
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), order.size()) << r.out;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::string& name = order[k];
    SCOPED_TRACE(name);
    EXPECT_EQ(rows[k].first, name);
    EXPECT_EQ(out[k].rfind(name + ": ", 0), 0u) << out[k];
    const Expected x = expected_change(d.file("a"), d.file("b"), name);
    const std::string& row = rows[k].second;
    EXPECT_EQ(span(row, "differ"), zb::companion::grouped(static_cast<std::uint64_t>(x.differ)));
    EXPECT_EQ(span(row, "pattern"), std::to_string(x.pattern));
    if (x.abs < 0) {
      EXPECT_EQ(span(row, "abs"), "");
      EXPECT_EQ(span(row, "rel"), "");
    } else {
      expect_close(span(row, "abs"), x.abs, "largest |A - B|");
      EXPECT_EQ(span(row, "abs-at"), x.abs_at);
      expect_close(span(row, "rel"), x.rel, "largest relative difference");
      EXPECT_EQ(span(row, "rel-at"), x.rel_at);
    }
  }
  // What was planted, as computed: a check of the computation itself.
  EXPECT_EQ(expected_change(d.file("a"), d.file("b"), "t").abs_at, "face 3, i 4, j 3, level 2");
  EXPECT_EQ(expected_change(d.file("a"), d.file("b"), "sst").pattern, 1);
  EXPECT_EQ(expected_change(d.file("a"), d.file("b"), "albedo").abs, 0.0);
  EXPECT_EQ(expected_change(d.file("a"), d.file("b"), "q").rel, 0.5);

  // A row of pictures for each: A, B and A - B at each chosen level; the
  // changed point in its colour in the difference, every other at zero's.
  const auto fields = page_rows(page);
  ASSERT_EQ(fields.size(), order.size());
  const std::vector<std::string> t_alts{"t A level 1", "t B level 1", "t A-B level 1",
                                        "t A level 2", "t B level 2", "t A-B level 2",
                                        "t A level 3", "t B level 3", "t A-B level 3"};
  EXPECT_EQ(fields.at("t").alts, t_alts);
  const std::string& t_diff = fields.at("t").srcs.at(5);
  // A - B = -0.5 at the one point: the end of the scale.
  EXPECT_EQ(colour_at(t_diff, 3, 4, 3), zb::map::diverging(0.0));
  EXPECT_EQ(colour_at(t_diff, 3, 4, 2), zb::map::diverging(0.5));
  EXPECT_EQ(colour_at(fields.at("t").srcs.at(2), 3, 4, 3), zb::map::diverging(0.5));
  const auto& sst = fields.at("sst").srcs;
  ASSERT_EQ(sst.size(), 3u);
  EXPECT_EQ(colour_at(sst[0], 2, 3, 4), zb::map::kNaNColour);
  EXPECT_NE(colour_at(sst[1], 2, 3, 4), zb::map::kNaNColour);
  EXPECT_EQ(colour_at(sst[2], 2, 3, 4), zb::map::kNaNColour);
  EXPECT_EQ(colour_at(sst[2], 2, 2, 3), zb::map::diverging(0.5));
}

TEST(AtlasAgainst, FromTheTasks) {
  TempDir d("atlas_against_tasks");
  fs::create_directory(d.file("a"));
  make_run(d.file("a"), 9, "smooth", true);
  fs::copy(d.file("a"), d.file("b"));
  const RunResult same = run_program(d.path, ZELBRIX_ATLAS_BIN,
                                     {"a", "--against", "b", "--from", "tasks", "-o", "same.html"});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_NE(read_file(d.file("same.html")).find("The runs are identical"), std::string::npos);

  // Level 2 of t at a point that task 3 alone holds (local 4, 4; the
  // blocks of tasks 0 to 2 reach local 2 with their rings).
  const zb::TaskTile tile = zb::task_tile(kSmall, 3);
  const std::string path = d.file("b/vrbls01.0003");
  const std::int64_t element = (kIlm + 2) * (kJlm + 2) + 4 + (kIlm + 2) * 4;
  std::uint32_t w;
  std::memcpy(&w, read_file(path).data() + word_offset(path, 1, element), 4);
  patch_word(path, 1, element, w ^ 0x80000000u);
  const RunResult r = run_program(d.path, ZELBRIX_ATLAS_BIN,
                                  {"a", "--against", "b", "--from", "tasks", "-o", "changes.html"});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string at = "face " + std::to_string(tile.n) + ", i " + std::to_string(tile.i1 + 4) +
                         ", j " + std::to_string(tile.j1 + 4) + ", level 2";
  ASSERT_EQ(lines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.rfind("t: 1 of ", 0), 0u) << r.out;
  const auto rows = change_rows(read_file(d.file("changes.html")));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(span(rows[0].second, "abs-at"), at);
  expect_close(span(rows[0].second, "rel"), 2, "a flipped sign");

  // The same files again, with a word that tiles of tasks 0 and 1 share
  // changed in both: no field differs, yet the tiles disagree.
  fs::copy_file(d.file("b/vrbls01.0003"), d.file("a/vrbls01.0003"),
                fs::copy_options::overwrite_existing);
  const std::string shared = d.file("a/vrbls01.0001");
  const std::int64_t edge = (kIlm + 2) * (kJlm + 2) + 1 + (kIlm + 2) * 3;
  std::memcpy(&w, read_file(shared).data() + word_offset(shared, 1, edge), 4);
  patch_word(shared, 1, edge, w ^ 1u);
  fs::copy_file(shared, d.file("b/vrbls01.0001"), fs::copy_options::overwrite_existing);
  const RunResult both = run_program(d.path, ZELBRIX_ATLAS_BIN,
                                     {"a", "--against", "b", "--from", "tasks", "-o", "both.html"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "zelbrix-atlas: 1 disagreement between the per-task files; see both.html\n");
  EXPECT_EQ(both.out.rfind("a: vrbls01.0001 record 2 (t) at i 5, j 3, face 1, level 2: ", 0), 0u)
      << both.out;
  EXPECT_NE(read_file(d.file("both.html")).find("The runs are identical"), std::string::npos);
}

TEST(AtlasAgainst, RunsThatCannotBeComparedSayWhyInOneLine) {
  TempDir d("atlas_against_bad");
  fs::create_directory(d.file("a"));
  make_run(d.file("a"), 3, "plain", true);
  fs::create_directory(d.file("big"));
  const RunResult g =
      run_in(d.file("big"), {ZELBRIX_SMALL_GEN, ".", "--grid", "13,13,6,3,7,7,2,2"}, "");
  ASSERT_EQ(g.status, 0) << g.err;
  fs::copy(d.file("a"), d.file("short"));
  fs::remove(d.file("short/hs.dat"));
  fs::copy(d.file("a"), d.file("notask"));
  fs::remove(d.file("notask/const.0005"));
  const std::string size_a = zb::companion::grouped(fs::file_size(d.file("a/init_out.dat")));
  const std::string size_big = zb::companion::grouped(fs::file_size(d.file("big/init_out.dat")));

  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a", "--against", "big"},
       "zelbrix-atlas: a/init_out.dat has " + size_a + " bytes and big/init_out.dat " + size_big +
           ": runs of different grids, or a damaged file; compare two runs of one grid (see "
           "--grid)\n"},
      {{"a", "--against", "short"},
       "zelbrix-atlas: short: not a run directory: no hs.dat; give the directory that holds a "
       "run's inputs (zelbrix-gen DIR makes a set)\n"},
      {{"a", "--against", "notask", "--from", "tasks"},
       "zelbrix-atlas: notask/const.0005: no such file, though a/const.0005 is there; compare "
       "two complete runs\n"},
      {{"a", "--against", "none"},
       "zelbrix-atlas: none: no such directory; give the directory that holds a run's inputs "
       "(zelbrix-gen DIR makes a set)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "x.html"});
    const RunResult r = run_program(d.path, ZELBRIX_ATLAS_BIN, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(d.file("x.html")));
  }
}

}  // namespace
}  // namespace zbtest
