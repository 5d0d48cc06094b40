/*
 * Draws a text bar on standard error, using shown_ both to skip needless redraws and to know
 * whether there is a bar to wipe.
 */
#include "companion/progress.h"

#include <unistd.h>

#include <cstdio>

namespace zb::companion {

ProgressBar::ProgressBar() : terminal_(::isatty(2) == 1) {}

Progress ProgressBar::callback() {
  if (!terminal_) return {};
  // The callback holds `this`, so it must not outlive the bar.
  return [this](std::uint64_t done, std::uint64_t total) { draw(done, total); };
}

void ProgressBar::draw(std::uint64_t done, std::uint64_t total) {
  constexpr int kWidth = 40;
  // 5 of 20 fills 40 * 5 / 20 = 10 cells; a total of 0 counts as full.
  const int filled = total ? static_cast<int>(kWidth * done / total) : kWidth;
  if (filled == shown_ && done != total) return;
  shown_ = filled;
  std::fprintf(stderr, "\r[%.*s%*s] %llu/%llu", filled, "########################################",
               kWidth - filled, "", static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total));
}

void ProgressBar::clear() {
  if (shown_ >= 0) std::fprintf(stderr, "\r%*s\r", 60, "");
  shown_ = -1;
}

}  // namespace zb::companion
