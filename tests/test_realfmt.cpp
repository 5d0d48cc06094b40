// The 15-character real field: hand-checked values, then agreement with the
// exact reference over many bit patterns.
#include <random>

#include <gtest/gtest.h>

#include "realfmt_reference.h"

namespace {

using namespace zbtest;

struct Case {
  std::uint32_t bits;
  const char* text;
};

TEST(RealField, KnownValues) {
  const Case cases[] = {
      {bits_of(40.0f), "   40.00000    "},
      {bits_of(10.0f), "   10.00000    "},
      {bits_of(2500.0f), "   2500.000    "},
      {bits_of(0.25f), "  0.2500000    "},
      {bits_of(0.1f), "  0.1000000    "},
      {bits_of(1.0f), "   1.000000    "},
      {0x00000000, "   0.000000    "},
      {0x80000000, "   0.000000    "},
      {bits_of(-40.0f), "  -40.00000    "},
      {bits_of(123.456f), "   123.4560    "},
      {bits_of(9999999.0f), "   9999999.    "},
      {bits_of(1.0E7f), "  1.0000000E+07"},
      {bits_of(12345678.0f), "  1.2345678E+07"},
      {bits_of(1.0E-5f), "  9.9999997E-06"},
      {bits_of(0.05f), "  5.0000001E-02"},
      {bits_of(3.4028235E38f), "  3.4028235E+38"},
      {0xFF7FFFFF, " -3.4028235E+38"},
      // Exact decimal ties round away from zero.
      {bits_of(0.000244140625f), "  2.4414063E-04"},
      {bits_of(1.0078125f), "   1.007813    "},
      {bits_of(-1.0078125f), "  -1.007813    "},
      {bits_of(0.5f), "  0.5000000    "},
      // Inf and NaN; NaN never carries a sign.
      {0x7F800000, "            Inf"},
      {0xFF800000, "           -Inf"},
      {0x7FC00000, "            NaN"},
      {0x7F800001, "            NaN"},
      {0x7FFFFFFF, "            NaN"},
      {0xFFC00000, "            NaN"},
      {0xFF800001, "            NaN"},
      // Subnormals and the smallest normal.
      {0x00000001, "  1.4012985E-45"},
      {0x80000001, " -1.4012985E-45"},
      {0x007FFFFF, "  1.1754942E-38"},
      {0x00800000, "  1.1754944E-38"},
      // Just below a power of ten: the 7-digit rounding of the fixed form
      // stays below it (no binary32 lies close enough to carry).
      {0x3F7FFFFF, "  0.9999999    "},  // 0.999999940395...
      {0x411FFFFF, "   9.999999    "},  // 9.999999046...
      {0x42C7FFFF, "   99.99999    "},  // 99.99999237...
      {0x497423FF, "   999999.9    "},  // 999999.9375
      {0xC97423FF, "  -999999.9    "},
      // Around the switch between the two forms.
      {0x3DCCCCCC, "  9.9999994E-02"},  // 0.0999999940...
      {0x4CBEBC1F, "  9.9999992E+07"},  // 99999992
      {0x4CBEBC20, "  1.0000000E+08"},  // 100000000
      // 8-digit rounding reaches the next power of ten.
      {0x358637BD, "  1.0000000E-06"},  // 0.00000099999999747...
      {0x2D2FEBFF, "  1.0000000E-11"},  // 0.0000000000099999999600...
      {0x5368D4A5, "  1.0000000E+12"},  // 999999995904
  };
  for (const Case& c : cases) {
    EXPECT_EQ(field(c.bits), c.text) << hex(c.bits);
    EXPECT_EQ(reference_field(c.bits), c.text) << "reference, " << hex(c.bits);
  }
}

TEST(RealField, AgreesWithExactReference) {
  std::mt19937 rng(20240917u);
  std::vector<std::uint32_t> patterns;

  // Uniform bit patterns.
  for (int i = 0; i < 2000000; ++i) patterns.push_back(static_cast<std::uint32_t>(rng()));

  // Every exponent, both signs, edge mantissas and mantissas with trailing
  // zero bits (short exact decimals, hence ties).
  for (std::uint32_t biased = 0; biased < 256; ++biased) {
    for (std::uint32_t sign = 0; sign < 2; ++sign) {
      std::vector<std::uint32_t> mant = {0, 1, 2, 0x400000, 0x7FFFFE, 0x7FFFFF};
      for (int i = 0; i < 200; ++i) {
        const auto zeros = static_cast<unsigned>(rng() % 24);
        mant.push_back((static_cast<std::uint32_t>(rng()) & 0x7FFFFF) >> zeros << zeros);
      }
      for (std::uint32_t f : mant) patterns.push_back(sign << 31 | biased << 23 | f);
    }
  }

  // Neighbourhoods of the powers of ten, where X and the form switch.
  double p10 = 1e-46;
  for (int p = -46; p <= 38; ++p, p10 *= 10.0) {
    const auto centre = static_cast<std::int64_t>(bits_of(static_cast<float>(p10)));
    for (std::int64_t d = -64; d <= 64; ++d) {
      const std::int64_t b = centre + d;
      if (b >= 0 && b <= 0x7F7FFFFF) patterns.push_back(static_cast<std::uint32_t>(b));
    }
  }

  int mismatches = 0;
  for (std::uint32_t bits : patterns) {
    const std::string got = field(bits);
    const std::string want = reference_field(bits);
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << hex(bits) << ": got \"" << got << "\", want \"" << want << "\"";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
