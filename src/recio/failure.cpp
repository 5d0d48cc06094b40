// The one way the tool fails: a report on standard error, then exit 127.
//
// The report written on standard error allocates nothing: it must come out
// whole even when the failure is that memory ran out. A report kept to be
// written later (failure_report) is built in a string instead.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recio/abort_hooks.h"
#include "recio/connection.h"

namespace zb {
namespace {

std::string_view kind_text(StmtKind kind) {
  switch (kind) {
    case StmtKind::Open: return "OPEN";
    case StmtKind::Close: return "CLOSE";
    case StmtKind::UnformattedRead: return "unformatted read";
    case StmtKind::UnformattedWrite: return "unformatted write";
    case StmtKind::FormattedRead: return "formatted read";
    case StmtKind::NamelistRead: return "namelist read";
    case StmtKind::ListWrite: return "list-directed write";
  }
  return "";
}

// Collects the report in a fixed buffer and hands it to standard error in as
// few writes as the text allows (a file name may be of any length), or, to
// keep a report for later, to a string.
class Report {
 public:
  Report() = default;
  explicit Report(std::string& keep) : keep_(&keep) {}
  ~Report() { flush(); }
  Report& operator<<(std::string_view s) {
    while (!s.empty()) {
      if (len_ == sizeof buf_) flush();
      const std::size_t n = std::min(s.size(), sizeof buf_ - len_);
      std::memcpy(buf_ + len_, s.data(), n);
      len_ += n;
      s.remove_prefix(n);
    }
    return *this;
  }
  Report& operator<<(std::int64_t v) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%" PRId64, v);
    return *this << std::string_view(digits, static_cast<std::size_t>(n));
  }
  void flush() {
    if (keep_ != nullptr) {
      keep_->append(buf_, len_);
      len_ = 0;
      return;
    }
    std::size_t done = 0;
    while (done < len_) {
      const ssize_t n = ::write(2, buf_ + done, len_ - done);
      if (n <= 0) break;  // standard error is gone: nothing left to tell
      done += static_cast<std::size_t>(n);
    }
    len_ = 0;
  }

 private:
  char buf_[4096];
  std::size_t len_ = 0;
  std::string* keep_ = nullptr;
};

// The report of a failure of the statement at `site` on stream `unit`, with
// the file line of connection `c` (or of a failed open's name).
void write_report(Report& r, int code, StmtKind kind, std::int32_t unit, Site site,
                  const detail::Connection* c, std::string_view open_name) {
  if (code >= 200) {
    r << "PGFIO-F-" << code << "/" << kind_text(kind) << "/unit=" << unit << "/"
      << failure_text(code) << ".\n";
  } else {
    r << "PGFIO/stdio: " << std::strerror(code) << "\nPGFIO-F-/" << kind_text(kind)
      << "/unit=" << unit << "/error code returned by host stdio - " << code << ".\n";
  }
  if (c != nullptr) {
    r << " File name = " << c->name << (c->formatted ? "    formatted, " : "    unformatted, ")
      << "sequential access   record = " << (c->counter - 1) << "\n";
  } else if (kind == StmtKind::Open) {
    r << " File name = " << open_name << "\n";
  }
  r << " In source file " << site.source << ", at line number " << site.line << "\n";
}

// A run with a second thread may meet two failures at once (a lost input
// page there, an output failure here): the first to claim the report
// writes it and ends the process, the other waits for that end.
void claim_report() {
#ifndef ZELBRIX_FUZZ_SEAM
  static std::atomic<bool> claimed{false};
  if (claimed.exchange(true)) {
    for (;;) ::pause();
  }
#endif
}

}  // namespace

namespace detail {

std::string failure_report(int code, StmtKind kind, const Connection& c, Site site) {
  std::string text;
  {
    Report r(text);
    write_report(r, code, kind, c.unit, site, &c, {});
  }
  return text;
}

void emit_report(const char* text, std::size_t len) {
  claim_report();
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::write(2, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  abort_run();
}

}  // namespace detail

void report_failure(int code, StmtKind kind, std::int32_t unit, Site site,
                    std::string_view open_name) {
  claim_report();
  {
    Report r;
    write_report(r, code, kind, unit, site, detail::find(unit), open_name);
  }
  abort_run();
}

namespace {
int g_process_number = 0;
void (*g_abort_hook)() = nullptr;
}  // namespace

void set_process_number(int number) { g_process_number = number; }
void set_abort_hook(void (*end_all)()) { g_abort_hook = end_all; }

void abort_run() {
#ifdef ZELBRIX_FUZZ_SEAM
  throw FuzzAbort{};
#else
  // Standard error is written unbuffered; nothing else of the run may happen.
  if (g_abort_hook != nullptr) g_abort_hook();
  ::_exit(127);
#endif
}

void allocation_failure(std::uint64_t bytes) {
  claim_report();
  {
    Report r;
    r << static_cast<std::int64_t>(g_process_number)
      << ": ALLOCATE: " << static_cast<std::int64_t>(bytes)
      << " bytes requested; not enough memory\n";
  }
  abort_run();
}

}  // namespace zb
