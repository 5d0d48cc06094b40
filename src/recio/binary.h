// Binary records: reading and writing records of items, framed as the
// layout says (layout/framing.h).
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>
#include <vector>

#include "layout/framing.h"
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

// A file's records laid out in memory and written together. Each record is
// still a write statement of its own: counted as one, and named by a failure,
// which leaves the file holding exactly what writing the records one at a
// time leaves (the bytes before the first that did not reach it). The image
// frames its records itself, pieces included; a record's payload lies in one
// stretch of the image's memory, so that a caller can fill it in place.
class RecordImage {
 public:
  // `max_piece`: the payload of one piece (1 ... kMaxPiece); the tool always
  // uses kMaxPiece, tests small limits.
  explicit RecordImage(std::uint64_t max_piece = kMaxPiece);
  ~RecordImage();
  RecordImage(const RecordImage&) = delete;
  RecordImage& operator=(const RecordImage&) = delete;

  // What a record of `payload` bytes takes of the image.
  static std::uint64_t room(std::uint64_t payload) { return payload + 8; }
  // Makes room for `bytes` (the sum of room() of the records to come) and
  // empties the image. False when that memory cannot be had: the image then
  // takes no record until a later call succeeds.
  bool hold(std::uint64_t bytes);
  // Gives the image's memory back; it takes no record until hold() again.
  void release();
  // Appends a record made of the items, back to back.
  void add(std::span<const CItem> items, Site site);
  // Appends a record of `payload` bytes that the caller fills in before
  // put(): where its payload goes, good until the image is emptied.
  void* add_payload(std::uint64_t payload, Site site);
  // Writes the records on `unit`, in order, and empties the image.
  void put(std::int32_t unit);

 private:
  struct Record {
    std::uint64_t at;  // offset of the leading word in the image
    std::uint64_t payload;
    Site site;
  };
  void* append(std::uint64_t payload, Site site);

  std::uint64_t max_piece_;
  unsigned char* bytes_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::uint64_t used_ = 0;
  std::vector<Record> records_;
  std::vector<std::uint32_t> seams_;  // the words between pieces, built by put()
  std::vector<iovec> iov_;            // the write of put(), owned by the image
};

}  // namespace zb
