// Opening and closing the streams of the run.
#include "recio/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "recio/connection.h"

namespace zb {
namespace {

using detail::Connection;

bool word_equals(std::string_view given, std::string_view word) {
  while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
  if (given.size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char ch = given[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != word[i]) return false;
  }
  return true;
}

void finish(Connection& c, StmtKind kind, Site site) {
  if (c.out_len != 0) detail::text_flush(c, kind, site);
  if (c.preconnected) return;
  const int held = c.written ? detail::hold_output(c, kind, site) : -1;
  if (::close(c.fd) != 0) report_failure(errno, kind, c.unit, site);
  if (held >= 0) detail::start_writeback(c, held, kind, site);
}

// What an open statement asks for, its specifiers checked: the file's name
// without surrounding blanks, its form and whether it must exist.
struct OpenRequest {
  std::string_view name;
  bool formatted;
  bool old;
};

OpenRequest check_specifiers(std::int32_t unit, std::string_view name, std::string_view form,
                             std::string_view status, Site site) {
  const StmtKind kind = StmtKind::Open;
  if (unit < 0) report_failure(fail::invalid_unit, kind, unit, site, name);
  std::string_view trimmed = name;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
  if (trimmed.empty()) report_failure(fail::invalid_name, kind, unit, site, name);

  bool formatted;
  if (form.empty() || word_equals(form, "formatted")) {
    formatted = true;
  } else if (word_equals(form, "unformatted")) {
    formatted = false;
  } else {
    report_failure(fail::conflicting_specifiers, kind, unit, site, name);
  }
  bool old;
  if (status.empty()) {
    old = false;
  } else if (word_equals(status, "old")) {
    old = true;
  } else {
    report_failure(fail::conflicting_specifiers, kind, unit, site, name);
  }
  return {trimmed, formatted, old};
}

// The descriptor of `path`: the file as it is, for reading and writing where
// it may be written, or created when it is not there and need not exist.
int open_file(const std::string& path, bool old, std::int32_t unit, Site site,
              std::string_view name) {
  const StmtKind kind = StmtKind::Open;
  // Only a name that is not there means the file is missing; any other error
  // of the check (no search permission, a loop of links, ...) is the
  // platform's failure of this open.
  struct stat st {};
  bool exists = true;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) report_failure(errno, kind, unit, site, name);
    exists = false;
  }
  if (old && !exists) report_failure(fail::old_missing, kind, unit, site, name);
  int fd;
  if (exists) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } else {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) report_failure(errno, kind, unit, site, name);
  return fd;
}

}  // namespace

void open_stream(std::int32_t unit, std::string_view name, std::string_view form,
                 std::string_view status, Site site) {
  const OpenRequest req = check_specifiers(unit, name, form, status, site);
  for (auto& c : detail::table()) {
    if (c->unit != unit && !c->preconnected && c->name == req.name) {
      report_failure(fail::already_connected, StmtKind::Open, unit, site, name);
    }
  }
  if (Connection* cur = detail::find(unit)) {
    if (cur->name == req.name) {
      if (cur->formatted != req.formatted) {
        report_failure(fail::conflicting_specifiers, StmtKind::Open, unit, site, name);
      }
      return;
    }
    close_stream(unit, site);
  }
  const std::string path(req.name);
  const int fd = open_file(path, req.old, unit, site, name);
  detail::table().push_back(std::make_unique<Connection>(Connection{
      .unit = unit, .name = path, .formatted = req.formatted, .fd = fd, .truncate_pending = true}));
}

void close_stream(std::int32_t unit, Site site) {
  Connection* c = detail::find(unit);
  if (c == nullptr) return;
  finish(*c, StmtKind::Close, site);
  if (!c->preconnected) detail::drop(unit);
}

void close_all() {
  const Site site{"zelbrix", 0};
  auto& t = detail::table();
  while (!t.empty() && !t.back()->preconnected) close_stream(t.back()->unit, site);
  for (auto& c : t) finish(*c, StmtKind::Close, site);
}

}  // namespace zb
