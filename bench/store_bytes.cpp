// store_bytes: the size of the tool's global field store for the grid this
// build was configured for, from the field catalogue. The benchmark sets the
// tool's peak memory against it.
#include <cstdint>
#include <cstdio>

#include "layout/catalogue.h"
#include "zelbrix_config.h"

int main() {
  const zb::Grid g{zb::cfg::im,  zb::cfg::jm,  zb::cfg::nm,  zb::cfg::lm,
                   zb::cfg::ilm, zb::cfg::jlm, zb::cfg::ixm, zb::cfg::jym};
  std::uint64_t bytes = 0;
  for (const zb::FieldDef& f : zb::catalogue()) {
    bytes += static_cast<std::uint64_t>(zb::shape_elements(f.shape, g)) * 4u;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(bytes));
  return 0;
}
