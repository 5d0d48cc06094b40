/*
 * Walks files whose records carry a length word before and after the payload, a record possibly
 * being split into several pieces, and notes where the payloads lie without copying them. The walk
 * ends at the first damage or at the record limit, and the records found before that point stay
 * usable. The spans it returns go, with the same file bytes, to payload_view or copy_payload,
 * which do not check the offsets against the file again. record_problem compares a finished scan
 * with a table's record sizes and words the result as one line.
 */
#include "scan/scanner.h"

#include <algorithm>

namespace zb::scan {

using companion::grouped;

namespace {

// The caller must already know that 4 bytes are left at `pos`.
std::uint32_t word_at(std::span<const unsigned char> f, std::uint64_t pos) {
  return length_word_at(f.data() + pos);
}

}  // namespace

std::string Damage::message() const {
  return "record " + std::to_string(record) + " at byte " + grouped(offset) + ": " + what;
}

Scan scan_records(std::span<const unsigned char> file, std::uint64_t max_records) {
  Scan s;
  const std::uint64_t size = file.size();
  std::uint64_t pos = 0;
  while (pos < size) {
    // Tested with bytes still left, so a file that ends exactly at the limit is not marked as
    // stopped.
    if (s.records.size() == max_records) {
      s.stopped = true;
      return s;
    }
    RecordSpan r{pos, 0, {}};
    // A damaged later piece is named with its number and offset.
    auto damaged = [&](std::string what) {
      const std::size_t piece = r.pieces.size() + 1;
      if (piece > 1)
        what = "piece " + std::to_string(piece) + " at byte " + grouped(pos) + ": " + what;
      s.damage = Damage{s.records.size() + 1, r.offset, std::move(what)};
    };
    bool more = true;
    while (more) {
      const bool first = r.pieces.empty();
      if (!first && pos == size) {
        damaged("missing, the file ends after the piece before, which says another follows");
        return s;
      }
      if (size - pos < 4) {
        damaged("the file ends inside the leading length word");
        return s;
      }
      const std::uint32_t lead = word_at(file, pos);
      const std::uint64_t len = piece_length(lead);
      // The test above keeps this subtraction from wrapping below zero. A piece of 8 bytes at
      // offset 0 needs 16 bytes of file: with 15, 11 is less than 12 and the piece is damaged.
      if (size - pos - 4 < len + 4) {
        damaged("leading length " + grouped(len) + ", but the file ends inside the record, " +
                grouped(size - pos - 4) + " bytes after that word");
        return s;
      }
      const std::uint32_t trail = word_at(file, pos + 4 + len);
      // The trailing word carries the continuation bit on every piece but the first.
      const std::uint32_t want_trail = trailing_word(len, !first);
      if (trail != want_trail) {
        damaged("leading length " + grouped(len) + ", trailing length " +
                grouped(piece_length(trail)) +
                (piece_length(trail) == len ? " with the wrong continuation bit" : ""));
        return s;
      }
      r.pieces.push_back(Piece{pos + 4, len});
      r.length += len;
      // A piece takes its payload plus two 4-byte words, so even an empty one moves the walk on by
      // 8 bytes.
      pos += len + 8;
      more = continued(lead);
    }
    s.records.push_back(std::move(r));
  }
  return s;
}

// Positions are relative to the payload of the first piece. Pieces of 8 and 4 bytes in a record at
// offset 0 have payloads at 4 and 20, which gives the stretches {0, 0, 8} and {8, 16, 4}. Empty
// pieces add no stretch.
Segmented payload_view(std::span<const unsigned char> file, const RecordSpan& r) {
  if (r.pieces.empty()) return Segmented(file.data(), 0);
  const std::uint64_t first = r.pieces.front().offset;
  if (r.pieces.size() == 1) return Segmented(file.data() + first, r.length);
  StretchList stretches;
  std::uint64_t at = 0;
  for (const Piece& p : r.pieces) {
    if (p.length > 0) stretches.add(Stretch{at, p.offset - first, p.length});
    at += p.length;
  }
  return Segmented(file.data() + first, r.length, stretches.take());
}

void copy_payload(std::span<const unsigned char> file, const RecordSpan& r, std::uint64_t from,
                  std::uint64_t n, void* dst) {
  payload_view(file, r).copy(from, n, dst);
}

std::optional<std::string> record_problem(const Scan& s, std::uint64_t file_size,
                                          const std::string& table_name,
                                          std::span<const std::int64_t> record_bytes,
                                          std::size_t k) {
  const std::string file = " records of a \"" + table_name + "\" file";
  // Past the whole records, damage comes first, and its message names the damaged record whatever
  // k is. With 3 sound records of a table of 5, k = 3 reports record 4 as missing and k = 5
  // reports nothing.
  if (k >= s.records.size()) {
    if (s.damage) return s.damage->message();
    if (k >= record_bytes.size()) return std::nullopt;
    return "record " + std::to_string(k + 1) + " at byte " + grouped(file_size) +
           ": missing, the file ends after " + std::to_string(s.records.size()) + " of the " +
           std::to_string(record_bytes.size()) + file;
  }
  const RecordSpan& r = s.records[k];
  const std::string where =
      "record " + std::to_string(k + 1) + " at byte " + grouped(r.offset) + ": ";
  if (k >= record_bytes.size()) {
    return where + "beyond the " + std::to_string(record_bytes.size()) + file;
  }
  const std::int64_t need = record_bytes[k];
  // A record longer than its items need is accepted.
  if (static_cast<std::int64_t>(r.length) < need) {
    return where + "record too short for its items: length " + grouped(r.length) +
           ", the items need " + grouped(static_cast<std::uint64_t>(need));
  }
  return std::nullopt;
}

}  // namespace zb::scan
