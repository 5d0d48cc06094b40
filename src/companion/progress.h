// Progress of long work for whoever waits at a terminal: a bar on standard
// error, redrawn when it grows and wiped when the work ends or stops. When
// standard error is not a terminal nothing is drawn, so that no trace of it
// reaches a log or a pipe.
#pragma once

#include <cstdint>
#include <functional>

namespace zb::companion {

// Told how much of the work is done, of how much in all.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class ProgressBar {
 public:
  ProgressBar();
  // Also when the work is stopped: the line that says why starts clean.
  ~ProgressBar() { clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // What to hand to the work: draws this bar, or nothing when standard
  // error is not a terminal (then it is empty).
  Progress callback();
  // Wipes the bar, before the work's own lines.
  void clear();

 private:
  void draw(std::uint64_t done, std::uint64_t total);
  bool terminal_;
  int shown_ = -1;
};

}  // namespace zb::companion
