// The 15-character list-directed field of a binary32 value.
//
// A finite binary32 is v = m * 2^e with m < 2^24. Everything printed is an
// integer of the form round(v * 10^t) (halves away from zero), computed
// exactly:
//   t >= 0: v * 10^t = m * 5^t * 2^(e+t). With 5^t (t <= 55) in 128 bits the
//           product m * 5^t fits in three 64-bit words; the floor is a right
//           shift and the bit just below the cut says whether the dropped
//           fraction is at least one half.
//   t <  0: only needed for v >= 10^8, which is an integer below 2^128, so a
//           128-bit division by 10^-t gives quotient and remainder.
// With F = floor(v * 10^t), rounding one decimal place coarser is exactly
// (F + 5) / 10: the dropped fraction of v * 10^t cannot move an integer
// numerator across a multiple of ten.
#include "recio/realfmt.h"

#include <bit>
#include <cassert>
#include <cstring>

namespace zb {
namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr int kMaxPow5 = 55;   // 5^55 < 2^128
constexpr int kMaxPow10 = 38;  // 10^38 < 2^128

struct U128Table {
  u128 v[kMaxPow5 + 1];
};

constexpr U128Table make_powers(unsigned base, int count) {
  U128Table t{};
  t.v[0] = 1;
  for (int i = 1; i < count; ++i) t.v[i] = t.v[i - 1] * base;
  return t;
}

constexpr U128Table kPow5 = make_powers(5, kMaxPow5 + 1);
constexpr U128Table kPow10 = make_powers(10, kMaxPow10 + 1);

// Decimal exponents X (10^(X-1) <= v < 10^X after the 8-digit rounding) of
// finite nonzero binary32 values lie in [kXLow, kXHigh]; the estimate tables
// cover a margin on both sides.
constexpr int kXLow = -44;  // the smallest subnormal, 1.4E-45
constexpr int kXHigh = 39;  // the largest finite value, 3.4E+38
constexpr int kXMin = kXLow - 3;
constexpr int kXMax = kXHigh + 3;

// kXLimit[X - kXMin] ~ (10^8 - 1/2) * 10^(X-8): the magnitude from which the
// 8-digit rounding reaches 10^X. Only used to guess X; the exact computation
// checks and corrects the guess.
struct DoubleTable {
  double v[kXMax - kXMin + 1];
};

constexpr DoubleTable make_limits() {
  DoubleTable t{};
  for (int x = kXMin; x <= kXMax; ++x) {
    double p = 99999999.5;
    for (int i = x - 8; i > 0; --i) p *= 10.0;
    for (int i = x - 8; i < 0; ++i) p /= 10.0;
    t.v[x - kXMin] = p;
  }
  return t;
}

constexpr DoubleTable kXLimit = make_limits();

// Binary exponents k (2^k <= v < 2^(k+1)) of nonzero finite binary32 values.
constexpr int kKMin = -149;  // the smallest subnormal, 2^-149
constexpr int kKMax = 127;   // the largest finite value, just below 2^128

// floor(k * log10(2)) as (k * 78913) >> 18: 78913 / 2^18 = 0.30102920...
// differs from log10(2) = 0.30102999... by less than 8e-7, close enough for
// |k| <= 1650; binary32 needs only kKMin to kKMax, where the check below
// proves it exactly. With x the shortcut's value
// it must hold that 10^x <= 2^k < 10^(x+1); both sides are compared as
// integers after cancelling the common power of two.
constexpr bool log10_shortcut_exact(int k) {
  const int x = (k * 78913) >> 18;
  auto pow = [](u128 base, int n) {
    u128 r = 1;
    for (int i = 0; i < n; ++i) r *= base;
    return r;
  };
  if (k >= 0) {  // 5^x <= 2^(k-x) < 2 * 5^(x+1)
    return x >= 0 && k >= x && pow(5, x) <= pow(2, k - x) && pow(2, k - x) < 2 * pow(5, x + 1);
  }
  // With a = -x, b = -k: 10^(a-1) < 2^b <= 10^a, that is
  // 5^(a-1) < 2^(b-a+1) and 2^(b-a) <= 5^a.
  const int a = -x, b = -k;
  return a >= 1 && b >= a && pow(5, a - 1) < pow(2, b - a + 1) && pow(2, b - a) <= pow(5, a);
}

constexpr bool log10_shortcut_exact_over(int lo, int hi) {
  for (int k = lo; k <= hi; ++k) {
    if (!log10_shortcut_exact(k)) return false;
  }
  return true;
}
static_assert(log10_shortcut_exact_over(kKMin, kKMax));

// The fixed form rounds to seven digits what the eight-digit rounding put in
// [10^(x-1), 10^x). That rounding could only carry into a new leading digit
// for v in [10^x - 5 * 10^(x-8), 10^x), and no binary32 lies there for
// x = 0 ... 7: the gap between 10^x and the binary32 value below it is
// 2^(q-23), q = bit_width(10^x - 1) - 1 being the binary exponent of that
// value, and it is wider than 5 * 10^(x-8). Checked in integers as
// 2^(q+1) * 10^8 > 10 * 10^x * 2^23.
constexpr bool fixed_form_never_carries() {
  for (int x = 0; x <= 7; ++x) {
    const u64 p = static_cast<u64>(kPow10.v[x]);
    const int q = static_cast<int>(std::bit_width(p - 1)) - 1;  // -1 for 10^0 = 1
    if ((u128{1} << (q + 1)) * kPow10.v[8] <= 10 * kPow10.v[x] * (u128{1} << 23)) return false;
  }
  return true;
}
static_assert(fixed_form_never_carries());

struct Scaled {
  u64 floor;  // floor(v * 10^t)
  bool half;  // fraction of v * 10^t is >= 1/2
};

// v = m * 2^e, m < 2^24. The caller keeps v * 10^t below 2^64 and uses
// t < 0 only for integral v (e >= 0).
inline Scaled scale(u64 m, int e, int t) {
  assert(m < (u64{1} << 24) && t >= -kMaxPow10 && t <= kMaxPow5);
  assert(t >= 0 || e >= 0);
  if (t < 0) {
    const u128 value = static_cast<u128>(m) << e;
    const u128 p = kPow10.v[-t];
    const u128 q = value / p;
    const u128 r = value - q * p;
    return {static_cast<u64>(q), r >= p - r};
  }
  const u128 p5 = kPow5.v[t];
  const u128 lo = static_cast<u128>(m) * static_cast<u64>(p5);
  const u128 hi = static_cast<u128>(m) * static_cast<u64>(p5 >> 64);
  const u128 mid = (lo >> 64) + static_cast<u64>(hi);
  const u64 w[4] = {static_cast<u64>(lo), static_cast<u64>(mid),
                    static_cast<u64>(hi >> 64) + static_cast<u64>(mid >> 64), 0};
  const int s = e + t;
  if (s >= 0) {
    // Integral result; it is small, so the product is too.
    return {w[0] << s, false};
  }
  const unsigned r = static_cast<unsigned>(-s);  // 1 .. 149 < 192
  assert(r < 192);
  const unsigned q = r >> 6;
  const unsigned b = r & 63;
  const u64 f = b ? (w[q] >> b) | (w[q + 1] << (64 - b)) : w[q];
  const unsigned h = r - 1;
  return {f, ((w[h >> 6] >> (h & 63)) & 1) != 0};
}

constexpr char kDigitPairs[] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

// Writes n < 10^8 as exactly 8 digits.
inline void put8(std::uint32_t n, char* p) {
  const std::uint32_t a = n / 10000;
  const std::uint32_t b = n % 10000;
  std::memcpy(p + 0, kDigitPairs + 2 * (a / 100), 2);
  std::memcpy(p + 2, kDigitPairs + 2 * (a % 100), 2);
  std::memcpy(p + 4, kDigitPairs + 2 * (b / 100), 2);
  std::memcpy(p + 6, kDigitPairs + 2 * (b % 100), 2);
}

constexpr char kBlanks[kRealField + 1] = "               ";

inline void put_right(const char* text, int len, char* out) {
  std::memcpy(out, kBlanks, kRealField);
  std::memcpy(out + kRealField - len, text, static_cast<std::size_t>(len));
}

// Fixed form: the text is right-justified in 11 characters, then 4 blanks.
constexpr int kFixedEnd = 11;

// Step 1: NaN, the infinities and the zeros, which have texts of their own.
// False for every other value.
bool format_special(std::uint32_t bits, char* out) {
  const bool neg = (bits >> 31) != 0;
  if (((bits >> 23) & 0xFF) == 0xFF) {
    if ((bits & 0x7FFFFF) != 0) {
      put_right("NaN", 3, out);
    } else if (neg) {
      put_right("-Inf", 4, out);
    } else {
      put_right("Inf", 3, out);
    }
    return true;
  }
  if ((bits & 0x7FFFFFFF) == 0) {
    // Written digits are all zero, so no sign.
    std::memcpy(out, kBlanks, kRealField);
    std::memcpy(out + kFixedEnd - 8, "0.000000", 8);
    return true;
  }
  return false;
}

// A finite nonzero magnitude as eight significant decimal digits: the
// decimal exponent x with 10^(x-1) <= v < 10^x once rounded, the scaled
// value v * 10^(8-x), and its eight digits rounded to nearest.
struct Decimal {
  int x;
  Scaled scaled;
  std::uint32_t n8;
};

// Step 2: the decimal exponent, guessed from the binary one and a double
// comparison, then made exact on the scaled integer.
Decimal to_decimal(std::uint32_t bits) {
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  const std::uint32_t frac = bits & 0x7FFFFF;
  const u64 m = biased ? (frac | 0x800000u) : frac;
  const int e = biased ? static_cast<int>(biased) - 150 : -149;

  const int k = e + static_cast<int>(std::bit_width(m)) - 1;
  assert(k >= kKMin && k <= kKMax);
  int x = ((k * 78913) >> 18) + 1;
  const double dv = static_cast<double>(std::bit_cast<float>(bits & 0x7FFFFFFF));
  while (x < kXMax && dv >= kXLimit.v[x - kXMin]) ++x;

  // Exact check: 10^7 <= round(v * 10^(8-X)) < 10^8.
  for (;;) {
    const Scaled sc = scale(m, e, 8 - x);
    const u64 r = sc.floor + sc.half;
    if (r >= 100000000) {
      ++x;
    } else if (r < 10000000) {
      --x;
    } else {
      assert(x >= kXLow && x <= kXHigh);
      return {x, sc, static_cast<std::uint32_t>(r)};
    }
  }
}

// Step 3a: values from 0.1 up to 10^7, with seven significant digits and x
// of them before the point; the rounding never carries into an eighth digit
// (fixed_form_never_carries).
void format_fixed(bool neg, const Decimal& d, char* out) {
  char digits[8];
  char text[16];
  const u64 n7 = (d.scaled.floor + 5) / 10;
  put8(static_cast<std::uint32_t>(n7), digits);  // digits[0] is '0'
  int len = 0;
  if (neg) text[len++] = '-';
  if (d.x == 0) {
    text[len++] = '0';
    text[len++] = '.';
    std::memcpy(text + len, digits + 1, 7);
    len += 7;
  } else {
    std::memcpy(text + len, digits + 1, static_cast<std::size_t>(d.x));
    len += d.x;
    text[len++] = '.';
    std::memcpy(text + len, digits + 1 + d.x, static_cast<std::size_t>(7 - d.x));
    len += 7 - d.x;
  }
  std::memcpy(out, kBlanks, kRealField);
  std::memcpy(out + kFixedEnd - len, text, static_cast<std::size_t>(len));
}

// Step 3b: every other value, as d.ddddddd followed by a signed two-digit
// exponent.
void format_exponent(bool neg, const Decimal& d, char* out) {
  char digits[8];
  char text[16];
  put8(d.n8, digits);
  int len = 0;
  if (neg) text[len++] = '-';
  text[len++] = digits[0];
  text[len++] = '.';
  std::memcpy(text + len, digits + 1, 7);
  len += 7;
  text[len++] = 'E';
  const int p = d.x - 1;
  text[len++] = p < 0 ? '-' : '+';
  std::memcpy(text + len, kDigitPairs + 2 * (p < 0 ? -p : p), 2);
  len += 2;
  put_right(text, len, out);
}

}  // namespace

void format_real(std::uint32_t bits, char* out) {
  if (format_special(bits, out)) return;
  const Decimal d = to_decimal(bits);
  const bool neg = (bits >> 31) != 0;
  if (d.x >= 0 && d.x <= 7) {
    format_fixed(neg, d, out);
  } else {
    format_exponent(neg, d, out);
  }
}

}  // namespace zb
