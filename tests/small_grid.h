// The small grid the tests run on and the version they expect, as the build
// configured them (ZELBRIX_SMALL_GRID and the project's version), so that
// neither is written down a second time.
#pragma once

#include <array>
#include <cstdint>

namespace zbtest {

// "im,jm,nm,lm,ilm,jlm,ixm,jym", as --grid takes it.
inline constexpr const char* kSmallGrid = ZELBRIX_SMALL_GRID_TEXT;
inline constexpr const char* kVersion = ZELBRIX_PROJECT_VERSION;

constexpr std::array<int, 8> parse_grid_text(const char* text) {
  std::array<int, 8> v{};
  std::size_t k = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ',') {
      ++k;
    } else {
      v[k] = 10 * v[k] + (*p - '0');
    }
  }
  return v;
}
inline constexpr std::array<int, 8> kSmallValues = parse_grid_text(kSmallGrid);
inline constexpr int kIm = kSmallValues[0], kJm = kSmallValues[1], kNm = kSmallValues[2],
                     kLm = kSmallValues[3], kIlm = kSmallValues[4], kJlm = kSmallValues[5],
                     kIxm = kSmallValues[6], kJym = kSmallValues[7];

}  // namespace zbtest
