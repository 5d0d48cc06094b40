#include "fields/store.h"

#include <cstdint>
#include <vector>

namespace zb {

FieldStore::FieldStore(const Grid& g) : grid_(g) {
  for (int k = 0; k < kFieldCount; ++k) {
    const F f = static_cast<F>(k);
    Slot& s = slot(f);
    s.count = shape_elements(field_def(f).shape, g);
    s.block = Block(bytes(f));
    s.view = Segmented(static_cast<const unsigned char*>(s.block.base()), bytes(f));
  }
}

FieldStore::~FieldStore() {
  for (int k = kFieldCount - 1; k >= 0; --k) slot(static_cast<F>(k)).block = Block();
}

Item FieldStore::read_target(F f, ItemMap& map) {
  Slot& s = slot(f);
  if (s.from_file) {
    // Read again (hsinp, hcosp): the new values must not land in the pages
    // of the file that served the first read.
    s.block.make_private(bytes(f));
    s.from_file = false;
    s.view = Segmented(static_cast<const unsigned char*>(s.block.base()), bytes(f));
  }
  map = ItemMap{};
  s.block.lend(map);
  // Horizontal arrays may be served across the pieces of their record and
  // are read by rows; the short vertical ones are written whole and so are
  // read into memory when they cross a piece boundary.
  const Shape shape = field_def(f).shape;
  map.pieces = shape != Shape::L && shape != Shape::L1;
  return Item{s.block.base(), bytes(f), s.keep_private ? nullptr : &map};
}

void FieldStore::done_reading(F f, const ItemMap& map) {
  if (!map.mapped) return;
  Slot& s = slot(f);
  s.block.take_pages(map);
  s.from_file = true;
  const auto* first = static_cast<const unsigned char*>(map.placed);
  s.view = map.stretches.empty() ? Segmented(first, bytes(f))
                                 : Segmented(first, bytes(f), map.stretches);
}

FieldRows field_rows(const FieldStore& store, F f, std::int64_t slice) {
  const Grid& g = store.grid();
  return FieldRows{&store.view(f), static_cast<std::uint64_t>(slice * g.h()) * 4u,
                   static_cast<std::uint64_t>(g.im + 2) * 4u, g.jm + 2, g.nm};
}

const word32* row_across_pieces(const FieldRows& a, std::uint64_t at) {
  a.last = a.view->stretch_at(at);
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
  for (const Slot& s : slots_) t += static_cast<std::uint64_t>(s.count) * 4u;
  return t;
}

}  // namespace zb
