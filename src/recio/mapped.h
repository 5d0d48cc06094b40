// Mappings: the store's address space (Block) and the input files' pages
// that serve its arrays, read ahead and checked for change.
#pragma once

#include <cstdint>
#include <vector>

#include "layout/framing.h"

namespace zb {

// Address space from which one item of a read may be served without a copy.
// The caller's range of `room` bytes from the page-aligned `base` is where
// the item is copied to; when the item is served from the file's pages
// instead, they are mapped where the platform places them best, or into that
// range when there is no address space for more (then `room` must hold the
// item and one page more, since an item need not start on a page boundary
// of its file).
struct ItemMap {
  void* base = nullptr;
  std::uint64_t room = 0;
  // Out: the item's first byte, and whether it is served from the file's
  // pages; those are `pages_bytes` bytes from `pages`, either the caller's
  // range or a mapping of their own that the caller then owns (and releases
  // with munmap) in place of its range.
  void* placed = nullptr;
  bool mapped = false;
  void* pages = nullptr;
  std::uint64_t pages_bytes = 0;
  // In: the item may be served across the pieces of its record. Out, when
  // it was: where its bytes lie past `placed`, between the length words.
  bool pieces = false;
  std::vector<Stretch> stretches;
};

// Makes `room` bytes from the page-aligned `base` private, zero-filled memory
// again where a file's pages served an item. False when that memory cannot
// be had.
bool unmap_items(void* base, std::uint64_t room);

// The address space of one array of the store. It begins as private,
// zero-filled memory: the array's bytes rounded up to whole pages, and one
// page more, since an array served from its file need not start on a page
// boundary of it. A read may serve the array from its file's pages instead
// (Item::map); those pages then become the block. Moving a block moves its
// mapping; the block releases it when destroyed.
class Block {
 public:
  Block() = default;
  // Ends the run with the allocation line for `bytes` when the room cannot
  // be had. Plain anonymous mappings are charged at once, so acquisition
  // fails here, visibly, not later when the pages are first touched.
  explicit Block(std::uint64_t bytes);
  ~Block();
  Block(Block&& other) noexcept;
  Block& operator=(Block&& other) noexcept;

  void* base() const { return base_; }
  std::uint64_t size() const { return size_; }
  // Where a read may put the array's words: the whole block.
  void lend(ItemMap& m) const {
    m.base = base_;
    m.room = size_;
  }
  // After a read that served the array from its file's pages (`m.mapped`):
  // those pages are the block from now on.
  void take_pages(const ItemMap& m);
  // Private, zero-filled memory again where a file's pages served the
  // array; ends the run with the allocation line for `bytes` when that
  // memory cannot be had.
  void make_private(std::uint64_t bytes);

 private:
  void release();
  void* base_ = nullptr;
  std::uint64_t size_ = 0;
};

// Brings in the file pages that serve the `n` bytes at `p`: maps them when
// they are all in memory already, so that touching them later takes no
// fault, and else starts reading them, without waiting. Advice only: a page
// that cannot be had faults when touched, with its report. Private memory
// is left as it is.
void bring_in_pages(const void* p, std::uint64_t n);

// Compares every input file that still serves items with what it was when it
// was mapped (device, inode, size, modification time); a change ends the run
// with the failure report of the read that mapped it.
void check_mapped_inputs();

}  // namespace zb
