// The test hooks' pause: a program run with the hooks preloaded stands
// still when it is about to open a given file, until the test lets it go
// on, so that the test acts on the files at a known point.
#pragma once

#include <string>

#include "child.h"

namespace zbtest {

class Pause {
 public:
  // Pipes for a program that pauses before opening `file`.
  explicit Pause(const std::string& file);
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  // Makes `c` (not yet started) pause: the environment that tells the
  // hooks where and through which descriptors, and those descriptors kept
  // open in the child. The command must preload the hooks itself.
  void arm(Command& c);
  // After the start: waits until the program stands at the file; false
  // when it ended without getting there.
  bool reached();
  // Lets it go on; false when it is gone.
  bool go();

 private:
  std::string file_;
  int to_test_[2] = {-1, -1}, to_tool_[2] = {-1, -1};
};

}  // namespace zbtest
