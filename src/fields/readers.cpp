/*
 * Reads the unformatted input files into the field store and the run values, driven by the
 * InputFile tables. Each file is opened, its records are read in table order, and it is closed. An
 * optional band limits the read to the byte ranges that item_parts works out; without one, whole
 * items are read.
 */
#include "fields/readers.h"

#include <cstddef>

namespace zb {

void open_input_file(const InputFile& f) {
  open_stream(f.unit, f.name, "unformatted", f.status_old ? "old" : "", zelbrix_site(f.open_stmt));
}

void close_input_file(const InputFile& f) { close_stream(f.unit, zelbrix_site(f.close_stmt)); }

void read_input_records(const InputFile& f, FieldStore& store, const StoreBand* band) {
  std::vector<Item> items;
  std::vector<ItemMap> maps;
  std::vector<std::vector<Part>> parts;
  for (const InputRecord& r : f.records) {
    items.clear();
    maps.assign(r.items.size(), ItemMap{});
    // Sized before the item loop, because items keep pointers to its elements until get_record;
    // growing it inside the loop could move them.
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
    get_record(f.unit, items, zelbrix_site(r.read_stmt));
    // The map filled by read_target goes back to the store with its field, and only after the
    // record's bytes have arrived.
    for (std::size_t k = 0; k < r.items.size(); ++k) {
      if (r.items[k].source == Source::Field) store.done_reading(r.items[k].field, maps[k]);
    }
  }
}

// Gives the byte ranges of an item to read, counted from the item's start. Run values and vertical
// profiles have no rows to select, so they are read whole unless the band wants nothing of the
// field.
std::vector<Part> item_parts(const ItemDef& it, const Grid& g, const StoreBand& band) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(item_elements(it, g)) * 4u;
  if (it.source != Source::Field) return {{0, bytes}};
  const StoreBand::Fill fill = band.fill[static_cast<int>(it.field)];
  const Shape shape = field_def(it.field).shape;
  if (fill == StoreBand::Fill::nothing) return {};
  if (fill == StoreBand::Fill::whole || shape == Shape::L || shape == Shape::L1) {
    return {{0, bytes}};
  }
  // One range per face and level, joined where they meet.
  const std::uint64_t row = static_cast<std::uint64_t>(g.im + 2) * 4u;
  const std::uint64_t face = row * static_cast<std::uint64_t>(g.jm + 2);
  std::vector<Part> parts;
  // Each step is one level, nm faces long.
  for (std::uint64_t start = 0; start < bytes; start += face * static_cast<std::uint64_t>(g.nm)) {
    for (std::int32_t n = 0; n < g.nm; ++n) {
      const StoreBand::Rows r = band.rows[static_cast<std::size_t>(n)];
      // first > last marks a face without rows in the band.
      if (r.first > r.last) continue;
      const std::uint64_t first =
          start + face * static_cast<std::uint64_t>(n) + row * static_cast<std::uint64_t>(r.first);
      const Part p{first, row * static_cast<std::uint64_t>(r.last - r.first + 1)};
      // With im = jm = 4 a row is 24 bytes and a face 144. Rows 0 to 5 of face 0 give {0, 144} and
      // rows 0 to 2 of face 1 give {144, 72}, joined to {0, 216}.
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
  open_input_file(f);
  read_input_records(f, store, band);
  close_input_file(f);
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

}  // namespace zb
