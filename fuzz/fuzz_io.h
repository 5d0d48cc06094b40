// What the fuzz targets share: a file in memory that the record layer opens
// by name, and the failure report of one statement, caught.
#pragma once

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "recio/recio.h"

namespace zbfuzz {

// A file without a place on disk, reached through its /proc name.
class MemFile {
 public:
  explicit MemFile(const char* tag) : fd_(::memfd_create(tag, 0)) {
    if (fd_ < 0) std::abort();
    name_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  void set(const void* data, std::size_t size) {
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) {
      std::abort();
    }
  }
  std::string contents() const {
    std::string s;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n)
      s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
};

// The standard error the process started with; the sanitizers report there
// while the targets move descriptor 2 elsewhere.
inline int real_stderr() {
  static const int fd = [] {
    const int d = ::dup(2);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(d)));
    return d;
  }();
  return fd;
}

// Stops the fuzzer with a message when a property does not hold.
inline void require(bool ok, const std::string& what) {
  if (ok) return;
  ::dprintf(real_stderr(), "%s\n", what.c_str());
  ::dup2(real_stderr(), 2);  // for the fuzzer's own last words
  std::abort();
}

// Runs `body`, a statement sequence that may end in the failure report, and
// returns the report ("" when none). Standard error goes to memory meanwhile;
// the sanitizers keep reporting on the real one.
template <class Body>
std::string report_of(Body&& body) {
  static MemFile err("stderr");
  real_stderr();
  err.set("", 0);
  const int saved = ::dup(2);
  const int mem = ::open(err.name().c_str(), O_WRONLY);
  ::dup2(mem, 2);
  ::close(mem);
  bool failed = false;
  try {
    body();
  } catch (const zb::FuzzAbort&) {
    failed = true;
  }
  ::dup2(saved, 2);
  ::close(saved);
  std::string report = err.contents();
  // A report always ends the statement, and nothing else writes there.
  require(failed != report.empty(),
          "a report without the end of the run, or the reverse: \"" + report + "\"");
  return report;
}

}  // namespace zbfuzz
