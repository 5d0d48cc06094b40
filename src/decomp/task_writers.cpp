#include "decomp/task_writers.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zb {

void fill_name(char* buf, std::string_view name) {
  // The tool's names are a stem and a task number, far shorter than the
  // buffer; a longer one would be a fault of the tables, never copied past
  // the buffer's end.
  assert(name.size() <= kNameBuffer);
  std::memset(buf, ' ', kNameBuffer);
  std::memcpy(buf, name.data(), std::min(name.size(), kNameBuffer));
}

FieldRows tile_source(FieldStore& store, const RecordEntry& e) {
  return field_rows(store, e.field, e.slice);
}

void value_items(const RecordEntry& e, FieldStore& store, std::vector<CItem>& items) {
  items.clear();
  for (const ItemDef& it : e.items) {
    items.push_back(CItem{item_source(it, store),
                          static_cast<std::uint64_t>(item_elements(it, store.grid())) * 4u});
  }
}

void write_task_file(const TaskFile& f, FieldStore& store, std::string_view name, std::int32_t i1,
                     std::int32_t j1, std::int32_t n, const TileWriter& tiles) {
  open_stream(f.unit, name, "unformatted", "", zelbrix_site(f.open_stmt));
  std::vector<CItem> items;
  for (const RecordEntry& e : f.records) {
    if (!e.is_tile) {
      value_items(e, store, items);
      put_record(f.unit, items, zelbrix_site(e.stmt));
    } else if (tiles) {
      tiles(e, f.unit);
    } else {
      extract_tile(e.extractor, tile_source(store, e), i1, j1, n, e.lmax, f.unit);
    }
  }
  close_stream(f.unit, zelbrix_site(f.close_stmt));
}

void write_server_file(FieldStore& store) {
  char filename[kNameBuffer];
  const TaskFile f = server_file();
  fill_name(filename, f.stem);
  write_task_file(f, store, {filename, kNameBuffer}, 0, 0, 1);
}

}  // namespace zb
