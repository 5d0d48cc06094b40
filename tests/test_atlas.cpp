// zelbrix-atlas on the small grid: a row for every field; planted NaN, +Inf,
// -Inf and a constant field flagged, with links, and no other field; the
// numbers against zelbrix-inspect's; the planted points in their colours in
// the pictures; from the per-task files, the recombination check; and bad
// arguments.
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "atlas/atlas.h"
#include "atlas_page.h"
#include "gather/fields.h"
#include "gather/input_fields.h"
#include "layout/inputs.h"
#include "map/picture.h"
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
  const zb::map::Layout lay(kSmall, zb::atlas::kFacePixels);
  EXPECT_EQ(im.width, static_cast<png_uint_32>(lay.width()));
  const zb::map::Rect r = lay.point(n, i, j);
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

// Seven significant digits, as the page shows them.
void expect_close(const std::string& shown, double want, const std::string& what) {
  const double v = std::strtod(shown.c_str(), nullptr);
  EXPECT_LE(std::fabs(v - want), 6e-7 * std::fabs(want)) << what << ": " << shown << " vs " << want;
}

TEST(AtlasFromInputs, EveryFieldHasARowAndOnlyThePlantedOnesAreFlagged) {
  TempDir d("atlas_inputs");
  make_run(d.path, 5, "plain", false);
  const std::uint32_t nan = 0x7fc00001u, inf = 0x7f800000u, minus_inf = 0xff800000u;
  plant(d.path, "sst", at(3, 4, 2), nan);
  plant(d.path, "t", kH + at(5, 5, 3), inf);  // level 2
  plant(d.path, "albedo", at(1, 1, 6), minus_inf);
  plant(d.path, "sno", 0, bits_of(0.25f), kH);

  const RunResult r = run_program(d.path, ZELBRIX_ATLAS_BIN, {".", "-o", "atlas.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string page = read_file(d.file("atlas.html"));
  const auto rows = page_rows(page);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(zb::kFieldCount));

  const std::map<std::string, std::vector<std::string>> planted{{"sst", {"1", "0", "0"}},
                                                                {"t", {"0", "1", "0"}},
                                                                {"albedo", {"0", "0", "1"}},
                                                                {"sno", {"0", "0", "0"}}};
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
      EXPECT_NE(row.text.find("vertical profile"), std::string::npos);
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

}  // namespace
}  // namespace zbtest
