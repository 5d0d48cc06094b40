// The tile pool's setting up and emptying, once per task loop; what the
// cutter calls per tile is inline in the header.
#include "decomp/tile_pool.h"

#include <algorithm>

namespace zb {

TilePool::TilePool(const std::vector<const RecordEntry*>& tiles) {
  for (const RecordEntry* e : tiles) {
    if (std::find(sizes_.begin(), sizes_.end(), e->levels) == sizes_.end()) {
      sizes_.push_back(e->levels);
    }
  }
  spare_.resize(sizes_.size());
}

void TilePool::release_spares() {
  for (std::vector<void*>& s : spare_) {
    for (void* p : s) release_tile_buffer(p);
    s.clear();
  }
  spare_bytes_ = 0;
}

}  // namespace zb
