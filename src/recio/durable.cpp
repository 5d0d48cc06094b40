// The outputs on stable storage before the run calls itself complete.
//
// A successful close says only that the bytes reached the page cache: an
// error met later, when the pages are written back, is not seen by close,
// and a node that dies before then loses them. So every output file that
// received a write is followed to the disk:
//
//   - at its close statement its writeback is started (sync_file_range
//     WRITE), so that the disk works while the tool goes on;
//   - before the completion line every output is waited for in the order it
//     was closed (the dump, the task files in task order, the server file),
//     then the file system is flushed once (syncfs), which also writes the
//     metadata and flushes the device's cache, and then the directory is
//     synced so that the new names are durable too.
//
// Every error is seen, and tied to its file. A writeback error is recorded
// in the file's pages and reported to each open description of the file
// that has not yet reported it; the error is lost once the last descriptor
// is closed and the file's pages leave memory. So a descriptor of each
// output is kept from its close statement (a duplicate: the close statement
// itself still closes and reports as before) until its own wait has
// reported. Descriptors are limited (the finer grid writes 22,500 files),
// so they are held over a bounded window of the most recently closed files:
// when the window is full, the oldest file is waited for right away and its
// descriptor closed. Once that wait has returned, the file's data pages are
// all written and clean and the tool never writes the file again, so
// nothing of it can fail afterwards except the file system's own metadata,
// which the one flush at the end reports. An error of that flush (or of the
// directory) belongs to no single file: it is reported at the close of the
// last output, which in a run is the server file.
//
// A failure is the report of a failed close at the failing file's close
// statement, with the record count it had; like every failure it ends the
// run at once and removes nothing.
#include "recio/durable.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>

#include "recio/connection.h"

namespace zb {
namespace detail {
namespace {

// What a failed close of a file closed earlier reports.
struct Closed {
  std::int32_t unit = 0;
  std::string name{};
  bool formatted = false;
  std::int64_t counter = 1;
  Site site{"zelbrix", 0};
};

struct Held {
  int fd;
  Closed file;
};

struct Outputs {
  std::size_t window = 0;  // 0 until the first output is closed
  std::deque<Held> held;   // closed outputs not yet waited for, oldest first
  Closed last{};           // the last output closed
  bool any = false;        // an output was closed since the last wait
  int dir = -1;            // the working directory, for the flush at the end
  int dir_errno = 0;       // why it could not be opened
  bool ranges = true;      // the platform writes back ranges of a file
};

Outputs& outputs() {
  static Outputs o;
  return o;
}

// Held descriptors: a quarter of what the process may have open, so that
// the inputs, a second tool in the same process (the tests) or a parallel
// runtime keep plenty; at most 1,024, far more than the writeback of a few
// hundred megabytes of output needs to run ahead.
std::size_t window_size() {
  rlimit r{};
  std::uint64_t soft = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0) {
    soft = r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(r.rlim_cur);
  }
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(soft / 4, 4, 1024));
}

[[noreturn]] void failed_close(int code, const Closed& f) {
  Connection c;
  c.unit = f.unit;
  c.name = f.name;
  c.formatted = f.formatted;
  c.counter = f.counter;
  const std::string text = failure_report(code, StmtKind::Close, c, f.site);
  emit_report(text.data(), text.size());
}

template <class Call>
int no_eintr(Call call) {
  int r;
  do {
    r = call();
  } while (r != 0 && errno == EINTR);
  return r;
}

// Waits until every page of the file is on its device (the device's own
// cache aside) and closes the held descriptor; a failure of either is the
// file's.
void settle(Outputs& o, const Held& h) {
  int r = -1;
  if (o.ranges) {
    r = no_eintr([&] {
      return ::sync_file_range(
          h.fd, 0, 0,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    });
    if (r != 0 && errno == ENOSYS) o.ranges = false;
  }
  // Without ranges each file is synced whole: slower, but nothing is missed.
  if (!o.ranges) r = no_eintr([&] { return ::fdatasync(h.fd); });
  if (r != 0) failed_close(errno, h.file);
  if (::close(h.fd) != 0) failed_close(errno, h.file);
}

}  // namespace

int hold_output(Connection& c, StmtKind kind, Site site) {
// Only the benchmark program bench/zelbrix_nowait is compiled with this: it
// holds no output, so it neither starts nor waits for any writeback. The
// tool's core never is.
#ifdef ZELBRIX_BENCH_NO_WAIT
  (void)c, (void)kind, (void)site;
  return -1;
#else
  const int fd = ::fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) report_failure(errno, kind, c.unit, site);
  return fd;
#endif
}

void start_writeback(Connection& c, int held, StmtKind kind, Site site) {
  Outputs& o = outputs();
  if (o.window == 0) o.window = window_size();
  if (!o.any) {
    o.any = true;
    // Opened with the first output so that the flush at the end reports
    // every error of the file system met from here on.
    o.dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    o.dir_errno = o.dir < 0 ? errno : 0;
  }
  while (o.held.size() >= o.window) {
    settle(o, o.held.front());
    o.held.pop_front();
  }
  if (o.ranges && ::sync_file_range(held, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno == ESPIPE) {
      // A pipe or a device, not a file: it keeps no pages to wait for.
      if (::close(held) != 0) report_failure(errno, kind, c.unit, site);
      return;
    }
    if (errno != ENOSYS && errno != EINTR) report_failure(errno, kind, c.unit, site);
    if (errno == ENOSYS) o.ranges = false;
  }
  Closed f{c.unit, c.name, c.formatted, c.counter, site};
  o.last = f;
  o.held.push_back(Held{held, std::move(f)});
}

}  // namespace detail

void wait_for_outputs() {
  detail::Outputs& o = detail::outputs();
  while (!o.held.empty()) {
    detail::settle(o, o.held.front());
    o.held.pop_front();
  }
  if (!o.any) return;
  o.any = false;
  if (o.dir < 0) detail::failed_close(o.dir_errno, o.last);
  if (::syncfs(o.dir) != 0) detail::failed_close(errno, o.last);
  // A directory that cannot be synced on its own (EINVAL) is made durable
  // by the flush of its file system above.
  if (::fsync(o.dir) != 0 && errno != EINVAL) detail::failed_close(errno, o.last);
  const int dir = o.dir;
  o.dir = -1;
  if (::close(dir) != 0) detail::failed_close(errno, o.last);
}

}  // namespace zb
