// Writing the per-task files and the server file by walking their tables.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "decomp/extract.h"
#include "fields/item_words.h"
#include "fields/readers.h"
#include "fields/store.h"
#include "layout/grid.h"
#include "layout/task_tables.h"
#include "recio/binary.h"
#include "recio/text.h"

namespace zb {

// The name buffer of a file the task loop writes: its name, then blanks.
inline constexpr std::size_t kNameBuffer = 256;
void fill_name(char* buf, std::string_view name);

// The slice that a tile record cuts.
FieldRows tile_source(FieldStore& store, const RecordEntry& e);

// The items of value record `e`, in `items`: where each lies, and its bytes.
void value_items(const RecordEntry& e, FieldStore& store, std::vector<CItem>& items);

// Writes one tile record of the file open on `unit`.
using TileWriter = std::function<void(const RecordEntry& e, std::int32_t unit)>;

// Opens `name` (a 256-character buffer) on the file's stream, writes its
// records for the tile at (i1, j1) of face n, and closes it. Tile records go
// through `tiles` when given, else each through its extractor.
void write_task_file(const TaskFile& f, FieldStore& store, std::string_view name, std::int32_t i1,
                     std::int32_t j1, std::int32_t n, const TileWriter& tiles = {});

// The server file "dgnsserver.dat".
void write_server_file(FieldStore& store);

}  // namespace zb
