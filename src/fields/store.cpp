#include "fields/store.h"

#include <sys/mman.h>

#include <cstdint>

#include "recio/recio.h"

namespace zb {
namespace {

using enum Shape;
constexpr Elem R = Elem::Real;
constexpr Elem I = Elem::Integer;

constexpr FieldDef kCatalogue[kFieldCount] = {
    {"pd", R, H},         {"tg", R, H},          {"t", R, H_L},         {"q", R, H_L},
    {"u", R, H_L},        {"v", R, H_L},         {"dkiv", R, L},        {"rdkiv", R, L},
    {"akiv", R, L},       {"dakiv", R, L},       {"f4q2", R, L},        {"kiv", R, L1},
    {"dfl", R, L1},       {"wpdar", R, H},       {"f11", R, H},         {"f12", R, H},
    {"f21", R, H},        {"f22", R, H},         {"p11", R, H},         {"p12", R, H},
    {"p21", R, H},        {"p22", R, H},         {"fdiv", R, H},        {"fddmp", R, H},
    {"hsinp", R, H},      {"hcosp", R, H},       {"fvdiff", R, H},      {"dxvdx", R, H},
    {"dxvdy", R, H},      {"dyvdx", R, H},       {"dyvdy", R, H},       {"dzvdx", R, H},
    {"dzvdy", R, H},      {"rsqv", R, H},        {"vcosp", R, H},       {"vsinp", R, H},
    {"vlam", R, H},       {"vphi", R, H},        {"rsqh", R, H},        {"hlam", R, H},
    {"hphi", R, H},       {"qbv11", R, H},       {"qbv12", R, H},       {"qbv22", R, H},
    {"sqv", R, H},        {"sqh", R, H},         {"q11", R, H},         {"q12", R, H},
    {"q22", R, H},        {"hbmsk", R, H},       {"qh11", R, H},        {"qh12", R, H},
    {"qh22", R, H},       {"sqv_norm", R, H},    {"qd11", R, H_4},      {"qd12", R, H_4},
    {"qd21", R, H_4},     {"qd22", R, H_4},      {"ktdt", R, H_L},      {"kvdt", R, L},
    {"fis", R, H},        {"res", R, H},         {"sst", R, H},         {"epsr", R, H},
    {"sm", R, H},         {"sice", R, H},        {"vegfrc", R, H},      {"sno", R, H},
    {"albedo", R, H},     {"si", R, H},          {"albase", R, H},      {"mxsnal", R, H},
    {"lmh", I, H},        {"lmv", I, H},         {"ivgtyp", I, H},      {"isltyp", I, H},
    {"islope", I, H},     {"htm", R, H_L},       {"vtm", R, H_L},       {"z0eff", R, H_4},
    {"smc", R, H_4},      {"stc", R, H_4},       {"sh2o", R, H_4},      {"qvh", R, H_4_2_2},
    {"qhv", R, H_4_2_2},  {"qvh2", R, H_4_2_2},  {"qhv2", R, H_4_2_2},  {"qa", R, H_13_2_2},
    {"qb", R, H_2_2},
};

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
