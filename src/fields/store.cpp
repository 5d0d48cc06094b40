#include "fields/store.h"

#include <cstdint>
#include <vector>

namespace zb {

FieldStore::FieldStore(const Grid& g) : grid_(g) {
  for (int k = 0; k < kFieldCount; ++k) {
    const std::int64_t n = shape_elements(catalogue()[static_cast<std::size_t>(k)].shape, g);
    count_[k] = n;
    blocks_[k] = Block(bytes(static_cast<F>(k)));
    ptr_[k] = blocks_[k].base();
    view_[k] = Segmented(static_cast<const unsigned char*>(ptr_[k]), bytes(static_cast<F>(k)));
  }
}

FieldStore::~FieldStore() {
  for (int k = kFieldCount - 1; k >= 0; --k) blocks_[k] = Block();
}

Item FieldStore::read_target(F f, ItemMap& map) {
  const int k = static_cast<int>(f);
  if (from_file_[k]) {
    // Read again (hsinp, hcosp): the new values must not land in the pages
    // of the file that served the first read.
    blocks_[k].make_private(bytes(f));
    from_file_[k] = false;
    ptr_[k] = blocks_[k].base();
    view_[k] = Segmented(static_cast<const unsigned char*>(ptr_[k]), bytes(f));
  }
  map = ItemMap{};
  blocks_[k].lend(map);
  // Horizontal arrays may be served across the pieces of their record and
  // are read by rows; the short vertical ones are written whole and so are
  // read into memory when they cross a piece boundary.
  const Shape shape = field_def(f).shape;
  map.pieces = shape != Shape::L && shape != Shape::L1;
  return Item{ptr_[k], bytes(f), private_[k] ? nullptr : &map};
}

void FieldStore::done_reading(F f, const ItemMap& map) {
  const int k = static_cast<int>(f);
  if (!map.mapped) return;
  blocks_[k].take_pages(map);
  from_file_[k] = true;
  ptr_[k] = map.placed;
  const auto* first = static_cast<const unsigned char*>(map.placed);
  view_[k] = map.runs.empty() ? Segmented(first, bytes(f)) : Segmented(first, bytes(f), map.runs);
}

FieldRows field_rows(const FieldStore& store, F f, std::int64_t slice) {
  const Grid& g = store.grid();
  return FieldRows{&store.view(f), static_cast<std::uint64_t>(slice * g.h()) * 4u,
                   static_cast<std::uint64_t>(g.im + 2) * 4u, g.jm + 2, g.nm};
}

const word32* row_across_pieces(const FieldRows& a, std::uint64_t at) {
  a.last = a.view->run_at(at);
  if (at + a.row_bytes <= a.last.offset + a.last.len) {
    return reinterpret_cast<const word32*>(a.view->base() + a.last.pos + (at - a.last.offset));
  }
  thread_local std::vector<unsigned char> row;
  row.resize(a.row_bytes);
  a.view->copy(at, a.row_bytes, row.data());
  return reinterpret_cast<const word32*>(row.data());
}

std::uint64_t FieldStore::total_bytes() const {
  std::uint64_t t = 0;
  for (auto n : count_) t += static_cast<std::uint64_t>(n) * 4u;
  return t;
}

}  // namespace zb
