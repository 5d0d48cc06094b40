/*
 * Gathers the run's constant values into one block that items address by byte offset, and answers
 * how many elements an item has, whichever source it comes from.
 */
#include "layout/items.h"

#include "zelbrix_constants.h"

namespace zb {

const FixedValues& fixed_values() {
  static const FixedValues v{
      .dt = cfg::dt,
      .pt = cfg::pt,
      .idtad = cfg::idtad,
      .nrads = cfg::nrads,
      .nradl = cfg::nradl,
      .ndassim = cfg::ndassim,
      .dgnnum = cfg::dgnnum,
      .dgnstr = cfg::dgnstr,
      .tfcst = {cfg::tfcst, cfg::tfcst, cfg::tfcst, cfg::tfcst, cfg::tfcst, cfg::tfcst},
      .forecast_steps = cfg::ntstm,
      .forecast_days = cfg::forecast_days,
      .step_interval = 6,
      .dgns_on = 1,
      .zero = 0,
      .false_word = 0,
  };
  return v;
}

ItemDef field_item(F f) {
  const FieldDef& d = field_def(f);
  return ItemDef{d.name, d.elem, Source::Field, f, 0, 0};
}

std::int64_t item_elements(const ItemDef& it, const Grid& g) {
  // Array items carry a count of 0, so their size must come from the shape; for scalars the grid
  // plays no part.
  return it.source == Source::Field ? shape_elements(field_def(it.field).shape, g) : it.count;
}

}  // namespace zb
