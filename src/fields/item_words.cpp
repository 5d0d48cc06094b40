/*
 * Turns a record item into the address of its words: a store array, or a byte offset into the run
 * or fixed values.
 */
#include "fields/item_words.h"

namespace zb {

void* item_target(const ItemDef& it, FieldStore& store) {
  if (it.source == Source::Field) return store.data(it.field);
  return reinterpret_cast<char*>(&store.values) + it.offset;
}

const void* item_source(const ItemDef& it, FieldStore& store) {
  if (it.source == Source::Fixed) {
    return reinterpret_cast<const char*>(&fixed_values()) + it.offset;
  }
  return item_target(it, store);
}

}  // namespace zb
