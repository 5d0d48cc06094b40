// Binary records: reading and writing records of items, framed as the
// layout says (layout/framing.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "recio/failure.h"
#include "recio/mapped.h"
#include "recio/streams.h"

namespace zb {

// A 32-bit element seen as raw bits, whatever its declared type (real,
// integer or logical): values pass through the tool unchanged.
typedef std::uint32_t word32 __attribute__((may_alias));

// A byte range of an item: `bytes` bytes from `offset` past its first byte.
struct Part {
  std::uint64_t offset;
  std::uint64_t bytes;
};

// One item of a binary record: a block of memory moved as it is. A read may
// say more of it: `map`, where the item may be served from its file's pages
// instead of being copied; `parts`, when not null, the only ranges of it to
// move (ascending, not overlapping), the rest passed over unread and left as
// it was.
struct Item {
  void* addr;
  std::uint64_t bytes;
  ItemMap* map = nullptr;
  const std::vector<Part>* parts = nullptr;
};
struct CItem {
  const void* addr;
  std::uint64_t bytes;
};

// Reads the next record into the items; the rest of the record is skipped.
// An item with a map that lies whole inside one piece of the record (or
// crosses pieces, when its map allows) is served from the file's own pages,
// mapped read-only, one mapping for the item; should the file later
// lose those pages, the run ends with the failure report of this read. Every
// framing check and failure is the same whatever the items ask for.
void get_record(std::int32_t unit, std::span<const Item> items, Site site);

// Appends one record made of the items, back to back.
void put_record(std::int32_t unit, std::span<const CItem> items, Site site);

// Records framed ahead of their writing, for files written whole: a record of
// P payload bytes (P at most kMaxPiece) is the word leading_word(P, false),
// the payload, and the same word again. put_framed writes such records, `bytes`
// back to back, as one write statement each: record k ends `records[k].end`
// bytes into `bytes` and is the statement `records[k].site`. A failure is
// reported as the statement of the record the first unwritten byte belongs
// to, with the file holding what was written before it, just as when the
// records are put one at a time.
struct FramedRecord {
  std::uint64_t end;
  Site site;
};
void put_framed(std::int32_t unit, std::span<const CItem> bytes,
                std::span<const FramedRecord> records);

}  // namespace zb
