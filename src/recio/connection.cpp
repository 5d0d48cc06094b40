// The connection table of the record layer, and the text buffers of its
// formatted connections. Opening and closing streams is streams.cpp; binary
// records are binary.cpp.
#include "recio/connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <tuple>

#include "layout/text_streams.h"

namespace zb::detail {
namespace {

constexpr std::size_t kTextBuffer = 1 << 20;

// A write that moves no bytes of a non-empty request makes no progress and
// will not start to; it is reported as the platform's input/output error.
[[noreturn]] void no_progress(StmtKind kind, std::int32_t unit, Site site) {
  report_failure(EIO, kind, unit, site);
}

void write_out(Connection& c, StmtKind kind, Site site) {
  c.written = true;
  std::size_t done = 0;
  while (done < c.out_len) {
    ssize_t put = ::write(c.fd, c.out.data() + done, c.out_len - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      platform_failure(kind, c.unit, site);
    }
    if (put == 0) no_progress(kind, c.unit, site);
    done += static_cast<std::size_t>(put);
  }
  c.out_len = 0;
}

}  // namespace

std::vector<std::unique_ptr<Connection>>& table() {
  static std::vector<std::unique_ptr<Connection>> t = [] {
    // Standard input and output are connected before the first statement.
    std::vector<std::unique_ptr<Connection>> v;
    for (auto [unit, name, fd] : {std::tuple{text_stream(Text::input).unit, "stdin ", 0},
                                  {text_stream(Text::output).unit, "stdout ", 1}}) {
      v.push_back(std::make_unique<Connection>(Connection{
          .unit = unit, .name = name, .formatted = true, .preconnected = true, .fd = fd}));
    }
    return v;
  }();
  return t;
}

void platform_failure(StmtKind kind, std::int32_t unit, Site site) {
  report_failure(errno, kind, unit, site);
}

void drop(std::int32_t unit) {
  auto& t = table();
  t.erase(std::remove_if(t.begin(), t.end(), [&](const auto& c) { return c->unit == unit; }),
          t.end());
}

Connection* find(std::int32_t unit) {
  for (auto& c : table()) {
    if (c->unit == unit) return c.get();
  }
  return nullptr;
}

Connection& require(std::int32_t unit, bool formatted, StmtKind kind, Site site) {
  Connection* c = find(unit);
  if (c == nullptr) report_failure(fail::invalid_unit, kind, unit, site);
  if (c->formatted != formatted) report_failure(fail::form_conflict, kind, unit, site);
  return *c;
}

void apply_truncate(Connection& c, StmtKind kind, Site site) {
  if (!c.truncate_pending) return;
  c.truncate_pending = false;
  off_t pos = ::lseek(c.fd, 0, SEEK_CUR);
  struct stat st {};
  if (pos < 0 || ::fstat(c.fd, &st) != 0) platform_failure(kind, c.unit, site);
  if (pos != st.st_size && ::ftruncate(c.fd, pos) != 0) platform_failure(kind, c.unit, site);
}

std::string_view text_input(Connection& c, StmtKind kind, Site site) {
  if (c.in_pos == c.in_len && !c.in_eof) {
    if (c.in.empty()) c.in.resize(1 << 16);
    ssize_t got;
    do {
      got = ::read(c.fd, c.in.data(), c.in.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) platform_failure(kind, c.unit, site);
    c.in_pos = 0;
    c.in_len = static_cast<std::size_t>(got);
    c.in_eof = got == 0;  // standard input is not read again after its end
  }
  return {c.in.data() + c.in_pos, c.in_len - c.in_pos};
}

char* text_reserve(Connection& c, std::size_t n, StmtKind kind, Site site) {
  if (c.out.empty()) c.out.resize(kTextBuffer);
  if (c.out_len + n > c.out.size()) {
    write_out(c, kind, site);
    if (n > c.out.size()) c.out.resize(n);
  }
  return c.out.data() + c.out_len;
}

void text_flush(Connection& c, StmtKind kind, Site site) { write_out(c, kind, site); }

}  // namespace zb::detail
