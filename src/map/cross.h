// Where everything lies in a picture of the grid. The faces are unfolded as
// a cross (faces 1 to 4 in a row, 5 above and 6 below face 2; another number
// of faces in rows of four), each face showing its own points with i growing
// rightwards and j upwards under a band that names it. The legend takes the
// free corner right of face 5, or a band below the rows of faces.
#pragma once

#include <cstdint>
#include <utility>

#include "layout/catalogue.h"
#include "map/font.h"
#include "map/image.h"

namespace zb::map {

// A line of legend text at `scale`: its glyphs and the gap below them.
inline int line_height(int scale) { return kGlyphH * scale + 8; }

class Cross {
 public:
  explicit Cross(const Grid& g);
  // With faces about `face_pixels` wide (400 above), and never less than a
  // pixel a point.
  Cross(const Grid& g, int face_pixels);
  int width() const { return width_; }
  int height() const { return height_; }
  int scale() const { return s_; }          // pixels per grid point
  int label_scale() const { return ls_; }   // face labels and legend text
  int number_scale() const { return ns_; }  // task numbers
  Rect face(std::int32_t n) const;          // the face's own points
  Rect label(std::int32_t n) const;         // the band above the face that names it
  Rect point(std::int32_t n, std::int32_t i,
             std::int32_t j) const;  // own point, 1 ... im, 1 ... jm
  // The pixel column (row) of the line through the column (row) that tiles
  // x and x + 1 (y and y + 1) of a face share.
  int column_line(std::int32_t n, std::int32_t x) const;
  int row_line(std::int32_t n, std::int32_t y) const;
  Rect tile(std::int32_t mype) const;  // a task's own points
  std::pair<int, int> tile_centre(std::int32_t mype) const;
  Rect legend() const { return legend_; }

 private:
  Grid g_;
  int s_, ls_, ns_, label_h_, cell_w_, cell_h_, width_, height_;
  Rect legend_;
};

}  // namespace zb::map
