// The 15-character real field: hand-checked values, then agreement with a
// slow reference over many bit patterns. The reference works on the exact
// decimal expansion (a digit array) and shares nothing with the fast path.
#include "recio/realfmt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Formats through the library and checks nothing past the field is touched.
std::string field(std::uint32_t bits) {
  char buf[32];
  std::memset(buf, '#', sizeof buf);
  zb::format_real(bits, buf);
  for (std::size_t i = zb::kRealField; i < sizeof buf; ++i) {
    if (buf[i] != '#') return "wrote past the field";
  }
  return std::string(buf, zb::kRealField);
}

std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }

std::string hex(std::uint32_t bits) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08X", bits);
  return s;
}

// ---- Reference ------------------------------------------------------------

// Non-negative integer as little-endian decimal digits.
using Digits = std::vector<std::uint8_t>;

void multiply(Digits& a, std::uint64_t k) {
  std::uint64_t carry = 0;
  for (auto& d : a) {
    const std::uint64_t x = d * k + carry;
    d = static_cast<std::uint8_t>(x % 10);
    carry = x / 10;
  }
  for (; carry != 0; carry /= 10) a.push_back(static_cast<std::uint8_t>(carry % 10));
}

std::vector<Digits> powers(std::uint64_t base, int count) {
  std::vector<Digits> p(static_cast<std::size_t>(count));
  p[0] = Digits{1};
  for (int i = 1; i < count; ++i) {
    p[i] = p[i - 1];
    multiply(p[i], base);
  }
  return p;
}

// Exact magnitude of m * 2^e as 0.digits * 10^point, digits most significant
// first without leading zeros (m > 0). For e < 0 it is m * 5^-e / 10^-e.
struct Exact {
  std::string digits;
  int point;
};

Exact exact_value(std::uint64_t m, int e) {
  static const std::vector<Digits> pow2 = powers(2, 105);
  static const std::vector<Digits> pow5 = powers(5, 150);
  Digits n = e >= 0 ? pow2[static_cast<std::size_t>(e)] : pow5[static_cast<std::size_t>(-e)];
  multiply(n, m);
  while (n.size() > 1 && n.back() == 0) n.pop_back();
  Exact x;
  for (auto it = n.rbegin(); it != n.rend(); ++it) x.digits += static_cast<char>('0' + *it);
  x.point = static_cast<int>(n.size()) + (e < 0 ? e : 0);
  return x;
}

// round(v * 10^f), halves away from zero, as a decimal string.
std::string round_scaled(const Exact& v, int f) {
  const int keep = v.point + f;  // digits of v at or above 10^-f
  if (keep <= 0) return keep == 0 && v.digits[0] >= '5' ? "1" : "0";
  std::string n = v.digits.substr(0, static_cast<std::size_t>(keep));
  n.resize(static_cast<std::size_t>(keep), '0');
  const char next = keep < static_cast<int>(v.digits.size()) ? v.digits[keep] : '0';
  if (next >= '5') {
    int i = keep - 1;
    while (i >= 0 && n[i] == '9') n[i--] = '0';
    if (i < 0) {
      n.insert(n.begin(), '1');
    } else {
      ++n[i];
    }
  }
  return n;
}

std::string right(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string reference_field(std::uint32_t bits) {
  const bool neg = (bits >> 31) != 0;
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  const std::uint32_t frac = bits & 0x7FFFFF;
  if (biased == 255) return right(frac != 0 ? "NaN" : neg ? "-Inf" : "Inf", 15);
  if ((bits & 0x7FFFFFFF) == 0) return right("0.000000", 11) + "    ";

  const std::uint64_t m = biased != 0 ? frac + (1u << 23) : frac;
  const int e = biased != 0 ? biased - 150 : -149;
  const Exact v = exact_value(m, e);

  const std::string n8 = round_scaled(v, 8 - v.point);  // 8 digits, or 9 on a carry
  const int x = v.point + (n8.size() > 8 ? 1 : 0);

  if (x >= 0 && x <= 7) {
    int xf = x;
    std::string n = round_scaled(v, 7 - xf);
    if (n.size() > 7) {  // carried into a new leading digit
      ++xf;
      if (xf > 7) return "carry past 10^7";
      n = round_scaled(v, 7 - xf);
    }
    const std::size_t f = static_cast<std::size_t>(7 - xf);
    if (n.size() <= f) n.insert(0, f + 1 - n.size(), '0');
    std::string ip = n.substr(0, n.size() - f);
    while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
    const std::string text = ip + "." + n.substr(n.size() - f);
    const bool all_zero = n.find_first_not_of('0') == std::string::npos;
    return right((neg && !all_zero ? "-" : "") + text, 11) + "    ";
  }

  const int p = x - 1;
  const int ap = p < 0 ? -p : p;
  std::string text = (neg ? "-" : "") + n8.substr(0, 1) + "." + n8.substr(1, 7) + "E" +
                     (p < 0 ? "-" : "+") + (ap < 10 ? "0" : "") + std::to_string(ap);
  return right(text, 15);
}

// ---- Tests ----------------------------------------------------------------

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
