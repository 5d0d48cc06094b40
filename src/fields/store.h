// The global field store: every array the run holds, and the scalar run
// values read with them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "layout/catalogue.h"
#include "layout/framing.h"
#include "recio/binary.h"
#include "recio/mapped.h"

namespace zb {

// Owns the arrays from acquisition (catalogue order) to release (reverse).
// Each array has a Block of address space of its own, one page larger than
// the array. A read may serve the array from its input file's pages instead;
// those then become the array's block, and the array begins where the
// file's bytes fall within a page. Arrays the run writes to are kept in
// private memory.
class FieldStore {
 public:
  explicit FieldStore(const Grid& g);
  ~FieldStore();
  FieldStore(const FieldStore&) = delete;
  FieldStore& operator=(const FieldStore&) = delete;

  const Grid& grid() const { return grid_; }
  std::int64_t elements(F f) const { return slot(f).count; }
  std::uint64_t bytes(F f) const { return static_cast<std::uint64_t>(elements(f)) * 4u; }
  // The array's first element. Its elements lie back to back from there
  // only when view(f).whole(); readers of the values go through view(f) or
  // field_row.
  // (The view's first byte is the array's memory; only an array kept
  // private is written through it.)
  void* data(F f) { return const_cast<unsigned char*>(slot(f).view.base()); }
  const Segmented& view(F f) const { return slot(f).view; }
  float* real(F f) { return static_cast<float*>(data(f)); }
  std::int32_t* integer(F f) { return static_cast<std::int32_t*>(data(f)); }
  std::uint64_t total_bytes() const;

  // The array is written during the run: no read may serve it from a file.
  void keep_private(F f) { slot(f).keep_private = true; }
  // Where the next read of the array goes: its items' memory (private again
  // if an earlier read had served it from a file) and the block it may be
  // served from instead; `done_reading` takes the read's result.
  Item read_target(F f, ItemMap& map);
  void done_reading(F f, const ItemMap& map);

  RunValues values{};

 private:
  // One array of the store.
  struct Slot {
    Block block;
    Segmented view;  // where its values lie: in `block`, or in a file's pages
    std::int64_t count = 0;
    bool keep_private = false;
    bool from_file = false;  // the view lies in pages a read took from a file
  };
  Slot& slot(F f) { return slots_[static_cast<std::size_t>(f)]; }
  const Slot& slot(F f) const { return slots_[static_cast<std::size_t>(f)]; }

  Grid grid_;
  std::array<Slot, kFieldCount> slots_{};
};

// One slice (0:im+1, 0:jm+1, 1:nm, 1:lmax) of an array, seen by rows; one
// such object serves one thread.
struct FieldRows {
  const Segmented* view;
  std::uint64_t first;      // byte of the slice's first element in the array
  std::uint64_t row_bytes;  // (im + 2) * 4
  std::int64_t face_rows;   // jm + 2
  std::int64_t nm;
  // The stretch of the array's record piece that held the last row asked for:
  // the rows that follow mostly lie in it too.
  mutable Stretch last{0, 0, 0};
};
FieldRows field_rows(const FieldStore& store, F f, std::int64_t slice = 0);

const word32* row_across_pieces(const FieldRows& a, std::uint64_t at);

// Row j (0 ... jm+1) of face n (1 ... nm) on level l (from 0) of the slice:
// im + 2 words, in the pages of the array. A row that crosses a piece
// boundary of the array's record is stitched into a buffer of the calling
// thread, good until that thread's next stitched row.
inline const word32* field_row(const FieldRows& a, std::int64_t l, std::int32_t n, std::int32_t j) {
  const std::uint64_t at =
      a.first + static_cast<std::uint64_t>((l * a.nm + (n - 1)) * a.face_rows + j) * a.row_bytes;
  const Segmented& v = *a.view;
  if (v.whole()) return reinterpret_cast<const word32*>(v.base() + at);
  if (at - a.last.offset < a.last.len && at + a.row_bytes <= a.last.offset + a.last.len) {
    return reinterpret_cast<const word32*>(v.base() + a.last.pos + (at - a.last.offset));
  }
  return row_across_pieces(a, at);
}

}  // namespace zb
