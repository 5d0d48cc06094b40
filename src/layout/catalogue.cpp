/*
 * Expands the field list into a constant table in the order of the enum F, so that an F value is
 * its row's index.
 */
#include "layout/catalogue.h"

#include <iterator>

namespace zb {
namespace {

using enum Shape;

constexpr FieldDef kCatalogue[] = {
#define ZB_FIELD_ROW(name, elem, shape) {#name, Elem::elem, shape},
    ZB_FIELD_LIST(ZB_FIELD_ROW)
#undef ZB_FIELD_ROW
};
static_assert(std::size(kCatalogue) == kFieldCount);

}  // namespace

std::span<const FieldDef> catalogue() { return kCatalogue; }
// f must not be count_, which is one past the last row.
const FieldDef& field_def(F f) { return kCatalogue[static_cast<int>(f)]; }

}  // namespace zb
