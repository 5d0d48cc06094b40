// A program under test run in a process of its own: its arguments, working
// directory, environment additions and standard input, its streams
// collected, how it ended, and a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zbtest {

// What to run and how.
struct Command {
  std::vector<std::string> argv{};  // argv[0] is the program's path
  std::string dir{};                // working directory; "" keeps the test's
  std::vector<std::string> env{};   // "NAME=value", over the test's own
  std::string stdin_path{};         // "" with no stdin_text: an empty input
  std::optional<std::string> stdin_text{};
  bool join_streams = false;           // standard error into standard output
  std::chrono::milliseconds limit{0};  // killed (SIGKILL) past it; 0: no limit
  // Runs in the child once its directory and streams are set, just before
  // the program starts; with no argv the child ends when it returns. An
  // exception that escapes ends the child as it would end the tool.
  std::function<void()> in_child{};
};

struct RunResult {
  int status = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;   // the signal that ended it
  bool timed_out = false;
  std::string out, err;
};

// How a child reports that it could not start: no working directory or
// standard input (200), no program (202).
inline constexpr int kNoSetup = 200;
inline constexpr int kNoProgram = 202;

// A command started at once. Its streams go to anonymous memory files, so
// they survive whatever the program does to its directory or the disk.
// A child still running when the object goes is killed (SIGKILL) and
// reaped, and none outlives the test process.
class Child {
 public:
  explicit Child(const Command& c);
  ~Child();
  Child(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child& operator=(Child&&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the end for at most `limit`; false while it still runs.
  bool wait_for(std::chrono::milliseconds limit);
  // Waits for the end, or kills it at the command's limit.
  const RunResult& wait();
  // How it ended, once a wait has seen the end.
  const RunResult& result() const { return result_; }

 private:
  // Makes the streams (and `in`, a standard input from text) and forks.
  void start(const Command& c, int& in);
  void ended(int wait_status);

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::chrono::milliseconds limit_{0};
  RunResult result_;
};

// Runs the command to its end.
RunResult run(const Command& c);

// The environment that preloads `library` into a program, ahead of the
// sanitizer runtime of a sanitized one (the libraries the tests preload
// only forward calls or pause, so the order does no harm).
std::vector<std::string> preloading(const std::string& library);

}  // namespace zbtest
