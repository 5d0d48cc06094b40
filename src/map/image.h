// An RGB picture in memory, 8 bits per channel, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace zb::map {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Half open: x + w and y + h lie just outside, so rectangles side by side share no pixel, and a
// zero width or height contains nothing.
struct Rect {
  int x, y, w, h;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

class Image {
 public:
  Image(int w, int h, Rgb background)
      : w_(w), h_(h), px_(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
    fill({0, 0, w, h}, background);
  }
  int width() const { return w_; }
  int height() const { return h_; }
  // Pixels outside the picture are ignored.
  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    // Pixels are packed row by row, three bytes each; the sizes are widened before multiplying so
    // that a large picture's offset does not overflow int.
    std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) +
                            static_cast<std::size_t>(x)) *
                           3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  // Unlike set, this does no range check: x and y must lie inside the picture.
  Rgb at(int x, int y) const {
    const std::uint8_t* p = &px_[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) +
                                  static_cast<std::size_t>(x)) *
                                 3];
    return {p[0], p[1], p[2]};
  }
  // Clipped pixel by pixel through set, so r may reach past the edges.
  void fill(const Rect& r, Rgb c) {
    for (int y = r.y; y < r.y + r.h; ++y) {
      for (int x = r.x; x < r.x + r.w; ++x) set(x, y, c);
    }
  }
  // A one-pixel frame just outside `r`.
  void frame(const Rect& r, Rgb c) {
    // The top and bottom strips are two pixels wider than r and so take the corners; the sides
    // need only r's height.
    fill({r.x - 1, r.y - 1, r.w + 2, 1}, c);
    fill({r.x - 1, r.y + r.h, r.w + 2, 1}, c);
    fill({r.x - 1, r.y, 1, r.h}, c);
    fill({r.x + r.w, r.y, 1, r.h}, c);
  }
  // Points into the image's own storage, w_ * 3 bytes without padding, and is valid only while the
  // image lives.
  const std::uint8_t* row(int y) const {
    return &px_[static_cast<std::size_t>(y) * static_cast<std::size_t>(w_) * 3];
  }

 private:
  int w_, h_;
  std::vector<std::uint8_t> px_;
};

}  // namespace zb::map
