#include "pause.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace zbtest {

Pause::Pause(const std::string& file) : file_(file) {
  if (::pipe2(to_test_, O_CLOEXEC) != 0 || ::pipe2(to_tool_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot make the pause's pipes");
  }
}

Pause::~Pause() {
  for (int fd : {to_test_[0], to_test_[1], to_tool_[0], to_tool_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void Pause::arm(Command& c) {
  c.env.push_back("ZBTEST_PAUSE_AT=" + file_);
  c.env.push_back("ZBTEST_PAUSE_FDS=" + std::to_string(to_test_[1]) + "," +
                  std::to_string(to_tool_[0]));
  // The child keeps its two ends across its exec, and only those.
  c.in_child = [before = c.in_child, out = to_test_[1], in = to_tool_[0]] {
    ::fcntl(out, F_SETFD, 0);
    ::fcntl(in, F_SETFD, 0);
    if (before) before();
  };
}

bool Pause::reached() {
  // The test's copies of the child's ends go, so that a program that ends
  // first is seen as an end of file.
  ::close(to_test_[1]);
  ::close(to_tool_[0]);
  to_test_[1] = to_tool_[0] = -1;
  char byte;
  return ::read(to_test_[0], &byte, 1) == 1;
}

bool Pause::go() {
  // A program that ended while it stood leaves no reader for the byte.
  const auto old = ::signal(SIGPIPE, SIG_IGN);
  const char byte = 1;
  const bool sent = ::write(to_tool_[1], &byte, 1) == 1;
  ::signal(SIGPIPE, old);
  return sent;
}

}  // namespace zbtest
