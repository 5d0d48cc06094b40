// The outputs on stable storage before the run calls itself complete.
//
// A successful close says only that the bytes reached the page cache: an
// error met later, when the pages are written back, is not seen by close,
// and a node that dies before then loses them. So every output file that
// received a write is followed to stable storage, by one of two ways chosen
// once per run from the file system of the working directory (sync_path.h):
//
//   - where the file system keeps its pages for a local block device or in
//     memory (tmpfs, ext2/3/4, xfs, btrfs, f2fs): at its close statement the
//     file's writeback is started (sync_file_range WRITE), so that the disk
//     works while the tool goes on; before the completion line every output
//     is waited for in the order it was closed (the dump, the task files in
//     task order, the server file), then the file system is flushed once
//     (syncfs), which also writes the metadata and flushes the device's
//     cache;
//   - everywhere else (FUSE of any kind, NFS, SMB, Ceph, Lustre, GPFS, 9p,
//     overlayfs, anything unknown): the range writeback and the flush act on
//     the client's page cache only and never ask the server for anything, so
//     each file is synced whole (fdatasync), which the client passes on to
//     the server. The syncs start as the files close and run in a few helper
//     threads, so that several are in flight at once and the server can
//     serve them together; before the completion line each is waited for in
//     the order the files were closed.
//
// Either way the directory is synced last, so that the new names are
// durable too.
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
// last output, which in a run is the server file. A helper thread only
// records its sync's error; the report is made by the wait, in the order the
// files were closed, so the file named is the first in that order that
// shows an error, whichever sync failed first.
//
// A failure is the report of a failed close at the failing file's close
// statement, with the record count it had; like every failure it ends the
// run at once and removes nothing.
#include "recio/durable.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "recio/connection.h"
#include "recio/sync_path.h"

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

// One file's fdatasync, run by a helper thread.
struct Sync {
  int fd;
  bool done = false;
  int err = 0;
};

struct Held {
  int fd;
  Closed file;
  std::unique_ptr<Sync> sync{};  // its sync in a helper, if it has one
};

struct Outputs {
  std::size_t window = 0;           // 0 until the first output is closed
  std::deque<Held> held;            // closed outputs not yet waited for, oldest first
  Closed last{};                    // the last output closed
  bool any = false;                 // an output was closed since the last wait
  int dir = -1;                     // the working directory, for the flush at the end
  int dir_errno = 0;                // why it could not be opened
  SyncPath path = SyncPath::flush;  // the way chosen for the outputs since the last wait
  bool ranges = true;               // the platform writes back ranges of a file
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

template <class Call>
int no_eintr(Call call) {
  int r;
  do {
    r = call();
  } while (r != 0 && errno == EINTR);
  return r;
}

// The helper threads of the per-file way. A helper is started when a sync is
// queued and none is free, up to kSyncThreads: enough for the server to have
// several syncs at once, few enough to be no load. A helper never ends: the
// process ends it, either at its exit, when the wait has seen every sync
// done, or at a failure report, which ends the process at once; so the pool
// is never destroyed.
constexpr int kSyncThreads = 8;

class Syncer {
 public:
  // Queues the sync; false when no helper could be started, and the file is
  // then synced by its wait.
  bool submit(Sync* s) {
    const std::lock_guard lock(m_);
    if (idle_ <= static_cast<int>(queue_.size()) && threads_ < kSyncThreads) {
      try {
        std::thread([this] { run(); }).detach();
        ++threads_;
        ++idle_;
      } catch (const std::system_error&) {
        // The helpers there are will do.
      }
    }
    if (threads_ == 0) return false;
    queue_.push_back(s);
    work_.notify_one();
    return true;
  }

  void wait(const Sync& s) {
    std::unique_lock lock(m_);
    done_.wait(lock, [&] { return s.done; });
  }

 private:
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      work_.wait(lock, [&] { return !queue_.empty(); });
      Sync* s = queue_.front();
      queue_.pop_front();
      --idle_;
      lock.unlock();
      const int err = no_eintr([&] { return ::fdatasync(s->fd); }) != 0 ? errno : 0;
      lock.lock();
      s->err = err;
      s->done = true;
      ++idle_;
      done_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable work_, done_;
  std::deque<Sync*> queue_;
  int threads_ = 0, idle_ = 0;
};

Syncer& syncer() {
  static Syncer* const s = new Syncer;  // never destroyed: see above
  return *s;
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

// Waits until every page of the file is on its device (the device's own
// cache aside) and closes the held descriptor; a failure of either is the
// file's.
void settle(Outputs& o, const Held& h) {
  if (h.sync != nullptr) {
    syncer().wait(*h.sync);
    if (h.sync->err != 0) failed_close(h.sync->err, h.file);
  } else {
    int r = -1;
    const bool ranges = o.ranges && o.path == SyncPath::flush;
    if (ranges) {
      r = no_eintr([&] {
        return ::sync_file_range(
            h.fd, 0, 0,
            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      });
      if (r != 0 && errno == ENOSYS) o.ranges = false;
    }
    // Without ranges each file is synced whole: slower, but nothing is missed.
    if (!ranges || !o.ranges) r = no_eintr([&] { return ::fdatasync(h.fd); });
    if (r != 0) failed_close(errno, h.file);
  }
  if (::close(h.fd) != 0) failed_close(errno, h.file);
}

// The way for the outputs, from the file system of the working directory
// (or of the first output, when the directory cannot be opened; its failure
// is reported at the wait). A file system that cannot be told takes the
// per-file way, which is correct everywhere.
SyncPath path_for(int dir, int file) {
  struct statfs st {};
  if (::fstatfs(dir >= 0 ? dir : file, &st) != 0) return SyncPath::each_file;
  // The type numbers are 32 bits; a platform whose field is a signed int
  // would have extended them.
  return sync_path_for(static_cast<std::uint32_t>(st.f_type));
}

}  // namespace

void start_writeback(Connection& c, int held, StmtKind kind, Site site) {
  Outputs& o = outputs();
  if (o.window == 0) o.window = window_size();
  if (!o.any) {
    o.any = true;
    // Opened with the first output so that the flush at the end reports
    // every error of the file system met from here on.
    o.dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    o.dir_errno = o.dir < 0 ? errno : 0;
    o.path = path_for(o.dir, held);
  }
  while (o.held.size() >= o.window) {
    settle(o, o.held.front());
    o.held.pop_front();
  }
  // A pipe or a device, not a file: it keeps no pages to wait for.
  const auto not_a_file = [&] {
    if (::close(held) != 0) report_failure(errno, kind, c.unit, site);
  };
  std::unique_ptr<Sync> sync;
  if (o.path == SyncPath::each_file) {
    struct stat st {};
    if (::fstat(held, &st) != 0) report_failure(errno, kind, c.unit, site);
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return not_a_file();
    sync = std::make_unique<Sync>(Sync{held});
    if (!syncer().submit(sync.get())) sync.reset();
  } else if (o.ranges && ::sync_file_range(held, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) {
    if (errno == ESPIPE) return not_a_file();
    if (errno != ENOSYS && errno != EINTR) report_failure(errno, kind, c.unit, site);
    if (errno == ENOSYS) o.ranges = false;
  }
  Closed f{c.unit, c.name, c.formatted, c.counter, site};
  o.last = f;
  o.held.push_back(Held{held, std::move(f), std::move(sync)});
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
  // The per-file way has synced every file already; a flush of a network
  // client's file system would reach no server.
  if (o.path == SyncPath::flush && ::syncfs(o.dir) != 0) detail::failed_close(errno, o.last);
  // A directory that cannot be synced on its own (EINVAL) is made durable
  // by the flush of its file system above, or, on a file system served over
  // the network, by its server as it creates each name.
  if (::fsync(o.dir) != 0 && errno != EINVAL) detail::failed_close(errno, o.last);
  const int dir = o.dir;
  o.dir = -1;
  if (::close(dir) != 0) detail::failed_close(errno, o.last);
}

}  // namespace zb
