#include "map/picture.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "layout/grid.h"
#include "map/font.h"

namespace zb::map {
namespace {

constexpr int kMargin = 10;
constexpr int kGap = 6;  // between neighbouring faces
constexpr int kPad = 8;  // inside the legend box
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGreyLineColour{190, 190, 190};

// Where face n sits among the cells of the picture: (column, row).
std::pair<int, int> cell_of(const Grid& g, std::int32_t n) {
  if (g.nm == 6) {
    static constexpr std::array<std::pair<int, int>, 6> kCross{
        {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {1, 0}, {1, 2}}};
    return kCross[static_cast<std::size_t>(n - 1)];
  }
  return {(n - 1) % 4, (n - 1) / 4};
}

int digits(std::int32_t v) { return static_cast<int>(std::to_string(v).size()); }

// Light face colours for the decomposition picture; tiles alternate between
// a colour and a slightly darker shade of it.
constexpr std::array<Rgb, 6> kFaceColours{{{166, 206, 227},
                                           {178, 223, 138},
                                           {251, 154, 153},
                                           {253, 191, 111},
                                           {202, 178, 214},
                                           {255, 255, 153}}};
Rgb face_colour(std::int32_t n) {
  return kFaceColours[static_cast<std::size_t>(n - 1) % kFaceColours.size()];
}
Rgb shade(Rgb c) {
  auto d = [](std::uint8_t v) { return static_cast<std::uint8_t>(v * 7 / 8); };
  return {d(c.r), d(c.g), d(c.b)};
}

std::string grid_text(const Grid& g) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%d,%d,%d,%d", g.im, g.jm, g.nm, g.lm, g.ilm, g.jlm,
                g.ixm, g.jym);
  return buf;
}

int line_height(int scale) { return kGlyphH * scale + 8; }

// The colour 0xRRGGBB.
constexpr Rgb hex(std::uint32_t c) {
  return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
          static_cast<std::uint8_t>(c)};
}

// The colour at t (0 to 1) of a scale given by evenly spaced stops.
template <std::size_t N>
Rgb between_stops(const std::array<Rgb, N>& stops, double t) {
  if (!(t > 0)) return stops.front();
  if (t >= 1) return stops.back();
  const double pos = t * (N - 1);
  const auto k = static_cast<std::size_t>(pos);
  const double f = pos - static_cast<double>(k);
  auto mix = [f](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(std::lround(a + (b - a) * f));
  };
  return {mix(stops[k].r, stops[k + 1].r), mix(stops[k].g, stops[k + 1].g),
          mix(stops[k].b, stops[k + 1].b)};
}

// Lines along the shared columns and rows of the tiles of every face (with
// `lines`), and each face's frame and name.
void draw_tile_lines(Image& img, const Grid& g, const Layout& lay, Rgb colour, bool lines = true) {
  for (std::int32_t n = 1; n <= g.nm; ++n) {
    const Rect f = lay.face(n);
    for (std::int32_t x = 1; lines && x < g.ixm; ++x) {
      img.fill({lay.column_line(n, x), f.y, 1, f.h}, colour);
    }
    for (std::int32_t y = 1; lines && y < g.jym; ++y) {
      img.fill({f.x, lay.row_line(n, y), f.w, 1}, colour);
    }
    img.frame(f, kBlack);
    draw_text(img, lay.label(n).x, lay.label(n).y + 2, "face " + std::to_string(n),
              lay.label_scale(), kBlack);
  }
}

// Every task's number, centred on its tile.
template <typename Draw>
void draw_task_numbers(const Grid& g, const Layout& lay, Draw draw) {
  const int ns = lay.number_scale();
  for (std::int32_t t = 0; t < g.tasks(); ++t) {
    const std::string text = std::to_string(t);
    const auto [cx, cy] = lay.tile_centre(t);
    draw(cx - text_width(text, ns) / 2, cy - kGlyphH * ns / 2, text);
  }
}

struct Stats {
  double lo = 0, hi = 0;  // the true minimum and maximum of the finite values
  bool any_finite = false;
  std::int64_t nan = 0, plus_inf = 0, minus_inf = 0;
};

enum class Kind { Finite, NaN, PlusInf, MinusInf };

Kind classify(std::uint32_t w, Elem elem, double& v) {
  if (elem != Elem::Real) {
    v = static_cast<double>(static_cast<std::int32_t>(w));
    return Kind::Finite;
  }
  float f;
  std::memcpy(&f, &w, 4);
  if (std::isnan(f)) return Kind::NaN;
  if (std::isinf(f)) return f > 0 ? Kind::PlusInf : Kind::MinusInf;
  v = static_cast<double>(f);
  return Kind::Finite;
}

std::string number(double v, Elem elem) {
  char buf[64];
  if (elem == Elem::Real) {
    std::snprintf(buf, sizeof buf, "%.6g", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  }
  return buf;
}

}  // namespace

Layout::Layout(const Grid& g) : Layout(g, 400) {}

Layout::Layout(const Grid& g, int face_pixels) : g_(g) {
  s_ = std::max(1, face_pixels / std::max(g.im, g.jm));
  const int fw = g.im * s_, fh = g.jm * s_;
  ls_ = fw >= 240 ? 2 : 1;
  label_h_ = kGlyphH * ls_ + 6;
  cell_w_ = fw + kGap;
  cell_h_ = label_h_ + fh + kGap;
  const int tw = (g.ilm - 1) * s_, th = (g.jlm - 1) * s_;
  const int nd = digits(g.tasks() - 1);
  ns_ = 1;
  for (int k = 4; k > 1; --k) {
    if ((nd * kGlyphAdvance - 1) * k <= tw - 4 && kGlyphH * k <= th - 4) {
      ns_ = k;
      break;
    }
  }
  if (g.nm == 6) {
    legend_ = {kMargin + 2 * cell_w_, kMargin, 2 * cell_w_ - kGap, cell_h_ - kGap};
    width_ = 2 * kMargin + 4 * cell_w_ - kGap;
    height_ = 2 * kMargin + 3 * cell_h_ - kGap;
  } else {
    const int cols = std::min(g.nm, 4), rows = (g.nm + 3) / 4;
    const int lw = std::max(cols * cell_w_ - kGap, 400);
    const int lh = (g.nm + 5) * line_height(ls_);
    legend_ = {kMargin, kMargin + rows * cell_h_, lw, lh};
    width_ = 2 * kMargin + lw;
    height_ = 2 * kMargin + rows * cell_h_ + lh;
  }
}

Rect Layout::label(std::int32_t n) const {
  const auto [c, r] = cell_of(g_, n);
  return {kMargin + c * cell_w_, kMargin + r * cell_h_, g_.im * s_, label_h_};
}

Rect Layout::face(std::int32_t n) const {
  const Rect l = label(n);
  return {l.x, l.y + label_h_, g_.im * s_, g_.jm * s_};
}

Rect Layout::point(std::int32_t n, std::int32_t i, std::int32_t j) const {
  const Rect f = face(n);
  return {f.x + (i - 1) * s_, f.y + (g_.jm - j) * s_, s_, s_};
}

int Layout::column_line(std::int32_t n, std::int32_t x) const {
  return point(n, x * (g_.ilm - 1) + 1, 1).x + s_ / 2;
}

int Layout::row_line(std::int32_t n, std::int32_t y) const {
  return point(n, 1, y * (g_.jlm - 1) + 1).y + s_ / 2;
}

Rect Layout::tile(std::int32_t mype) const {
  const TaskTile t = task_tile(g_, mype);
  const Rect top_left = point(t.n, t.i1 + 1, t.j1 + g_.jlm);
  const Rect bottom_right = point(t.n, t.i1 + g_.ilm, t.j1 + 1);
  return {top_left.x, top_left.y, bottom_right.x + s_ - top_left.x,
          bottom_right.y + s_ - top_left.y};
}

std::pair<int, int> Layout::tile_centre(std::int32_t mype) const {
  const Rect r = tile(mype);
  return {r.x + r.w / 2, r.y + r.h / 2};
}

Rgb viridis(double t) {
  // Nine samples of the map, evenly spaced; between them, straight lines.
  static constexpr std::array<Rgb, 9> kStops{{{68, 1, 84},
                                              {72, 40, 120},
                                              {62, 73, 137},
                                              {49, 104, 142},
                                              {38, 130, 142},
                                              {31, 158, 137},
                                              {53, 183, 121},
                                              {109, 205, 89},
                                              {253, 231, 37}}};
  return between_stops(kStops, t);
}

Rgb diverging(double t) {
  // Nine samples from dark blue through white to dark red; between them,
  // straight lines.
  static constexpr std::array<Rgb, 9> kStops{hex(0x2166ac), hex(0x4393c3), hex(0x92c5de),
                                             hex(0xd1e5f0), hex(0xf7f7f7), hex(0xfddbc7),
                                             hex(0xf4a582), hex(0xd6604d), hex(0xb2182b)};
  return between_stops(kStops, t);
}

std::pair<double, double> robust_range(std::vector<double>& v) {
  if (v.empty()) return {0, 0};
  const std::size_t last = v.size() - 1;
  const auto a = static_cast<std::size_t>(std::floor(0.01 * static_cast<double>(last)));
  const auto b = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(last)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(a), v.end());
  const double lo = v[a];
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(b), v.end());
  const double hi = v[b];
  if (lo < hi) return {lo, hi};
  const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
  return {*mn, *mx};
}

namespace {

// One horizontal slice, point by point: word(n, i, j) of the own points.
class SliceWords {
 public:
  SliceWords(const Grid& g, const std::uint32_t* words)
      : g_(g), words_(words), gi_(g.im + 2), face_(gi_ * (g.jm + 2)) {}
  std::uint32_t operator()(std::int32_t n, std::int32_t i, std::int32_t j) const {
    return words_[(n - 1) * face_ + j * gi_ + i];
  }
  // Calls fn(n, i, j, word) for every own point of every face.
  template <typename Fn>
  void each(Fn&& fn) const {
    for (std::int32_t n = 1; n <= g_.nm; ++n) {
      for (std::int32_t j = 1; j <= g_.jm; ++j) {
        for (std::int32_t i = 1; i <= g_.im; ++i) fn(n, i, j, (*this)(n, i, j));
      }
    }
  }

 private:
  const Grid& g_;
  const std::uint32_t* words_;
  std::int64_t gi_, face_;
};

// The slice's statistics, with its finite values in `finite`.
Stats field_stats(const Grid& g, const SliceWords& words, Elem elem, std::vector<double>& finite) {
  Stats st;
  finite.reserve(static_cast<std::size_t>(g.im) * static_cast<std::size_t>(g.jm) *
                 static_cast<std::size_t>(g.nm));
  words.each([&](std::int32_t, std::int32_t, std::int32_t, std::uint32_t w) {
    double v = 0;
    switch (classify(w, elem, v)) {
      case Kind::NaN: ++st.nan; break;
      case Kind::PlusInf: ++st.plus_inf; break;
      case Kind::MinusInf: ++st.minus_inf; break;
      case Kind::Finite:
        st.lo = st.any_finite ? std::min(st.lo, v) : v;
        st.hi = st.any_finite ? std::max(st.hi, v) : v;
        st.any_finite = true;
        finite.push_back(v);
        break;
    }
  });
  return st;
}

// The colour of t (0 to 1) on the slice's scale.
Rgb scale_colour(const FieldSlice& slice, double t) {
  if (slice.shades > 1) {
    const double steps = slice.shades - 1;
    t = std::round(t * steps) / steps;
  }
  return slice.palette == Palette::Diverging ? diverging(t) : viridis(t);
}

// Values first, then the lines; the points the scale cannot place go on top
// of the lines, so that not one of them is hidden. White lines vanish in the
// white middle of a difference's scale: there they are grey.
void paint_values(Image& img, const Grid& g, const Layout& lay, const SliceWords& words,
                  const FieldSlice& slice, std::pair<double, double> range) {
  const auto [lo, hi] = range;
  auto scale = [lo = lo, hi = hi](double v) {
    return hi > lo ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.5;
  };
  for (int pass = 0; pass < 2; ++pass) {
    words.each([&](std::int32_t n, std::int32_t i, std::int32_t j, std::uint32_t w) {
      double v = 0;
      const Kind k = classify(w, slice.elem, v);
      if (pass == 1 && k == Kind::Finite) return;
      Rgb c = k == Kind::NaN        ? kNaNColour
              : k == Kind::PlusInf  ? kPlusInfColour
              : k == Kind::MinusInf ? kMinusInfColour
                                    : scale_colour(slice, scale(v));
      img.fill(lay.point(n, i, j), c);
    });
    if (pass == 0) {
      draw_tile_lines(img, g, lay,
                      slice.palette == Palette::Diverging ? kGreyLineColour : kFieldLineColour,
                      slice.tile_lines);
    }
  }
}

// The colour bar with the ends of the scale, and below it how far the
// values go beyond them; returns the next line's y.
int draw_scale(Image& img, const Rect& box, int y, int ls, const FieldSlice& slice, const Stats& st,
               std::pair<double, double> range) {
  const int bar_w = std::min(box.w - 2 * kPad, 512), bar_h = 8 * ls;
  for (int x = 0; x < bar_w; ++x) {
    img.fill({box.x + kPad + x, y, 1, bar_h},
             scale_colour(slice, static_cast<double>(x) / (bar_w - 1)));
  }
  img.frame({box.x + kPad, y, bar_w, bar_h}, kBlack);
  y += bar_h + 6;
  if (!st.any_finite) {
    draw_text(img, box.x + kPad, y, "no finite values", ls, kBlack);
    return y + line_height(ls);
  }
  const auto [lo, hi] = range;
  const std::string a = number(lo, slice.elem), b = number(hi, slice.elem);
  draw_text(img, box.x + kPad, y, a, ls, kBlack);
  draw_text(img, box.x + kPad + bar_w - text_width(b, ls), y, b, ls, kBlack);
  if (st.lo < lo || st.hi > hi) {
    y += line_height(ls);
    draw_text(
        img, box.x + kPad, y,
        std::string(slice.range ? "clipped to the range given" : "clipped to percentiles 1 to 99") +
            ": min " + number(st.lo, slice.elem) + ", max " + number(st.hi, slice.elem),
        ls, kBlack);
  }
  return y + line_height(ls);
}

// Legend: title, colour bar with the value range, the colours off the scale.
void draw_field_legend(Image& img, const Layout& lay, const FieldSlice& slice, const Stats& st,
                       std::pair<double, double> range) {
  const Rect box = lay.legend();
  const int ls = lay.label_scale();
  int y = box.y + kPad;
  draw_text(img, box.x + kPad, y, slice.title, ls, kBlack);
  y += line_height(ls);
  y = draw_scale(img, box, y, ls, slice, st, range);
  const struct {
    Rgb colour;
    const char* name;
    std::int64_t count;
  } off_scale[] = {{kNaNColour, "NaN", st.nan},
                   {kPlusInfColour, "+Inf", st.plus_inf},
                   {kMinusInfColour, "-Inf", st.minus_inf}};
  int x = box.x + kPad;
  for (const auto& o : off_scale) {
    const int sw = kGlyphH * ls;
    img.fill({x, y, sw, sw}, o.colour);
    img.frame({x, y, sw, sw}, kBlack);
    const std::string text = std::string(o.name) + " " + std::to_string(o.count);
    draw_text(img, x + sw + 2 * ls + 2, y, text, ls, kBlack);
    x += sw + 2 * ls + 2 + text_width(text, ls) + 8 * ls;
  }
}

}  // namespace

Image draw_field(const Grid& g, const FieldSlice& slice) {
  const Layout lay(g, slice.face_pixels);
  Image img(lay.width(), lay.height(), kWhite);
  const SliceWords words(g, slice.words);
  std::vector<double> finite;
  const Stats st = field_stats(g, words, slice.elem, finite);
  // The ends of the colour scale; the values beyond them take the end colours.
  const std::pair<double, double> range = slice.range ? *slice.range : robust_range(finite);
  std::vector<double>().swap(finite);
  paint_values(img, g, lay, words, slice, range);
  if (slice.task_numbers) {
    draw_task_numbers(g, lay, [&](int x, int y, const std::string& text) {
      draw_text_outlined(img, x, y, text, lay.number_scale(), kWhite, kBlack);
    });
  }
  if (slice.legend) draw_field_legend(img, lay, slice, st, range);
  return img;
}

Image draw_tasks(const Grid& g) {
  const Layout lay(g);
  Image img(lay.width(), lay.height(), kWhite);
  for (std::int32_t t = 0; t < g.tasks(); ++t) {
    const TaskTile tile = task_tile(g, t);
    const Rgb c = face_colour(tile.n);
    img.fill(lay.tile(t), (tile.x + tile.y) % 2 ? shade(c) : c);
  }
  draw_tile_lines(img, g, lay, kTaskLineColour);
  draw_task_numbers(g, lay, [&](int x, int y, const std::string& text) {
    draw_text(img, x, y, text, lay.number_scale(), kBlack);
  });

  const Rect box = lay.legend();
  const int ls = lay.label_scale();
  int y = box.y + kPad;
  draw_text(img, box.x + kPad, y, "decomposition of the grid " + grid_text(g), ls, kBlack);
  y += line_height(ls);
  draw_text(img, box.x + kPad, y,
            std::to_string(g.tasks()) + " tasks: " + std::to_string(g.ixm) + " x " +
                std::to_string(g.jym) + " tiles of " + std::to_string(g.ilm) + " x " +
                std::to_string(g.jlm) + " points on each face",
            ls, kBlack);
  y += line_height(ls);
  const std::int32_t per_face = g.ixm * g.jym;
  for (std::int32_t n = 1; n <= g.nm; ++n) {
    const int sw = kGlyphH * ls;
    img.fill({box.x + kPad, y, sw, sw}, face_colour(n));
    img.frame({box.x + kPad, y, sw, sw}, kBlack);
    draw_text(img, box.x + kPad + sw + 2 * ls + 2, y,
              "face " + std::to_string(n) + ": tasks " + std::to_string((n - 1) * per_face) +
                  " to " + std::to_string(n * per_face - 1),
              ls, kBlack);
    y += line_height(ls);
  }
  return img;
}

}  // namespace zb::map
