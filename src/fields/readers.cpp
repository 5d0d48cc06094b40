/*
 * Walks the input tables and fills the store. For each record it builds one item per table entry,
 * pointing at store memory, hands the list to a single get_record call, then lets the store adopt
 * file pages that served its arrays. An optional band narrows the items to the byte ranges that
 * item_parts computes; a null band leaves them unrestricted. The phase functions fix which files
 * are read and in what order, and read_surface_files also writes a text dump of one array midway.
 */
#include "fields/readers.h"

#include <cstddef>
#include <deque>

#include "layout/statements.h"

namespace zb {
namespace {

void open_input(const InputFile& f) {
  open_stream(f.unit, f.name, "unformatted", f.status_old ? "old" : "", at(f.open_stmt));
}

void read_records(const InputFile& f, FieldStore& store, const StoreBand* band) {
  std::vector<Item> items;
  std::vector<ItemMap> maps;
  std::vector<std::vector<Part>> parts;
  for (const InputRecord& r : f.records) {
    items.clear();
    maps.assign(r.items.size(), ItemMap{});
    // Items keep pointers into maps and parts, so both reach their full size here, before the
    // first address is taken; growing them inside the loop could leave earlier items dangling.
    parts.resize(r.items.size());
    for (std::size_t k = 0; k < r.items.size(); ++k) {
      const ItemDef& it = r.items[k];
      Item item = it.source == Source::Field
                      ? store.read_target(it.field, maps[k])
                      : Item{item_target(it, store),
                             static_cast<std::uint64_t>(item_elements(it, store.grid())) * 4u};
      if (band != nullptr) {
        parts[k] = item_parts(it, store.grid(), *band);
        item.parts = &parts[k];
      }
      items.push_back(item);
    }
    get_record(f.unit, items, at(r.read_stmt));
    for (std::size_t k = 0; k < r.items.size(); ++k) {
      // Only after get_record do the maps tell whether a field was served from file pages. The
      // store must then switch its pointer and view to them, or later readers would look at the
      // old block.
      if (r.items[k].source == Source::Field) store.done_reading(r.items[k].field, maps[k]);
    }
  }
}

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
    // A result in scratch would be overwritten by the next stitched row, so it is copied into the
    // deque, whose elements stay put as more are appended.
    if (p == scratch.data()) p = stitched.emplace_back(scratch).data();
    items.push_back(ListItem{ListKind::Real, p, row / 4u});
  }
  return items;
}

}  // namespace

std::vector<Part> item_parts(const ItemDef& it, const Grid& g, const StoreBand& band) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(item_elements(it, g)) * 4u;
  if (it.source != Source::Field) return {{0, bytes}};
  const StoreBand::Fill fill = band.fill[static_cast<int>(it.field)];
  const Shape shape = field_def(it.field).shape;
  if (fill == StoreBand::Fill::nothing) return {};
  // Vertical profiles have no rows to select, so a rows fill still takes them whole.
  if (fill == StoreBand::Fill::whole || shape == Shape::L || shape == Shape::L1) {
    return {{0, bytes}};
  }
  // One range per face and level, joined where they meet.
  const std::uint64_t row = static_cast<std::uint64_t>(g.im + 2) * 4u;
  const std::uint64_t face = row * static_cast<std::uint64_t>(g.jm + 2);
  std::vector<Part> parts;
  // Each step covers one level of all faces. With im = jm = nm = 2, a row is 16 bytes and a face
  // 64, so levels start at 0, 128, 256.
  for (std::uint64_t start = 0; start < bytes; start += face * static_cast<std::uint64_t>(g.nm)) {
    for (std::int32_t n = 0; n < g.nm; ++n) {
      const StoreBand::Rows r = band.rows[static_cast<std::size_t>(n)];
      if (r.first > r.last) continue;
      const std::uint64_t first =
          start + face * static_cast<std::uint64_t>(n) + row * static_cast<std::uint64_t>(r.first);
      const Part p{first, row * static_cast<std::uint64_t>(r.last - r.first + 1)};
      // In that example, rows 1 to 3 of face 1 give bytes 16 to 63 and rows 0 to 1 of face 2 start
      // at 64, so they merge into one part of 80 bytes at offset 16.
      if (!parts.empty() && parts.back().offset + parts.back().bytes == p.offset) {
        parts.back().bytes += p.bytes;
      } else {
        parts.push_back(p);
      }
    }
  }
  return parts;
}

void read_input_file(const InputFile& f, FieldStore& store, const StoreBand* band) {
  open_input(f);
  read_records(f, store, band);
  close_stream(f.unit, at(f.close_stmt));
}

void read_initial_state(FieldStore& store, const StoreBand* band) {
  read_input_file(input_file(Input::init_out), store, band);
  read_input_file(input_file(Input::dynam), store, band);
}

void read_control_block(FieldStore& store, const StoreBand* band) {
  read_input_file(input_file(Input::ctlblk), store, band);
}

void read_grid_metrics(FieldStore& store, const StoreBand* band) {
  read_input_file(input_file(Input::gridinit), store, band);
  read_input_file(input_file(Input::zeff), store, band);
  read_input_file(input_file(Input::hs), store, band);
}

void read_surface_files(FieldStore& store, const StoreBand* band) {
  const InputFile& sfc2 = input_file(Input::sfckiv2);
  open_input(sfc2);
  read_records(sfc2, store, band);
  // The sea-ice dump is written while "sfckiv2.dat" is still open.
  const TextStream& dump = text_stream(Text::sice_dump);
  open_stream(dump.unit, dump.name, dump.form, dump.status, at(dump.open_stmt));
  // Holds the stitched rows that the list items point to, so it must outlive the write_list call.
  std::deque<std::vector<unsigned char>> stitched;
  write_list(dump.unit, dump_items(store, F::sice, stitched), at(stmt::write_sice_dump));
  close_stream(dump.unit, at(dump.close_stmt));
  close_stream(sfc2.unit, at(sfc2.close_stmt));
  read_input_file(input_file(Input::sfckiv), store, band);
  read_input_file(input_file(Input::qintc_2), store, band);
}

}  // namespace zb
