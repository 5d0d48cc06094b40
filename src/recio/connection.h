// The connection table of the record layer and what its statements share:
// the connection of a unit, the text buffers, the failure of a platform
// call. Internal to recio: the rest of the tool includes the header of the
// concern it needs (streams.h, binary.h, text.h, ...).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recio/binary.h"

namespace zb::detail {

struct Connection {
  std::int32_t unit = 0;
  std::string name{};  // as opened, trimmed; "stdin " / "stdout " when pre-connected
  bool formatted = false;
  bool preconnected = false;
  int fd = -1;
  std::int64_t counter = 1;  // raised when a record or line is begun
  bool truncate_pending = false;
  bool written = false;  // a write statement reached the file: it is an output
  int mapped_file = -1;  // the file's entry among the mapped inputs, once it serves items
  // Text input.
  std::vector<char> in{};
  std::size_t in_pos = 0;
  std::size_t in_len = 0;
  bool in_eof = false;
  // Text output; always empty between statements.
  std::vector<char> out{};
  std::size_t out_len = 0;
};

// Every connection, standard input and output first (connected before the
// first statement), then the opened ones in the order they were opened.
std::vector<std::unique_ptr<Connection>>& table();
// Removes the connection of `unit` from the table.
void drop(std::int32_t unit);

// The connection of `unit`, or nullptr.
Connection* find(std::int32_t unit);

// The failure of a platform call of a statement on `unit`: its errno.
[[noreturn]] void platform_failure(StmtKind kind, std::int32_t unit, Site site);

// The connection of `unit` for a data transfer statement of the given kind
// and form; fails (212, 215) when the stream is not connected or has the
// other form.
Connection& require(std::int32_t unit, bool formatted, StmtKind kind, Site site);

// Cuts the file at the current position if this is the first write since the
// open or the last read.
void apply_truncate(Connection& c, StmtKind kind, Site site);

// Text input: the unread bytes of a formatted connection, refilled from the
// platform when all are consumed; empty at the end of the input. The caller
// consumes what it uses with text_consume.
std::string_view text_input(Connection& c, StmtKind kind, Site site);
inline void text_consume(Connection& c, std::size_t n) { c.in_pos += n; }

// Raises the line counter and hands the next line of a formatted connection,
// without its line feed, to `take` in pieces as they arrive; a line is never
// held whole here. False when the input ends before the line's first
// character; a last line without a line feed counts as a line.
template <class Take>
bool scan_line(Connection& c, StmtKind kind, Site site, Take&& take) {
  ++c.counter;
  bool any = false;
  for (;;) {
    const std::string_view avail = text_input(c, kind, site);
    if (avail.empty()) return any;
    const auto* nl = static_cast<const char*>(std::memchr(avail.data(), '\n', avail.size()));
    const std::size_t n =
        nl != nullptr ? static_cast<std::size_t>(nl - avail.data()) : avail.size();
    take(avail.data(), n);
    if (nl != nullptr) {
      text_consume(c, n + 1);
      return true;
    }
    text_consume(c, n);
    any = true;
  }
}

// Text output of one statement: append, then end the statement with
// text_flush, which hands everything to the platform.
char* text_reserve(Connection& c, std::size_t n, StmtKind kind, Site site);
inline void text_commit(Connection& c, std::size_t n) { c.out_len += n; }
void text_flush(Connection& c, StmtKind kind, Site site);

// put_record with the payload of one piece limited to `max_piece` bytes
// (1 ... kMaxPiece); the tool always uses kMaxPiece, tests use small limits
// to make records of several pieces.
void put_record_pieces(std::int32_t unit, std::span<const CItem> items, Site site,
                       std::uint64_t max_piece);

// The failure report of the statement at `site` on connection `c` as it
// stands, as text to be written later.
std::string failure_report(int code, StmtKind kind, const Connection& c, Site site);
// Writes a finished report to standard error and ends the run as
// report_failure does. Safe in a signal handler.
[[noreturn]] void emit_report(const char* text, std::size_t len);

// Serves an item of `bytes` at the connection's position from the file's
// pages, as ItemMap describes, and moves past it. The item's bytes and the
// length words between them take `span` bytes of the file; when they cross
// pieces, `m.stretches` already says where they lie. False when the file cannot
// serve it (not a regular file, the platform refuses): the caller then reads
// it. A file that ends inside the item fails as a read would. No page is
// brought in here: the readers of the item bring in what they use.
bool map_item(Connection& c, std::uint64_t bytes, std::uint64_t span, ItemMap& m, StmtKind kind,
              Site site);

// An output's way to stable storage (durable.cpp). At its close statement,
// before the platform close: a descriptor of the file of its own, or -1 when
// none is kept. After the platform close: starts the file's writeback and
// keeps the descriptor until the file has been waited for. Failures are those
// of the close statement.
int hold_output(Connection& c, StmtKind kind, Site site);
void start_writeback(Connection& c, int held, StmtKind kind, Site site);

}  // namespace zb::detail
