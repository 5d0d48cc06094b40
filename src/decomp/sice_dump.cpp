#include "decomp/sice_dump.h"

#include <cstdint>
#include <deque>
#include <vector>

#include "layout/text_streams.h"
#include "recio/streams.h"
#include "recio/text.h"

namespace zb {
namespace {

// The values of a horizontal array as the items of one list statement: the
// whole array when it lies back to back, else a row at a time, with the rows
// that cross a piece boundary of its record stitched into `stitched`. The
// values and so the text are the same either way.
std::vector<ListItem> dump_items(const FieldStore& store, F f,
                                 std::deque<std::vector<unsigned char>>& stitched) {
  const Segmented& view = store.view(f);
  if (view.whole()) {
    return {ListItem{ListKind::Real, view.base(), static_cast<std::uint64_t>(store.elements(f))}};
  }
  const Grid& g = store.grid();
  const std::uint64_t row = static_cast<std::uint64_t>(g.im + 2) * 4u;
  std::vector<ListItem> items;
  std::vector<unsigned char> scratch(row);
  for (std::uint64_t at = 0; at < view.bytes(); at += row) {
    const unsigned char* p = view.range(at, row, scratch.data());
    if (p == scratch.data()) p = stitched.emplace_back(scratch).data();
    items.push_back(ListItem{ListKind::Real, p, row / 4u});
  }
  return items;
}

}  // namespace

void write_sice_dump(const FieldStore& store) {
  const TextStream& dump = text_stream(Text::sice_dump);
  open_stream(dump.unit, dump.name, dump.form, dump.status, zelbrix_site(dump.open_stmt));
  std::deque<std::vector<unsigned char>> stitched;
  write_list(dump.unit, dump_items(store, F::sice, stitched), zelbrix_site(stmt::write_sice_dump));
  close_stream(dump.unit, zelbrix_site(dump.close_stmt));
}

}  // namespace zb
