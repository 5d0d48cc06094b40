// Where the words of a record item live in a run: a read puts them into
// the store or the run values, a write takes them from there or from the
// run's constant values.
#pragma once

#include "fields/store.h"
#include "layout/items.h"

namespace zb {

// Where a read puts an item's words: a store array or run values (never a
// fixed item).
void* item_target(const ItemDef& it, FieldStore& store);
// Where a write takes an item's words from.
const void* item_source(const ItemDef& it, FieldStore& store);

}  // namespace zb
