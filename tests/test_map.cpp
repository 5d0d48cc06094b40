// zelbrix-map: pictures decoded with libpng and checked pixel by pixel where
// the cross says a point, a line or a task number lies; the task numbers
// are read back by matching their glyphs against the font.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <tuple>

#include "layout/grid.h"
#include "map/cross.h"
#include "map/font.h"
#include "map/picture.h"
#include "view_fixture.h"

namespace zbtest {
namespace {

using zb::map::Rgb;

const zb::Grid kSmall{kIm, kJm, kNm, kLm, kIlm, kJlm, kIxm, kJym};
const zb::Grid kProduction{401, 401, 6, 50, 41, 41, 10, 10};
constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};

struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint8_t> px;
  Rgb at(int x, int y) const {
    const std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
    return {p[0], p[1], p[2]};
  }
  Rgb at(const zb::map::Rect& r) const { return at(r.x + r.w / 2, r.y + r.h / 2); }
};

Picture decode(const std::string& path) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&im, path.c_str())) {
    ADD_FAILURE() << path << ": " << im.message;
    return p;
  }
  im.format = PNG_FORMAT_RGB;
  p.w = static_cast<int>(im.width);
  p.h = static_cast<int>(im.height);
  p.px.resize(PNG_IMAGE_SIZE(im));
  EXPECT_TRUE(png_image_finish_read(&im, nullptr, p.px.data(), 0, nullptr)) << im.message;
  return p;
}

std::string show(Rgb c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "(%d, %d, %d)", c.r, c.g, c.b);
  return buf;
}

// The number of `digits` digits drawn in `ink` and centred on (cx, cy),
// read glyph by glyph against the font; '?' for a glyph that is no digit.
std::string read_number(const Picture& p, std::pair<int, int> centre, int scale, Rgb ink,
                        int digits) {
  const int w = (digits * zb::map::kGlyphAdvance - 1) * scale;
  const int x0 = centre.first - w / 2, y0 = centre.second - zb::map::kGlyphH * scale / 2;
  std::string s;
  for (int d = 0; d < digits; ++d) {
    zb::map::Glyph seen{};
    for (int row = 0; row < zb::map::kGlyphH; ++row) {
      for (int col = 0; col < zb::map::kGlyphW; ++col) {
        const int x = x0 + (d * zb::map::kGlyphAdvance + col) * scale + scale / 2;
        const int y = y0 + row * scale + scale / 2;
        if (p.at(x, y) == ink)
          seen[row] |= static_cast<std::uint8_t>(1u << (zb::map::kGlyphW - 1 - col));
      }
    }
    char c = '?';
    for (char k = '0'; k <= '9'; ++k) {
      if (zb::map::glyph(k) == seen) c = k;
    }
    s += c;
  }
  return s;
}

// Every task's number stands at its tile's centre, and nothing else in the
// tile (away from its edges) is drawn in the ink of the numbers.
void expect_task_numbers(const Picture& p, const zb::Grid& g, Rgb ink) {
  const zb::map::Cross cross(g);
  const int ns = cross.number_scale();
  for (int t = 0; t < g.tasks(); ++t) {
    const std::string want = std::to_string(t);
    const auto centre = cross.tile_centre(t);
    ASSERT_EQ(read_number(p, centre, ns, ink, static_cast<int>(want.size())), want) << "task " << t;
    const zb::map::Rect tile = cross.tile(t);
    const int tw = zb::map::text_width(want, ns), th = zb::map::kGlyphH * ns;
    const zb::map::Rect text{centre.first - tw / 2 - 1, centre.second - th / 2 - 1, tw + 2, th + 2};
    const int edge = cross.scale() + 1;
    for (int y = tile.y + edge; y < tile.y + tile.h - edge; ++y) {
      for (int x = tile.x + edge; x < tile.x + tile.w - edge; ++x) {
        ASSERT_FALSE(p.at(x, y) == ink && !text.contains(x, y))
            << "stray ink at " << x << ", " << y << " in the tile of task " << t;
      }
    }
  }
}

// Whether `text` stands somewhere in `box`, drawn in `ink` at `scale`.
bool has_text(const Picture& p, const zb::map::Rect& box, const std::string& text, int scale,
              Rgb ink) {
  zb::map::Image stamp(zb::map::text_width(text, scale), zb::map::kGlyphH * scale, kWhite);
  zb::map::draw_text(stamp, 0, 0, text, scale, kBlack);
  std::vector<std::pair<int, int>> inked;
  for (int y = 0; y < stamp.height(); ++y) {
    for (int x = 0; x < stamp.width(); ++x) {
      if (stamp.at(x, y) == kBlack) inked.emplace_back(x, y);
    }
  }
  for (int y = box.y; y + stamp.height() <= box.y + box.h; ++y) {
    for (int x = box.x; x + stamp.width() <= box.x + box.w; ++x) {
      bool all = true;
      for (const auto& [dx, dy] : inked) {
        if (!(p.at(x + dx, y + dy) == ink)) {
          all = false;
          break;
        }
      }
      if (all) return true;
    }
  }
  return false;
}

bool has_colour(const Picture& p, const zb::map::Rect& box, Rgb c) {
  for (int y = box.y; y < box.y + box.h; ++y) {
    for (int x = box.x; x < box.x + box.w; ++x) {
      if (p.at(x, y) == c) return true;
    }
  }
  return false;
}

TEST(MapField, PointsLinesNumbersAndLegendStandWhereTheCrossSays) {
  TempDir d("map_field");
  make_run(d.path, 31, "plain", false);
  // pd (the first item of "init_out.dat"): 0 on every own point, 1 on the
  // tile of task 5 (face 2), and one NaN and infinity each, in tiles 7, 9
  // and 11, and a NaN on the column that tiles 6 and 7 share.
  const std::string path = d.path + "/init_out.dat";
  std::string bytes = read_file(path);
  auto put = [&](int i, int j, int n, float v) {
    std::memcpy(&bytes[4 + 4 * static_cast<std::size_t>(at(i, j, n))], &v, 4);
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int n = 1; n <= kNm; ++n) {
    for (int j = 1; j <= kJm; ++j) {
      for (int i = 1; i <= kIm; ++i) put(i, j, n, n == 2 && i >= 5 && j <= 5 ? 1.0f : 0.0f);
    }
  }
  put(6, 6, 2, nan);
  put(5, 7, 2, nan);
  put(6, 2, 3, inf);
  put(6, 6, 3, -inf);
  write_file(path, bytes);

  const RunResult r = run_program(d.path, ZELBRIX_MAP_BIN, {".", "pd", "-o", "pd.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture p = decode(d.path + "/pd.png");
  const zb::map::Cross cross(kSmall);
  ASSERT_EQ(p.w, cross.width());
  ASSERT_EQ(p.h, cross.height());

  const struct {
    int i, j, n;
    Rgb colour;
    const char* what;
  } points[] = {
      {6, 2, 2, {253, 231, 37}, "highest value (task 5)"},
      {8, 4, 2, {253, 231, 37}, "highest value (task 5)"},
      {2, 2, 2, {68, 1, 84}, "lowest value (task 4)"},
      {3, 8, 6, {68, 1, 84}, "lowest value (face 6)"},
      {6, 6, 2, zb::map::kNaNColour, "NaN"},
      {6, 2, 3, zb::map::kPlusInfColour, "+Inf"},
      {6, 6, 3, zb::map::kMinusInfColour, "-Inf"},
  };
  for (const auto& pt : points) {
    EXPECT_EQ(p.at(cross.point(pt.n, pt.i, pt.j)), pt.colour)
        << pt.what << ": " << show(p.at(cross.point(pt.n, pt.i, pt.j)));
  }
  // The lines run through the shared column and row of each face's tiles;
  // a NaN on the line stays visible.
  const int row_of_2 = cross.point(1, 1, 2).y + cross.scale() / 2;
  const int col_of_2 = cross.point(1, 2, 1).x + cross.scale() / 2;
  EXPECT_EQ(p.at(cross.column_line(1, 1), row_of_2), zb::map::kFieldLineColour);
  EXPECT_EQ(p.at(col_of_2, cross.row_line(4, 1)), zb::map::kFieldLineColour);
  EXPECT_EQ(cross.column_line(2, 1), cross.point(2, 5, 7).x + cross.scale() / 2);
  EXPECT_EQ(p.at(cross.point(2, 5, 7)), zb::map::kNaNColour);

  expect_task_numbers(p, kSmall, kWhite);

  const zb::map::Rect legend = cross.legend();
  const int ls = cross.label_scale();
  EXPECT_TRUE(has_text(p, legend, "pd level 1 of 1, from the input files", ls, kBlack));
  for (const char* t : {"NaN 2", "+Inf 1", "-Inf 1"})
    EXPECT_TRUE(has_text(p, legend, t, ls, kBlack)) << t;
  for (Rgb c : {Rgb{68, 1, 84}, Rgb{253, 231, 37}, zb::map::kNaNColour, zb::map::kPlusInfColour,
                zb::map::kMinusInfColour}) {
    EXPECT_TRUE(has_colour(p, legend, c)) << show(c);
  }
}

TEST(MapField, FromTasksAsFromInputs) {
  TempDir d("map_tasks_inputs");
  make_run(d.path, 32, "plain", true);
  const zb::map::Rect legend = zb::map::Cross(kSmall).legend();
  // hbmsk from the tasks equals its inputs on the own points, all a map shows.
  for (const auto& [field, level] : {std::pair{"hbmsk", "1"}, std::pair{"t", "3"}}) {
    SCOPED_TRACE(field);
    for (const char* from : {"inputs", "tasks"}) {
      const RunResult r = run_program(
          d.path, ZELBRIX_MAP_BIN,
          {field, "--level", level, "--from", from, "-o", std::string(from) + ".png", "-O"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    const Picture a = decode(d.path + "/inputs.png"), b = decode(d.path + "/tasks.png");
    ASSERT_EQ(a.w, b.w);
    ASSERT_EQ(a.h, b.h);
    int differ = 0;
    for (int y = 0; y < a.h; ++y) {
      for (int x = 0; x < a.w; ++x) {
        if (!legend.contains(x, y) && !(a.at(x, y) == b.at(x, y))) ++differ;
      }
    }
    EXPECT_EQ(differ, 0);
  }
}

// Which sixteenth of the colour scale a colour lies in, or -1 for a colour
// off the scale (none of its shades within a rounding step).
int palette_step(Rgb c) {
  int best = -1, dist = 4;
  for (int k = 0; k < 1024; ++k) {
    const Rgb v = zb::map::viridis(k / 1023.0);
    const int d = std::abs(v.r - c.r) + std::abs(v.g - c.g) + std::abs(v.b - c.b);
    if (d < dist) {
      dist = d;
      best = k / 64;
    }
  }
  return best;
}

// A smooth field with a few wild points still spreads its points over most
// of the colour scale; the legend says that it clips, and gives the true
// extremes. A range that takes in the wild points flattens the picture,
// which is what the robust range is for; --labels none leaves out the task
// numbers.
TEST(MapField, AFewWildPointsDoNotFlattenThePicture) {
  TempDir d("map_robust");
  make_run(d.path, 33, "smooth", false);
  // t level 1 is item 2 of init_out.dat, after pd.
  const std::string path = d.path + "/init_out.dat";
  std::string bytes = read_file(path);
  const std::size_t t0 = 4 + 4 * static_cast<std::size_t>(kH);
  auto put = [&](int i, int j, int n, float v) {
    std::memcpy(&bytes[t0 + 4 * static_cast<std::size_t>(at(i, j, n))], &v, 4);
  };
  for (const auto& [i, j, n] : {std::tuple{1, 2, 1}, std::tuple{9, 5, 4}, std::tuple{4, 9, 6}})
    put(i, j, n, 1e30f);
  write_file(path, bytes);
  const zb::map::Cross cross(kSmall);

  // The distinct steps of the scale that the own points use, but for the
  // wild ones (which must take step `wild`); each point is looked at off
  // its centre, where a tile line may run.
  auto steps = [&](const Picture& p, int wild) {
    std::set<int> used;
    for (int n = 1; n <= kNm; ++n) {
      for (int j = 1; j <= kJm; ++j) {
        for (int i = 1; i <= kIm; ++i) {
          float v;
          std::memcpy(&v, &bytes[t0 + 4 * static_cast<std::size_t>(at(i, j, n))], 4);
          const zb::map::Rect r = cross.point(n, i, j);
          const int step = palette_step(p.at(r.x + r.w / 4, r.y + r.h / 4));
          if (v == 1e30f) {
            EXPECT_EQ(step, wild) << "a wild point at " << i << ", " << j << ", " << n;
          } else {
            used.insert(step);
          }
        }
      }
    }
    return used;
  };

  RunResult r = run_program(d.path, ZELBRIX_MAP_BIN, {"t", "-o", "robust.png", "--labels", "none"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture robust = decode(d.path + "/robust.png");
  const std::set<int> spread = steps(robust, 15);
  EXPECT_EQ(spread.count(-1), 0u);
  EXPECT_GE(spread.size(), 12u) << "steps of 16 used";
  float lowest = 1e30f;
  for (int n = 1; n <= kNm; ++n) {
    for (int j = 1; j <= kJm; ++j) {
      for (int i = 1; i <= kIm; ++i) {
        float v;
        std::memcpy(&v, &bytes[t0 + 4 * static_cast<std::size_t>(at(i, j, n))], 4);
        lowest = std::min(lowest, v);
      }
    }
  }
  char clip[96];
  std::snprintf(clip, sizeof clip, "clipped to percentiles 1 to 99: min %.6g, max 1e+30",
                static_cast<double>(lowest));
  EXPECT_TRUE(has_text(robust, cross.legend(), clip, cross.label_scale(), kBlack)) << clip;
  const int ns = cross.number_scale();
  for (int t = 0; t < kTasks; ++t) {
    const std::string want = std::to_string(t);
    EXPECT_NE(read_number(robust, cross.tile_centre(t), ns, kWhite, static_cast<int>(want.size())),
              want)
        << "task " << t << " labelled";
  }

  r = run_program(d.path, ZELBRIX_MAP_BIN, {"t", "-o", "whole.png", "--range", "0,2e30"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture whole = decode(d.path + "/whole.png");
  std::set<int> flat = steps(whole, 7);
  flat.erase(-1);  // points under a task number
  EXPECT_EQ(flat, std::set<int>{0});
  expect_task_numbers(whole, kSmall, kWhite);
  EXPECT_FALSE(has_text(whole, cross.legend(), "clipped", cross.label_scale(), kBlack));

  for (const char* bad : {"5,1", "1,1", "1", "a,2", "1,2,3", "1,inf"}) {
    r = run_program(d.path, ZELBRIX_MAP_BIN, {"t", "-o", "bad.png", "--range", bad});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, "zelbrix-map: --range " + std::string(bad) +
                         ": not two finite numbers in rising order; give LO,HI with LO < HI\n");
  }
}

// The longest lines a legend can have: both true extremes beyond the
// percentiles, each a negative real with a two-digit exponent, and
// three-digit counts off the scale. Every line stands whole inside the box.
TEST(MapField, TheLongestLegendLinesFitTheBox) {
  TempDir d("map_longest");
  make_run(d.path, 34, "plain", false);
  const std::string path = d.path + "/init_out.dat";
  std::string bytes = read_file(path);
  int k = 0;
  for (int n = 1; n <= kNm; ++n) {
    for (int j = 1; j <= kJm; ++j) {
      for (int i = 1; i <= kIm; ++i, ++k) {
        const float v = k == 0       ? -3.402823e38f
                        : k == 1     ? -1.234567e30f
                        : k < 102    ? std::numeric_limits<float>::quiet_NaN()
                        : k < 202    ? std::numeric_limits<float>::infinity()
                        : k < 302    ? -std::numeric_limits<float>::infinity()
                        : k % 2 == 0 ? -2.222222e35f
                                     : -1.111111e35f;
        std::memcpy(&bytes[4 + 4 * static_cast<std::size_t>(at(i, j, n))], &v, 4);
      }
    }
  }
  write_file(path, bytes);
  const RunResult r = run_program(d.path, ZELBRIX_MAP_BIN, {"pd", "-o", "pd.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture p = decode(d.path + "/pd.png");
  const zb::map::Cross cross(kSmall);
  for (const char* line : {"-2.22222e+35", "-1.11111e+35",
                           "clipped to percentiles 1 to 99: min -3.40282e+38, max -1.23457e+30",
                           "NaN 100", "+Inf 100", "-Inf 100"}) {
    EXPECT_TRUE(has_text(p, cross.legend(), line, cross.label_scale(), kBlack)) << line;
  }
}

class MapTasks : public ::testing::TestWithParam<bool> {};

// The decomposition alone, of the small grid and of the production grid.
TEST_P(MapTasks, EveryTileCarriesItsNumber) {
  const bool production = GetParam();
  const zb::Grid g = production ? kProduction : kSmall;
  TempDir d(production ? "map_decomp_production" : "map_decomp_small");
  std::vector<std::string> argv{ZELBRIX_MAP_BIN, "--tasks", "-o", "d.png"};
  if (!production) argv.insert(argv.begin() + 1, {"--grid", kSmallGrid});
  const RunResult r = run_in(d.path, argv, "");
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture p = decode(d.path + "/d.png");
  const zb::map::Cross cross(g);
  ASSERT_EQ(p.w, cross.width());
  EXPECT_LE(p.w, 2000);

  expect_task_numbers(p, g, kBlack);
  // Neighbouring tiles of a row are told apart by their colour; the line
  // between them runs through their shared column.
  for (int t = 0; t + 1 < g.tasks(); ++t) {
    if ((t + 1) % g.ixm == 0) continue;
    const zb::map::Rect a = cross.tile(t), b = cross.tile(t + 1);
    const Rgb ca = p.at(a.x + a.w / 4, a.y + a.h / 4), cb = p.at(b.x + b.w / 4, b.y + b.h / 4);
    ASSERT_FALSE(ca == cb) << "tasks " << t << " and " << t + 1;
    const zb::TaskTile tile = zb::task_tile(g, t);
    ASSERT_EQ(p.at(cross.column_line(tile.n, tile.x), a.y + a.h / 4), zb::map::kTaskLineColour);
  }
  const zb::map::Rect legend = cross.legend();
  const std::string last =
      "face 6: tasks " + std::to_string(5 * g.tasks() / 6) + " to " + std::to_string(g.tasks() - 1);
  EXPECT_TRUE(has_text(p, legend, last, cross.label_scale(), kBlack)) << last;
}

INSTANTIATE_TEST_SUITE_P(Grids, MapTasks, ::testing::Values(false, true));

}  // namespace
}  // namespace zbtest
