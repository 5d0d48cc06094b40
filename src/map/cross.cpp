/*
 * Turns a grid's face and tile sizes into pixel rectangles. The constructor fixes the pixels per
 * point first, since cell sizes, text scales, legend box and picture size all derive from it.
 * Afterwards the queries only compute: a face number gives a cell, the cell its label band, the
 * band the face below it, and the face its points, from which tiles and shared lines follow.
 */
#include "map/cross.h"

#include <algorithm>
#include <array>
#include <string>

#include "layout/grid.h"

namespace zb::map {
namespace {

constexpr int kMargin = 10;
constexpr int kGap = 6;  // between neighbouring faces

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

}  // namespace

Cross::Cross(const Grid& g) : Cross(g, 400) {}

Cross::Cross(const Grid& g, int face_pixels) : g_(g) {
  // Whole pixels per point, so a face usually comes out narrower than asked: 400 over 90 points
  // gives 4, hence 360 pixels.
  s_ = std::max(1, face_pixels / std::max(g.im, g.jm));
  const int fw = g.im * s_, fh = g.jm * s_;
  ls_ = fw >= 240 ? 2 : 1;
  label_h_ = kGlyphH * ls_ + 6;
  cell_w_ = fw + kGap;
  cell_h_ = label_h_ + fh + kGap;
  const int tw = (g.ilm - 1) * s_, th = (g.jlm - 1) * s_;
  const int nd = digits(g.tasks() - 1);
  ns_ = 1;
  // The largest scale from 4 down to 2 at which the longest task number leaves 4 pixels spare each
  // way; otherwise 1, fitting or not. Three digits are 17 font pixels wide, so a step of 50 pixels
  // allows 2 (34 <= 46) but not 3 (51), given enough height.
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

Rect Cross::label(std::int32_t n) const {
  const auto [c, r] = cell_of(g_, n);
  return {kMargin + c * cell_w_, kMargin + r * cell_h_, g_.im * s_, label_h_};
}

Rect Cross::face(std::int32_t n) const {
  const Rect l = label(n);
  return {l.x, l.y + label_h_, g_.im * s_, g_.jm * s_};
}

Rect Cross::point(std::int32_t n, std::int32_t i, std::int32_t j) const {
  const Rect f = face(n);
  // Picture rows run downwards while j runs upwards, so j = jm lands on the face's top row.
  return {f.x + (i - 1) * s_, f.y + (g_.jm - j) * s_, s_, s_};
}

int Cross::column_line(std::int32_t n, std::int32_t x) const {
  return point(n, x * (g_.ilm - 1) + 1, 1).x + s_ / 2;
}

int Cross::row_line(std::int32_t n, std::int32_t y) const {
  return point(n, 1, y * (g_.jlm - 1) + 1).y + s_ / 2;
}

Rect Cross::tile(std::int32_t mype) const {
  const TaskTile t = task_tile(g_, mype);
  // The top edge comes from the tile's highest j, the bottom from its lowest.
  const Rect top_left = point(t.n, t.i1 + 1, t.j1 + g_.jlm);
  const Rect bottom_right = point(t.n, t.i1 + g_.ilm, t.j1 + 1);
  return {top_left.x, top_left.y, bottom_right.x + s_ - top_left.x,
          bottom_right.y + s_ - top_left.y};
}

std::pair<int, int> Cross::tile_centre(std::int32_t mype) const {
  const Rect r = tile(mype);
  return {r.x + r.w / 2, r.y + r.h / 2};
}

}  // namespace zb::map
