// A small bitmap font for the pictures: 5 x 7 glyphs for the digits, the
// lower-case letters, N and I (for NaN and Inf) and a few signs, drawn at
// any whole-number scale.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "map/image.h"

namespace zb::map {

inline constexpr int kGlyphW = 5, kGlyphH = 7;
// Advance from one glyph to the next, in font pixels.
inline constexpr int kGlyphAdvance = kGlyphW + 1;

// Seven rows, top first; bit 4 of a row is its leftmost pixel. Characters
// the font lacks come out blank.
using Glyph = std::array<std::uint8_t, kGlyphH>;
const Glyph& glyph(char c);

// Width in pixels of `text` at `scale` (no trailing gap).
int text_width(std::string_view text, int scale);
// Draws `text` with its top-left corner at (x, y); the outlined form first
// gives every glyph pixel a one-pixel border in `outline_colour`.
void draw_text(Image& img, int x, int y, std::string_view text, int scale, Rgb colour);
void draw_text_outlined(Image& img, int x, int y, std::string_view text, int scale, Rgb colour,
                        Rgb outline_colour);

}  // namespace zb::map
