#include "fields/store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "recio/recio.h"

namespace zb {

FieldStore::FieldStore(const Grid& g) : grid_(g) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (int k = 0; k < kFieldCount; ++k) {
    const std::int64_t n = shape_elements(catalogue()[static_cast<std::size_t>(k)].shape, g);
    const std::size_t bytes = static_cast<std::size_t>(n) * 4u;
    count_[k] = n;
    // Acquisition must fail here, visibly, rather than later when the pages
    // are first touched: plain anonymous mappings are charged at once.
    // (Huge pages were tried and made the reads slower and erratic on
    // virtual machines that hand free memory back to their host.) Pages that
    // a read later serves from a file are never touched here, so they cost
    // no memory.
    const std::size_t len = (bytes + page - 1) / page * page + page;
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) allocation_failure(bytes);
    ptr_[k] = block_[k] = p;
    mapped_[k] = len;
    view_[k] = check::Segmented(static_cast<const unsigned char*>(p), bytes);
  }
}

FieldStore::~FieldStore() {
  for (int k = kFieldCount - 1; k >= 0; --k) ::munmap(block_[k], mapped_[k]);
}

Item FieldStore::read_target(F f, ItemMap& map) {
  const int k = static_cast<int>(f);
  if (from_file_[k]) {
    // Read again (hsinp, hcosp): the new values must not land in the pages
    // of the file that served the first read.
    if (!unmap_items(block_[k], mapped_[k])) allocation_failure(bytes(f));
    from_file_[k] = false;
    ptr_[k] = block_[k];
    view_[k] = check::Segmented(static_cast<const unsigned char*>(ptr_[k]), bytes(f));
  }
  map = ItemMap{};
  map.base = block_[k];
  map.room = mapped_[k];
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
  if (map.pages != block_[k]) {
    // The file's pages were mapped apart from the block: they are the
    // array's block from now on.
    ::munmap(block_[k], mapped_[k]);
    block_[k] = map.pages;
    mapped_[k] = static_cast<std::size_t>(map.pages_bytes);
  }
  from_file_[k] = true;
  ptr_[k] = map.placed;
  const auto* first = static_cast<const unsigned char*>(map.placed);
  view_[k] = map.runs.empty() ? check::Segmented(first, bytes(f))
                              : check::Segmented(first, bytes(f), map.runs);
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
