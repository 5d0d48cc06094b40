// How the tool keeps an output for the wait for stable storage: a
// descriptor of the file of its own, taken at the close statement, which
// durable.cpp starts the writeback of and waits for. It is a source of its
// own, kept out of the core archive, so that each program chooses its way
// when it is linked: the tool's programs link this one, the benchmark
// program without the wait links bench/hold_nothing.cpp.
#include <fcntl.h>

#include <cerrno>

#include "recio/connection.h"
#include "recio/failure.h"

namespace zb::detail {

int hold_output(Connection& c, StmtKind kind, Site site) {
  const int fd = ::fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) report_failure(errno, kind, c.unit, site);
  return fd;
}

}  // namespace zb::detail
