// The one way a companion program is stopped: a one-line message and the
// status it ends with. Findings about the files looked at (damage,
// differences, disagreements) are the programs' results and travel as data;
// this is for what keeps a program from getting that far.
#pragma once

#include <stdexcept>
#include <string>

namespace zb::companion {

// The exit statuses every companion program keeps.
enum class Status : int {
  ok = 0,        // done, nothing found
  finding = 1,   // done, and something is wrong in the files looked at
  unusable = 2,  // not done: unusable input or arguments, or out of memory or threads
};

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, Status status = Status::unusable)
      : std::runtime_error(message), status_(status) {}
  Status status() const { return status_; }

 private:
  Status status_;
};

}  // namespace zb::companion
