// Binary records on unformatted connections (the framing itself, pieces and
// length words, is the layout's: layout/framing.h).
//
// Writes know the whole record before the first byte goes out, so every
// length word is written once, with its final value, and the record reaches
// the platform in a few gathered writes straight from the caller's memory.
#include "recio/binary.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recio/connection.h"

namespace zb {
namespace detail {
namespace {

// Reads exactly n bytes, from the connection's position or, when `at` is
// not negative, from that file offset without moving; returns how many
// arrived before the end of the file.
std::uint64_t read_fully(Connection& c, void* dst, std::uint64_t n, StmtKind kind, Site site,
                         off_t at = -1) {
  auto* p = static_cast<char*>(dst);
  std::uint64_t done = 0;
  while (done < n) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, 1u << 30));
    ssize_t got = at < 0 ? ::read(c.fd, p + done, want)
                         : ::pread(c.fd, p + done, want, at + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      platform_failure(kind, c.unit, site);
    }
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

// Writes the vector whole, adding to `done` what reaches the file. False,
// with errno set, when the platform fails or a write makes no progress (EIO).
// A connection once written to is an output, waited for at its close.
bool write_vector(Connection& c, iovec* iov, int cnt, std::uint64_t& done) {
  c.written = true;
  while (cnt > 0) {
    int batch = std::min(cnt, IOV_MAX);
    ssize_t put = ::writev(c.fd, iov, batch);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::uint64_t>(put);
    auto left = static_cast<std::size_t>(put);
    while (cnt > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --cnt;
    }
    if (cnt > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

void write_all(Connection& c, iovec* iov, int cnt, StmtKind kind, Site site) {
  std::uint64_t done = 0;
  if (!write_vector(c, iov, cnt, done)) platform_failure(kind, c.unit, site);
}

std::uint32_t read_word(Connection& c, StmtKind kind, Site site) {
  unsigned char b[4];
  if (read_fully(c, b, 4, kind, site) != 4) report_failure(fail::past_eof, kind, c.unit, site);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Moves forward over n bytes that belong to the record; a record that claims
// more bytes than the file holds ends the read.
void skip(Connection& c, std::uint64_t n, StmtKind kind, Site site) {
  if (n == 0) return;
  off_t pos = ::lseek(c.fd, 0, SEEK_CUR);
  struct stat st {};
  if (pos < 0 || ::fstat(c.fd, &st) != 0) platform_failure(kind, c.unit, site);
  if (static_cast<std::uint64_t>(pos) + n > static_cast<std::uint64_t>(st.st_size)) {
    report_failure(fail::past_eof, kind, c.unit, site);
  }
  if (::lseek(c.fd, static_cast<off_t>(pos + static_cast<off_t>(n)), SEEK_SET) < 0) {
    platform_failure(kind, c.unit, site);
  }
}

// The next `take` bytes of an item, from its byte `from` on, lie at the
// connection's position: moves past them, failing as a read would when the
// file ends inside them, and reads only what of them `parts` asks for.
void read_parts(Connection& c, void* item, std::uint64_t from, std::uint64_t take,
                std::span<const Part> parts, StmtKind kind, Site site) {
  const off_t pos = ::lseek(c.fd, 0, SEEK_CUR);
  if (pos < 0) platform_failure(kind, c.unit, site);
  skip(c, take, kind, site);
  for (const Part& p : parts) {
    const std::uint64_t lo = std::max(p.offset, from);
    const std::uint64_t hi = std::min(p.offset + p.bytes, from + take);
    if (lo >= hi) continue;
    if (read_fully(c, static_cast<char*>(item) + lo, hi - lo, kind, site,
                   pos + static_cast<off_t>(lo - from)) != hi - lo) {
      report_failure(fail::past_eof, kind, c.unit, site);
    }
  }
}

// An item of `bytes` bytes begins at the connection's position, with `left`
// bytes of the current piece unread and `more` telling whether another piece
// follows. Walks the pieces the item covers, failing where a read of it
// would, and serves it from the file's pages across them; the position is
// then past the item and `left`, `more` describe the piece it ends in. False,
// with the position and the piece as they were, when the pages cannot serve
// it: the caller then reads it.
bool map_across_pieces(Connection& c, std::uint64_t bytes, std::uint64_t& left, bool& more,
                       ItemMap& m, StmtKind kind, Site site) {
  const off_t at = ::lseek(c.fd, 0, SEEK_CUR);
  if (at < 0) platform_failure(kind, c.unit, site);
  StretchList stretches;
  stretches.add({0, 0, left});
  std::uint64_t rem = bytes, in_piece = left, span = 0;
  bool further = more;
  while (rem > in_piece) {
    if (!further) report_failure(fail::past_eor, kind, c.unit, site);
    rem -= in_piece;
    span += in_piece + 8;
    skip(c, in_piece + 4, kind, site);  // rest of the piece, trailing word
    const std::uint32_t lead = read_word(c, kind, site);
    in_piece = piece_length(lead);
    further = continued(lead);
    if (in_piece > 0) stretches.add({bytes - rem, span, in_piece});
  }
  span += rem;
  // The item ends in the piece reached, and its span holds it and the
  // framing words of the seams it crosses.
  assert(rem <= in_piece && span >= bytes);
  if (::lseek(c.fd, at, SEEK_SET) < 0) platform_failure(kind, c.unit, site);
  m.stretches = stretches.take();
  if (!map_item(c, bytes, span, m, kind, site)) {
    m.stretches.clear();
    return false;
  }
  left = in_piece - rem;
  more = further;
  return true;
}

}  // namespace
}  // namespace detail

using namespace detail;  // this file implements binary records over the connections

void get_record(std::int32_t unit, std::span<const Item> items, Site site) {
  const StmtKind kind = StmtKind::UnformattedRead;
  Connection& c = detail::require(unit, false, kind, site);
  c.truncate_pending = true;
  ++c.counter;
  std::uint32_t lead = detail::read_word(c, kind, site);
  std::uint64_t left = piece_length(lead);  // unread bytes of this piece
  bool more = continued(lead);

  auto next_piece = [&] {
    detail::skip(c, left + 4, kind, site);  // rest of the piece, trailing word
    lead = detail::read_word(c, kind, site);
    left = piece_length(lead);
    more = continued(lead);
  };

  for (const Item& it : items) {
    ItemMap* map = it.map != nullptr && it.map->base != nullptr ? it.map : nullptr;
    if (map != nullptr) {
      map->mapped = false;
      map->placed = it.addr;
      map->stretches.clear();
    }
    auto* dst = static_cast<char*>(it.addr);
    std::uint64_t need = it.bytes;
    while (need > 0) {
      if (left == 0) {
        if (!more) report_failure(fail::past_eor, kind, unit, site);
        next_piece();
        continue;
      }
      if (left < need && !more) report_failure(fail::past_eor, kind, unit, site);
      // An item whole inside this piece may be served from the file's pages;
      // one of which nothing is wanted is passed over instead.
      const bool wanted = it.parts == nullptr || !it.parts->empty();
      if (map != nullptr && wanted && need == it.bytes) {
        if (left >= need && detail::map_item(c, need, need, *map, kind, site)) {
          left -= need;
          break;
        }
        if (left < need && map->pieces &&
            detail::map_across_pieces(c, need, left, more, *map, kind, site)) {
          break;
        }
      }
      std::uint64_t take = std::min(left, need);
      if (it.parts != nullptr) {
        detail::read_parts(c, it.addr, it.bytes - need, take, *it.parts, kind, site);
      } else if (detail::read_fully(c, dst, take, kind, site) != take) {
        report_failure(fail::past_eof, kind, unit, site);
      }
      dst += take;
      need -= take;
      left -= take;
    }
  }
  while (more) next_piece();
  detail::skip(c, left + 4, kind, site);
}

namespace {

// The pieces of memory of one record in bounded batches of gathered writes;
// length words are kept beside the batch until it is written. Nothing is
// allocated, whatever the number of items or pieces.
class WriteBatch {
 public:
  WriteBatch(Connection& c, StmtKind kind, Site site) : c_(c), kind_(kind), site_(site) {}
  void bytes(const void* p, std::uint64_t n) {
    if (n == 0) return;
    if (cnt_ == kSlots) flush();
    iov_[cnt_++] = {const_cast<void*>(p), static_cast<std::size_t>(n)};
  }
  void word(std::uint32_t w) {
    if (cnt_ == kSlots) flush();
    words_[cnt_] = w;
    iov_[cnt_] = {&words_[cnt_], 4};
    ++cnt_;
  }
  void flush() {
    detail::write_all(c_, iov_, cnt_, kind_, site_);
    cnt_ = 0;
  }

 private:
  static constexpr int kSlots = 64;  // more than the items of any record of the tool
  Connection& c_;
  StmtKind kind_;
  Site site_;
  iovec iov_[kSlots];
  std::uint32_t words_[kSlots];
  int cnt_ = 0;
};

}  // namespace

void detail::put_record_pieces(std::int32_t unit, std::span<const CItem> items, Site site,
                               std::uint64_t max_piece) {
  assert(max_piece > 0 && max_piece <= kMaxPiece);
  const StmtKind kind = StmtKind::UnformattedWrite;
  Connection& c = detail::require(unit, false, kind, site);
  detail::apply_truncate(c, kind, site);
  ++c.counter;

  std::uint64_t total = 0;
  for (const CItem& it : items) total += it.bytes;
  const std::uint64_t pieces = total == 0 ? 1 : (total + max_piece - 1) / max_piece;

  WriteBatch out(c, kind, site);
  std::size_t idx = 0;
  std::uint64_t off = 0;  // offset within items[idx]
  for (std::uint64_t p = 0; p < pieces; ++p) {
    const std::uint64_t len = std::min(max_piece, total - p * max_piece);
    out.word(leading_word(len, p + 1 < pieces));
    for (std::uint64_t need = len; need > 0;) {
      const CItem& it = items[idx];
      const std::uint64_t take = std::min(need, it.bytes - off);
      out.bytes(static_cast<const char*>(it.addr) + off, take);
      need -= take;
      off += take;
      if (off == it.bytes) {
        ++idx;
        off = 0;
      }
    }
    out.word(trailing_word(len, p > 0));
  }
  // Every byte of the items went into a piece.
  assert(off == 0 && std::all_of(items.begin() + static_cast<std::ptrdiff_t>(idx), items.end(),
                                 [](const CItem& it) { return it.bytes == 0; }));
  out.flush();
}

void put_record(std::int32_t unit, std::span<const CItem> items, Site site) {
  detail::put_record_pieces(unit, items, site, kMaxPiece);
}

RecordImage::RecordImage(std::uint64_t max_piece) : max_piece_(max_piece) {
  assert(max_piece > 0 && max_piece <= kMaxPiece);
}

RecordImage::~RecordImage() { std::free(bytes_); }

bool RecordImage::hold(std::uint64_t bytes) {
  used_ = 0;
  records_.clear();
  if (bytes <= capacity_) return true;
  std::free(bytes_);
  // Taken from the platform directly: memory too short for the image is not
  // a failure of the run, its caller then writes record by record.
  bytes_ = static_cast<unsigned char*>(std::malloc(bytes));
  capacity_ = bytes_ != nullptr ? bytes : 0;
  return bytes_ != nullptr;
}

void RecordImage::release() {
  std::free(bytes_);
  bytes_ = nullptr;
  capacity_ = used_ = 0;
  records_.clear();
}

void* RecordImage::append(std::uint64_t payload, Site site) {
  // The caller held room for every record it appends.
  assert(used_ + room(payload) <= capacity_);
  const std::uint64_t pieces = payload == 0 ? 1 : (payload + max_piece_ - 1) / max_piece_;
  const std::uint32_t lead = leading_word(std::min(payload, max_piece_), pieces > 1);
  const std::uint32_t trail = trailing_word(payload - (pieces - 1) * max_piece_, pieces > 1);
  unsigned char* at = bytes_ + used_;
  std::memcpy(at, &lead, 4);
  std::memcpy(at + 4 + payload, &trail, 4);
  records_.push_back({used_, payload, site});
  used_ += room(payload);
  return at + 4;
}

void RecordImage::add(std::span<const CItem> items, Site site) {
  std::uint64_t payload = 0;
  for (const CItem& it : items) payload += it.bytes;
  auto* p = static_cast<unsigned char*>(append(payload, site));
  for (const CItem& it : items) {
    if (it.bytes == 0) continue;
    std::memcpy(p, it.addr, it.bytes);
    p += it.bytes;
  }
}

void* RecordImage::add_payload(std::uint64_t payload, Site site) { return append(payload, site); }

void RecordImage::put(std::int32_t unit) {
  if (records_.empty()) return;
  const StmtKind kind = StmtKind::UnformattedWrite;
  const Site first = records_.front().site;
  Connection& c = detail::require(unit, false, kind, first);
  detail::apply_truncate(c, kind, first);
  const std::int64_t before = c.counter;

  // The image holds each record's first and last word; the words where one
  // piece of a record ends and the next begins are made here, all of them
  // before the write points at any.
  const auto pieces = [&](const Record& r) {
    return r.payload == 0 ? std::uint64_t{1} : (r.payload + max_piece_ - 1) / max_piece_;
  };
  seams_.clear();
  for (const Record& r : records_) {
    const std::uint64_t n = pieces(r);
    for (std::uint64_t p = 1; p < n; ++p) {
      seams_.push_back(trailing_word(max_piece_, p > 1));
      seams_.push_back(leading_word(std::min(max_piece_, r.payload - p * max_piece_), p + 1 < n));
    }
  }
  iov_.clear();
  const auto emit = [&](const void* p, std::uint64_t n) {
    if (!iov_.empty() &&
        static_cast<const char*>(iov_.back().iov_base) + iov_.back().iov_len == p) {
      iov_.back().iov_len += static_cast<std::size_t>(n);
    } else {
      iov_.push_back({const_cast<void*>(p), static_cast<std::size_t>(n)});
    }
  };
  std::size_t seam = 0;
  for (const Record& r : records_) {
    const unsigned char* at = bytes_ + r.at;
    const std::uint64_t n = pieces(r);
    if (n == 1) {
      emit(at, room(r.payload));
      continue;
    }
    emit(at, 4 + max_piece_);
    for (std::uint64_t p = 1; p < n; ++p, seam += 2) {
      emit(&seams_[seam], 8);
      emit(at + 4 + p * max_piece_, std::min(max_piece_, r.payload - p * max_piece_));
    }
    emit(at + 4 + r.payload, 4);
  }
  assert(seam == seams_.size());

  std::uint64_t done = 0;
  if (!detail::write_vector(c, iov_.data(), static_cast<int>(iov_.size()), done)) {
    // The statement in progress is the record that holds the first byte
    // that did not reach the file, as if each record were written alone.
    const int err = errno;
    std::size_t k = 0;
    for (std::uint64_t end = 0; k + 1 < records_.size(); ++k) {
      end += records_[k].payload + 8 * pieces(records_[k]);
      if (end > done) break;
    }
    c.counter = before + static_cast<std::int64_t>(k) + 1;
    report_failure(err, kind, unit, records_[k].site);
  }
  c.counter = before + static_cast<std::int64_t>(records_.size());
  used_ = 0;
  records_.clear();
}

}  // namespace zb
