// The tile buffers the task loop's cutter holds ahead of the writer, in use
// or kept for reuse, counted in bytes against one bound whatever the number
// of tasks in a tile row. Taken and given back per group of tiles and per
// tile, so those calls stay inline here.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decomp/extract.h"
#include "layout/task_tables.h"

namespace zb {

// Tile buffers the loop may have at once, in use or kept for reuse, in bytes:
// at the production grid a whole row of tasks and two tasks more.
constexpr std::uint64_t kHeldBytes = std::uint64_t{48} << 20;

// The tile buffers the cutter holds, in use or kept for reuse, counted in
// bytes against kHeldBytes. Buffers are kept by size (the level counts of the
// tiles) and handed out again before new ones are taken. Not locked itself:
// its callers hold the cutter's lock.
class TilePool {
 public:
  // For the tiles that one task writes, in the order it writes them.
  explicit TilePool(const std::vector<const RecordEntry*>& tiles);

  // Whether `need` more bytes stay within the bound.
  bool fits(std::uint64_t need) const { return held_ + need <= kHeldBytes; }
  // Counts `need` bytes for `al.size()` buffers of `levels` levels and puts
  // kept buffers of that size in the first slots of `al` (the rest stay
  // nullptr, for new buffers). Kept buffers of other sizes make room for
  // new ones.
  void take(std::int32_t levels, std::uint64_t need, std::vector<void*>& al) {
    assert(need == al.size() * tile_buffer_bytes(levels));
    held_ += need;
    std::vector<void*>& spare = spare_[size_class(levels)];
    for (std::size_t x = 0; x < al.size() && !spare.empty(); ++x) {
      assert(spare_bytes_ >= tile_buffer_bytes(levels));
      al[x] = spare.back();
      spare.pop_back();
      spare_bytes_ -= tile_buffer_bytes(levels);
    }
    for (std::size_t c = 0; c < spare_.size(); ++c) {
      while (held_ + spare_bytes_ > kHeldBytes && !spare_[c].empty()) {
        release_tile_buffer(spare_[c].back());
        spare_[c].pop_back();
        spare_bytes_ -= tile_buffer_bytes(sizes_[c]);
      }
    }
    // Kept buffers never take the pool past its bound; only buffers in use
    // may, for a group larger than the bound that goes on alone.
    assert(held_ + spare_bytes_ <= kHeldBytes || spare_bytes_ == 0);
  }
  // A buffer of `levels` levels is done with: kept for reuse, or freed.
  void give_back(void* al, std::int32_t levels, bool keep) {
    // Every buffer given back was counted when it was taken.
    assert(held_ >= tile_buffer_bytes(levels));
    if (keep) {
      spare_[size_class(levels)].push_back(al);
      spare_bytes_ += tile_buffer_bytes(levels);
    } else {
      release_tile_buffer(al);
    }
    held_ -= tile_buffer_bytes(levels);
  }
  // `bytes` counted by take() that no buffer holds any longer.
  void forget(std::uint64_t bytes) {
    assert(held_ >= bytes);
    held_ -= bytes;
  }
  // Frees every kept buffer.
  void release_spares();

 private:
  std::size_t size_class(std::int32_t levels) const {
    const auto c =
        static_cast<std::size_t>(std::find(sizes_.begin(), sizes_.end(), levels) - sizes_.begin());
    assert(c < sizes_.size());  // only the plan's tiles take buffers
    return c;
  }

  std::vector<std::int32_t> sizes_;        // the level counts of the tiles
  std::vector<std::vector<void*>> spare_;  // released buffers, by size, for reuse
  std::uint64_t spare_bytes_ = 0;
  std::uint64_t held_ = 0;  // bytes of tile buffers not yet released
};

}  // namespace zb
