// Reading record files without trusting them: the companion programs walk
// the framing of any file, damaged or not, and say where it goes wrong
// instead of failing like the tool does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "companion/words.h"
#include "layout/framing.h"

namespace zb::scan {

// The row view over a record's pieces is the layout's; the scanner hands it out.
using zb::Segmented;
using zb::Stretch;
using zb::StretchList;

struct Piece {
  std::uint64_t offset;  // file offset of the piece's payload
  std::uint64_t length;
};

// One record as found in the file.
struct RecordSpan {
  std::uint64_t offset;  // file offset of its first leading length word
  std::uint64_t length;  // payload bytes, all pieces together
  std::vector<Piece> pieces;
};

struct Damage {
  std::uint64_t record;  // 1-based number of the damaged record
  std::uint64_t offset;  // file offset where that record begins
  std::string what;      // e.g. "leading length 1,479,200, trailing length 0"
  // "record 3 at byte 1,494,008: <what>"
  std::string message() const;
};

struct Scan {
  std::vector<RecordSpan> records;  // every whole record before any damage
  std::optional<Damage> damage;
  // Set when the walk stopped at `max_records` with bytes left after them.
  bool stopped = false;
};

// Walks the framing of a file, at most `max_records` records (a file of
// zero words holds one record every 8 bytes); never reads outside `file`.
Scan scan_records(std::span<const unsigned char> file, std::uint64_t max_records = UINT64_MAX);

// The payload of `r` as one array over its pieces, in the pages of `file`.
Segmented payload_view(std::span<const unsigned char> file, const RecordSpan& r);

// Copies `n` payload bytes of `r`, starting at payload byte `from`, to `dst`
// (pieces joined). The range must lie inside the record; what lies outside
// it is not copied.
void copy_payload(std::span<const unsigned char> file, const RecordSpan& r, std::uint64_t from,
                  std::uint64_t n, void* dst);

// What is wrong with record k (0-based) of a file that the scan `s` walked
// (`file_size` bytes), measured against the table `table_name` whose records
// need `record_bytes` payload bytes each: beyond the table's records, too
// short for its items, or, for k past the whole records, the damage the scan
// found or the record missing at the end. nullopt when it is sound (or, past
// the end, when nothing is missing).
std::optional<std::string> record_problem(const Scan& s, std::uint64_t file_size,
                                          const std::string& table_name,
                                          std::span<const std::int64_t> record_bytes,
                                          std::size_t k);

}  // namespace zb::scan
