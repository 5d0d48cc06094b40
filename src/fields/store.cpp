#include "fields/store.h"

#include <sys/mman.h>

#include <cstdint>
#include <iterator>

#include "recio/recio.h"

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
const FieldDef& field_def(F f) { return kCatalogue[static_cast<int>(f)]; }

std::int32_t shape_levels(Shape s, const Grid& g) {
  switch (s) {
    case H_L: return g.lm;
    case H_4: case H_4_2_2: return 4;
    case H_13_2_2: return 13;
    case H_2_2: return 2;
    default: return 1;
  }
}

std::int64_t shape_elements(Shape s, const Grid& g) {
  switch (s) {
    case H: return g.h();
    case H_L: return g.h() * g.lm;
    case H_4: return g.h() * 4;
    case H_4_2_2: return g.h() * 16;
    case H_13_2_2: return g.h() * 52;
    case H_2_2: return g.h() * 4;
    case L: return g.lm;
    case L1: return g.lm + 1;
  }
  return 0;
}

FieldStore::FieldStore(const Grid& g) : grid_(g) {
  for (int k = 0; k < kFieldCount; ++k) {
    const std::int64_t n = shape_elements(kCatalogue[k].shape, g);
    const std::size_t bytes = static_cast<std::size_t>(n) * 4u;
    count_[k] = n;
    // Acquisition must fail here, visibly, rather than later when the pages
    // are first touched: plain anonymous mappings are charged at once.
    // (Huge pages were tried and made the reads slower and erratic on
    // virtual machines that hand free memory back to their host.)
    const std::size_t len = bytes == 0 ? 1 : bytes;
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) allocation_failure(bytes);
    ptr_[k] = p;
    mapped_[k] = len;
  }
}

FieldStore::~FieldStore() {
  for (int k = kFieldCount - 1; k >= 0; --k) ::munmap(ptr_[k], mapped_[k]);
}

std::uint64_t FieldStore::total_bytes() const {
  std::uint64_t t = 0;
  for (auto n : count_) t += static_cast<std::uint64_t>(n) * 4u;
  return t;
}

}  // namespace zb
