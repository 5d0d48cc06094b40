// Speed of zb::format_real against snprintf("%.7E") on the same values.
// Prints ns/value for both (best of several repetitions) and the ratio.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "recio/realfmt.h"

namespace {

constexpr std::size_t kCount = 1000000;
constexpr int kRepeats = 7;

// A mix of what the tool writes: mostly fractions in [0, 1] like a sea-ice
// field, random magnitudes over the whole range, exact decimal ties,
// subnormals, zeros, infinities and NaNs.
std::vector<std::uint32_t> make_values() {
  std::mt19937_64 rng(0x5EA1CEu);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::uint32_t> v;
  v.reserve(kCount);
  while (v.size() < kCount) {
    const unsigned kind = static_cast<unsigned>(rng() % 100);
    const auto r = static_cast<std::uint32_t>(rng());
    std::uint32_t bits;
    if (kind < 40) {
      bits = std::bit_cast<std::uint32_t>(unit(rng));  // sea-ice fraction
    } else if (kind < 75) {
      const std::uint32_t biased = 1 + r % 254;  // any normal magnitude
      bits = (r & 0x80000000u) | biased << 23 | (static_cast<std::uint32_t>(rng()) & 0x7FFFFF);
    } else if (kind < 85) {
      // Few significant bits near 1: short exact decimals, many ties.
      const std::uint32_t biased = 110 + r % 40;
      bits = (r & 0x80000000u) | biased << 23 | (static_cast<std::uint32_t>(rng()) & 0x7F0000);
    } else if (kind < 92) {
      bits = (r & 0x80000000u) | (static_cast<std::uint32_t>(rng()) & 0x7FFFFF);  // subnormal
    } else {
      static constexpr std::uint32_t special[] = {0x00000000, 0x80000000, 0x7F800000, 0xFF800000,
                                                  0x7FC00000, 0xFFC00001, 0x3F800000, 0x3F000000};
      bits = special[r % (sizeof special / sizeof special[0])];
    }
    v.push_back(bits);
  }
  return v;
}

std::uint64_t checksum(const std::vector<char>& buf) {
  std::uint64_t s = 0;
  for (char c : buf) s = s * 31 + static_cast<unsigned char>(c);
  return s;
}

template <class F>
double best_ns_per_value(F&& run) {
  double best = 1e300;
  for (int i = 0; i < kRepeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
    best = std::min(best, ns / static_cast<double>(kCount));
  }
  return best;
}

}  // namespace

int main() {
  const std::vector<std::uint32_t> values = make_values();

  std::vector<char> ours(kCount * zb::kRealField);
  const double ns_ours = best_ns_per_value([&] {
    char* p = ours.data();
    for (std::uint32_t b : values) {
      zb::format_real(b, p);
      p += zb::kRealField;
    }
  });

  std::vector<char> libc(kCount * 16);
  const double ns_libc = best_ns_per_value([&] {
    char* p = libc.data();
    for (std::uint32_t b : values) {
      std::snprintf(p, 16, "%.7E", static_cast<double>(std::bit_cast<float>(b)));
      p += 16;
    }
  });

  std::printf("values:      %zu\n", kCount);
  std::printf("format_real: %8.2f ns/value  (checksum %016llx)\n", ns_ours,
              static_cast<unsigned long long>(checksum(ours)));
  std::printf("snprintf:    %8.2f ns/value  (checksum %016llx)\n", ns_libc,
              static_cast<unsigned long long>(checksum(libc)));
  std::printf("speed ratio: %8.2f x\n", ns_libc / ns_ours);
  return 0;
}
