// The one way the tool fails: a report on standard error, then exit 127.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "recio/connection.h"

namespace zb {

std::string_view failure_text(int code) {
  switch (code) {
    case fail::conflicting_specifiers: return "conflicting specifiers";
    case fail::already_connected: return "file is already connected to another unit";
    case fail::old_missing: return "'OLD' specified for file which does not exist";
    case fail::invalid_name: return "invalid file name";
    case fail::invalid_unit: return "invalid unit number";
    case fail::form_conflict: return "formatted/unformatted file conflict";
    case fail::past_eof: return "attempt to read past end of file";
    case fail::past_eor: return "attempt to read/write past end of record";
    case fail::lexical: return "lexical error-- unknown token type";
    case fail::group_not_found: return "end of file reached without finding group";
    case fail::eof_in_group: return "end of file reached while processing group";
    case fail::conversion: return "error on data conversion";
    case fail::too_many: return "too many constants to initialize group item";
    case fail::not_member: return "entity name is not member of group";
    case fail::name_expected: return "syntax error - entity name expected";
    case fail::group_syntax: return "syntax error within group definition";
    case fail::subscript: return "illegal subscript or substring specification";
    default: return "";
  }
}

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

void put_stderr(const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(2, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void report_failure(int code, StmtKind kind, std::int32_t unit, Site site,
                    std::string_view open_name) {
  std::string r;
  char buf[64];
  if (code >= 200) {
    r += "PGFIO-F-" + std::to_string(code) + "/";
    r += kind_text(kind);
    r += "/unit=" + std::to_string(unit) + "/";
    r += failure_text(code);
    r += ".\n";
  } else {
    r += "PGFIO/stdio: ";
    r += std::strerror(code);
    r += "\nPGFIO-F-/";
    r += kind_text(kind);
    r += "/unit=" + std::to_string(unit) + "/error code returned by host stdio - " +
         std::to_string(code) + ".\n";
  }
  if (const detail::Connection* c = detail::find(unit)) {
    r += " File name = " + c->name;
    r += c->formatted ? "    formatted, " : "    unformatted, ";
    std::snprintf(buf, sizeof buf, "sequential access   record = %" PRId64 "\n", c->counter - 1);
    r += buf;
  } else if (kind == StmtKind::Open) {
    r += " File name = ";
    r += open_name;
    r += "\n";
  }
  r += " In source file ";
  r += site.source;
  r += ", at line number " + std::to_string(site.line) + "\n";
  put_stderr(r);
  abort_run();
}

void abort_run() {
#ifdef ZELBRIX_FUZZ_SEAM
  throw FuzzAbort{};
#else
  // Standard error is written unbuffered; nothing else of the run may happen.
  ::_exit(127);
#endif
}

void allocation_failure(std::uint64_t bytes) {
  put_stderr("0: ALLOCATE: " + std::to_string(bytes) + " bytes requested; not enough memory\n");
  abort_run();
}

std::string format_integer(std::int32_t value, int width, int min_digits) {
  std::int64_t v = value;
  std::string digits = v == 0 ? std::string() : std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(digits.size()) < min_digits) {
    digits.insert(0, static_cast<std::size_t>(min_digits) - digits.size(), '0');
  }
  if (v < 0) digits.insert(0, 1, '-');
  if (static_cast<int>(digits.size()) > width) return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
}

void read_text_line(char* field, std::size_t width, Site site) {
  const StmtKind kind = StmtKind::FormattedRead;
  detail::Connection& c = detail::require(5, true, kind, site);
  std::string line;
  if (!detail::next_line(c, line, kind, site)) report_failure(fail::past_eof, kind, 5, site);
  std::size_t n = std::min(line.size(), width);
  std::memcpy(field, line.data(), n);
  std::memset(field + n, ' ', width - n);
}

}  // namespace zb
