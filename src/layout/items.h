// Items of the records the tool reads and writes, as data: a name, an
// element kind, and where the words come from (a whole array of the
// catalogue, scalar run values, or the run's constant values). Readers,
// writers, the input generator and the inspector all walk items of this one
// kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout/catalogue.h"

namespace zb {

// Values the per-task and server records carry besides the store: the
// build-time run constants, and values fixed by the record layouts.
struct FixedValues {
  float dt, pt;
  std::int32_t idtad, nrads, nradl, ndassim, dgnnum, dgnstr;
  float tfcst[6];               // tprec, theat, tclod, trdsw, trdlw, tsrfc
  std::int32_t forecast_steps;  // ntstm: forecast length in time steps
  std::int32_t forecast_days;   // forecast length in days, ntstm * dt / 86400
  std::int32_t step_interval;   // 6: the two call intervals of the control record
  std::int32_t dgns_on;         // 1: closes the per-task diagnostics record
  std::int32_t zero;            // 0: the two integer slots written as zero
  std::int32_t false_word;      // the logical false, the word 0
};
const FixedValues& fixed_values();

enum class Source : std::uint8_t { Field, Run, Fixed };

struct ItemDef {
  const char* name;
  Elem elem;
  Source source;
  F field;             // Source::Field: the whole array
  std::size_t offset;  // Source::Run / Fixed: byte offset in RunValues / FixedValues
  std::int32_t count;  // Source::Run / Fixed: number of 32-bit words
};

// A whole array of the catalogue.
ItemDef field_item(F f);

// Scalar items, by member name: `count` words of RunValues or FixedValues.
// clang-format off
#define ZB_RUN_ITEM(member, elem, n)                                           \
  ::zb::ItemDef{#member, ::zb::Elem::elem, ::zb::Source::Run, ::zb::F::count_, \
                offsetof(::zb::RunValues, member), n}
#define ZB_FIXED_ITEM(member, label, elem, n)                                  \
  ::zb::ItemDef{label, ::zb::Elem::elem, ::zb::Source::Fixed, ::zb::F::count_, \
                offsetof(::zb::FixedValues, member), n}
// clang-format on

// Element count of an item for a grid.
std::int64_t item_elements(const ItemDef& it, const Grid& g);

}  // namespace zb
