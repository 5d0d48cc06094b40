// Text statements on formatted connections: list-directed output, line
// input, and integer fields.
#include "recio/text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "layout/text_streams.h"
#include "recio/connection.h"
#include "recio/realfmt.h"

namespace zb {
namespace {

// Longest line that is built from several pieces, the leading blank counted, so 78 characters can
// follow that blank. A longer single piece is not split: it goes out whole.
constexpr int kLineLimit = 79;
constexpr std::size_t kChunk = 64 * 1024;

// Places the pieces of one list-directed statement into lines. Text goes into
// the connection's output buffer, which is handed to the platform in large
// writes.
class LineWriter {
 public:
  LineWriter(detail::Connection& c, Site site) : c_(c), site_(site) { refill(); }

  // Room for `n` more characters plus a line break.
  char* room(std::size_t n) {
    // When space is short, the text written so far is committed and a new buffer reserved, so a
    // pointer into the old one must not be used after this call. A piece larger than the chunk
    // gets a reservation of its own size, which lets the caller write it in one stretch.
    if (static_cast<std::size_t>(end_ - w_) < n + 2) {
      detail::text_commit(c_, static_cast<std::size_t>(w_ - start_));
      start_ = w_ = detail::text_reserve(c_, std::max(n + 2, kChunk), kKind, site_);
      end_ = start_ + std::max(n + 2, kChunk);
    }
    return w_;
  }

  // Starts a line if none is open or breaks it when `len` more characters do
  // not fit; the caller then writes the piece at w_.
  void open_for(std::size_t len) {
    // Space is secured before any break is written, since the newline, the blank and the piece
    // then go out through w_ without another check.
    room(len + 1);
    if (line_ == 0) {
      ++c_.counter;
      *w_++ = ' ';
      line_ = 1;
    } else if (line_ + len > kLineLimit) {
      ++c_.counter;
      *w_++ = '\n';
      *w_++ = ' ';
      line_ = 1;
    }
    // Six 12-character integers with a blank between them end at column 78. The next separator
    // makes 79 and still fits; a seventh integer would make 91, so it starts a new line.
    line_ += len;
  }

  void piece(const char* p, std::size_t len) {
    open_for(len);
    std::memcpy(w_, p, len);
    w_ += len;
  }

  // The first value of a statement needs no blank before it, and neighbouring character items are
  // joined directly. The blank is a piece like the others, so it can itself cause the line break.
  void separator(bool both_character) {
    if (line_ != 0 && !both_character) piece(" ", 1);
  }

  void real(std::uint32_t bits) {
    open_for(kRealField);
    format_real(bits, w_);
    w_ += kRealField;
  }

  void finish() {
    room(1);
    // A statement without items still produces a line, holding just the blank.
    if (line_ == 0) {
      ++c_.counter;
      *w_++ = ' ';
    }
    *w_++ = '\n';
    detail::text_commit(c_, static_cast<std::size_t>(w_ - start_));
    detail::text_flush(c_, kKind, site_);
  }

 private:
  static constexpr StmtKind kKind = StmtKind::ListWrite;
  void refill() {
    start_ = w_ = detail::text_reserve(c_, kChunk, kKind, site_);
    end_ = start_ + kChunk;
  }

  detail::Connection& c_;
  Site site_;
  char* start_ = nullptr;
  char* w_ = nullptr;
  char* end_ = nullptr;
  // Characters on the open line, leading blank included; 0 means that no line is open yet.
  std::size_t line_ = 0;
};

// Collects the digits last one first, then writes them backwards from out[11]. The magnitude is
// taken in 64 bits because -2147483648 has no positive 32-bit counterpart; with its sign it needs
// 11 characters, so the 12 suffice. For -45, nine blanks are set and '5', '4', '-' land in
// out[11], out[10] and out[9].
void integer_field(std::int32_t v, char* out) {
  char digits[12];
  int n = 0;
  std::int64_t x = v;
  std::uint64_t mag = static_cast<std::uint64_t>(x < 0 ? -x : x);
  do {
    digits[n++] = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (x < 0) digits[n++] = '-';
  std::memset(out, ' ', 12 - static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out[11 - i] = digits[i];
}

}  // namespace

void write_list(std::int32_t unit, std::span<const ListItem> items, Site site) {
  const StmtKind kind = StmtKind::ListWrite;
  detail::Connection& c = detail::require(unit, true, kind, site);
  detail::apply_truncate(c, kind, site);
  LineWriter lw(c, site);
  bool prev_character = false;
  for (const ListItem& it : items) {
    const bool character = it.kind == ListKind::Character;
    if (character) {
      lw.separator(prev_character);
      lw.piece(static_cast<const char*>(it.addr), it.count);
    } else {
      const auto* words = static_cast<const word32*>(it.addr);
      char field[12];
      for (std::uint64_t k = 0; k < it.count; ++k) {
        lw.separator(false);
        switch (it.kind) {
          case ListKind::Real: lw.real(words[k]); break;
          case ListKind::Integer:
            integer_field(static_cast<std::int32_t>(words[k]), field);
            lw.piece(field, 12);
            break;
          case ListKind::Logical:
            field[0] = ' ';
            // The lowest bit alone decides: 2 prints F, 3 prints T.
            field[1] = (words[k] & 1u) != 0 ? 'T' : 'F';
            lw.piece(field, 2);
            break;
          case ListKind::Character: break;
        }
      }
    }
    prev_character = character;
  }
  lw.finish();
}

void read_text_line(char* field, std::size_t width, Site site) {
  const StmtKind kind = StmtKind::FormattedRead;
  const std::int32_t unit = text_stream(Text::input).unit;
  detail::Connection& c = detail::require(unit, true, kind, site);
  std::size_t filled = 0;
  // The line may arrive in several parts, so `filled` carries the position from one call to the
  // next. With width 5, "abcdefg" leaves "abcde"; "abc" leaves two characters to blank below.
  const bool got = detail::scan_line(c, kind, site, [&](const char* p, std::size_t n) {
    const std::size_t keep = std::min(n, width - filled);  // the rest of a long line is dropped
    std::memcpy(field + filled, p, keep);
    filled += keep;
  });
  if (!got) report_failure(fail::past_eof, kind, unit, site);
  std::memset(field + filled, ' ', width - filled);
}

// The sign does not count towards `min_digits` but does count towards `width`: -7 with width 5 and
// 3 digits gives " -007", and with width 3 it gives "***".
std::string format_integer(std::int32_t value, int width, int min_digits) {
  std::int64_t v = value;
  // Zero starts without digits, so it comes out as blanks when `min_digits` is 0 and as "0" when
  // it is 1.
  std::string digits = v == 0 ? std::string() : std::to_string(v < 0 ? -v : v);
  if (static_cast<int>(digits.size()) < min_digits) {
    digits.insert(0, static_cast<std::size_t>(min_digits) - digits.size(), '0');
  }
  if (v < 0) digits.insert(0, 1, '-');
  if (static_cast<int>(digits.size()) > width)
    return std::string(static_cast<std::size_t>(width), '*');
  return std::string(static_cast<std::size_t>(width) - digits.size(), ' ') + digits;
}

}  // namespace zb
