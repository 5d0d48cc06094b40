#include "map/picture.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "companion/words.h"
#include "layout/grid.h"
#include "map/font.h"

namespace zb::map {
namespace {

constexpr int kPad = 8;  // inside the legend box
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGreyLineColour{190, 190, 190};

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
void draw_tile_lines(Image& img, const Grid& g, const Cross& cross, Rgb colour, bool lines = true) {
  for (std::int32_t n = 1; n <= g.nm; ++n) {
    const Rect f = cross.face(n);
    for (std::int32_t x = 1; lines && x < g.ixm; ++x) {
      img.fill({cross.column_line(n, x), f.y, 1, f.h}, colour);
    }
    for (std::int32_t y = 1; lines && y < g.jym; ++y) {
      img.fill({f.x, cross.row_line(n, y), f.w, 1}, colour);
    }
    img.frame(f, kBlack);
    draw_text(img, cross.label(n).x, cross.label(n).y + 2, "face " + std::to_string(n),
              cross.label_scale(), kBlack);
  }
}

// Every task's number, centred on its tile.
template <typename Draw>
void draw_task_numbers(const Grid& g, const Cross& cross, Draw draw) {
  const int ns = cross.number_scale();
  for (std::int32_t t = 0; t < g.tasks(); ++t) {
    const std::string text = std::to_string(t);
    const auto [cx, cy] = cross.tile_centre(t);
    draw(cx - text_width(text, ns) / 2, cy - kGlyphH * ns / 2, text);
  }
}

// What the legend tells of a slice beside its colour scale.
struct SliceSummary {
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

}  // namespace

std::string number(double v, Elem elem) {
  char buf[64];
  std::snprintf(buf, sizeof buf, elem == Elem::Real ? "%.6g" : "%.0f", v);
  return buf;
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
SliceSummary slice_summary(const Grid& g, const SliceWords& words, Elem elem,
                           std::vector<double>& finite) {
  SliceSummary sum;
  finite.reserve(static_cast<std::size_t>(g.im) * static_cast<std::size_t>(g.jm) *
                 static_cast<std::size_t>(g.nm));
  words.each([&](std::int32_t, std::int32_t, std::int32_t, std::uint32_t w) {
    double v = 0;
    switch (classify(w, elem, v)) {
      case Kind::NaN: ++sum.nan; break;
      case Kind::PlusInf: ++sum.plus_inf; break;
      case Kind::MinusInf: ++sum.minus_inf; break;
      case Kind::Finite:
        sum.lo = sum.any_finite ? std::min(sum.lo, v) : v;
        sum.hi = sum.any_finite ? std::max(sum.hi, v) : v;
        sum.any_finite = true;
        finite.push_back(v);
        break;
    }
  });
  return sum;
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
void paint_values(Image& img, const Grid& g, const Cross& cross, const SliceWords& words,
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
      img.fill(cross.point(n, i, j), c);
    });
    if (pass == 0) {
      draw_tile_lines(img, g, cross,
                      slice.palette == Palette::Diverging ? kGreyLineColour : kFieldLineColour,
                      slice.tile_lines);
    }
  }
}

// The colour bar with the ends of the scale, and below it how far the
// values go beyond them; returns the next line's y.
int draw_scale(Image& img, const Rect& box, int y, int ls, const FieldSlice& slice,
               const SliceSummary& sum, std::pair<double, double> range) {
  const int bar_w = std::min(box.w - 2 * kPad, 512), bar_h = 8 * ls;
  for (int x = 0; x < bar_w; ++x) {
    img.fill({box.x + kPad + x, y, 1, bar_h},
             scale_colour(slice, static_cast<double>(x) / (bar_w - 1)));
  }
  img.frame({box.x + kPad, y, bar_w, bar_h}, kBlack);
  y += bar_h + 6;
  if (!sum.any_finite) {
    draw_text(img, box.x + kPad, y, "no finite values", ls, kBlack);
    return y + line_height(ls);
  }
  const auto [lo, hi] = range;
  const std::string a = number(lo, slice.elem), b = number(hi, slice.elem);
  draw_text(img, box.x + kPad, y, a, ls, kBlack);
  draw_text(img, box.x + kPad + bar_w - text_width(b, ls), y, b, ls, kBlack);
  if (sum.lo < lo || sum.hi > hi) {
    y += line_height(ls);
    draw_text(
        img, box.x + kPad, y,
        std::string(slice.range ? "clipped to the range given" : "clipped to percentiles 1 to 99") +
            ": min " + number(sum.lo, slice.elem) + ", max " + number(sum.hi, slice.elem),
        ls, kBlack);
  }
  return y + line_height(ls);
}

// Legend: title, colour bar with the value range, the colours off the scale.
void draw_field_legend(Image& img, const Cross& cross, const FieldSlice& slice,
                       const SliceSummary& sum, std::pair<double, double> range) {
  const Rect box = cross.legend();
  const int ls = cross.label_scale();
  int y = box.y + kPad;
  draw_text(img, box.x + kPad, y, slice.title, ls, kBlack);
  y += line_height(ls);
  y = draw_scale(img, box, y, ls, slice, sum, range);
  const struct {
    Rgb colour;
    const char* name;
    std::int64_t count;
  } off_scale[] = {{kNaNColour, "NaN", sum.nan},
                   {kPlusInfColour, "+Inf", sum.plus_inf},
                   {kMinusInfColour, "-Inf", sum.minus_inf}};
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
  const Cross cross(g, slice.face_pixels);
  Image img(cross.width(), cross.height(), kWhite);
  const SliceWords words(g, slice.words);
  std::vector<double> finite;
  const SliceSummary sum = slice_summary(g, words, slice.elem, finite);
  // The ends of the colour scale; the values beyond them take the end colours.
  const std::pair<double, double> range = slice.range ? *slice.range : robust_range(finite);
  std::vector<double>().swap(finite);
  paint_values(img, g, cross, words, slice, range);
  if (slice.task_numbers) {
    draw_task_numbers(g, cross, [&](int x, int y, const std::string& text) {
      draw_text_outlined(img, x, y, text, cross.number_scale(), kWhite, kBlack);
    });
  }
  if (slice.legend) draw_field_legend(img, cross, slice, sum, range);
  return img;
}

Image draw_tasks(const Grid& g) {
  const Cross cross(g);
  Image img(cross.width(), cross.height(), kWhite);
  for (std::int32_t t = 0; t < g.tasks(); ++t) {
    const TaskTile tile = task_tile(g, t);
    const Rgb c = face_colour(tile.n);
    img.fill(cross.tile(t), (tile.x + tile.y) % 2 ? shade(c) : c);
  }
  draw_tile_lines(img, g, cross, kTaskLineColour);
  draw_task_numbers(g, cross, [&](int x, int y, const std::string& text) {
    draw_text(img, x, y, text, cross.number_scale(), kBlack);
  });

  const Rect box = cross.legend();
  const int ls = cross.label_scale();
  int y = box.y + kPad;
  draw_text(img, box.x + kPad, y, "decomposition of the grid " + companion::grid_text(g), ls,
            kBlack);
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
